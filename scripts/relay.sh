#!/usr/bin/env bash
# A private Postfix relay for Hurlix: its own configuration, queue, data and log in one folder,
# listening only on 127.0.0.1, taking mail only from this computer and handing it to one next hop
# (a provider's submission server with the user's login, or any SMTP server). It queues, retries
# and paces what Hurlix hands it in one conversation per recipient, and keeps to the provider's
# daily figure. The system's own mail set-up (/etc/postfix, /var/spool/postfix, a running Postfix)
# is never touched.
#
#   relay.sh start  [options]   configure (on first use, or when options are given), start and
#                               send what waits in the queue
#   relay.sh stop               stop the relay; queued mail stays and goes at the next start
#   relay.sh status             what is set, what waits in the queue and why, what bounced
#   relay.sh flush              retry all deferred mail now
#   relay.sh log                the relay's log, DIR/log/postfix.log
#   relay.sh configure [options]  write the configuration only
#   relay.sh run    [options]   configure when options are given, then run in the foreground until
#                               SIGTERM (for service managers and tests)
#   relay.sh install-unit       start the relay with the computer: a systemd unit that runs it
#   relay.sh release            hand the next day's share of mail held past the daily figure to
#                               the queue (the running relay does this by itself every minute)
#
# Options given to start, configure or run change only what they name: every other setting,
# the login and its password among them, stays as it was stored.
#   --dir DIR            the relay's folder (default /var/lib/hurlix-relay); Postfix's own user
#                        must be able to reach it, which a home folder of mode 700 forbids
#   --port N             the loopback port Hurlix sends to (default 2525)
#   --next-hop HOST[:PORT]  where all mail goes (port default 587; 465 is TLS from the first byte)
#   --provider NAME      the provider whose pace and daily figure the relay keeps, as
#                        data/providers.conf names it (found from the next hop's name otherwise);
#                        without --next-hop, its first server is the next hop
#   --per-minute N       messages a minute, in place of the provider's figure
#   --per-day N          messages a day, in place of the provider's figure (0: no daily figure)
#   --login USER         log in to the next hop as USER; the password is asked for (or read from
#                        standard input when it is not a terminal) and kept in DIR/etc/sasl_passwd,
#                        readable by root only. A login goes only over TLS whose certificate was
#                        verified against HOST. Give it again to change the password.
#   --ca-file FILE       the roots the next hop's certificate is checked against (default the
#                        system's, /etc/ssl/certs/ca-certificates.crt)
#   --set NAME=VALUE     any further main.cf setting (may be repeated); it wins over the pace
#   --unset NAME         forget a stored setting: login (and its password), ca-file, provider,
#                        per-minute, per-day, or a NAME given to --set
#   --exit-after SECONDS  (run only) end by itself after this long, whatever happens to its caller
#
# Postfix must start as root: the script runs itself through sudo when it is not root.
set -euo pipefail

postfix_sbin=/usr/sbin
daemons=/usr/lib/postfix/sbin
# Without a provider's figure: a pace that no provider we know of refuses.
default_per_minute=20
# Bounce and delay reports and the postmaster's notices go to this address, which is delivered
# into DIR/notices on this computer and never leaves it.
notices=notices@hurlix-relay.invalid

fail() {
  echo "relay.sh: $*" >&2
  exit 1
}

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

[ $# -ge 1 ] || { usage; exit 2; }
command=$1
shift
case $command in
  start | stop | status | flush | log | configure | run | install-unit | release) ;;
  -h | --help | help) usage; exit 0 ;;
  *) fail "unknown command \"$command\" (start, stop, status, flush, log, configure, run, install-unit, release)" ;;
esac

dir=/var/lib/hurlix-relay
exit_after=
keep_pid=
given=() # KEY=VALUE for each stored setting this call changes; KEY= forgets it
configuring=false
asked_login=false
arguments=("$@")
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || fail "$1 needs a value"
  case $1 in
    --dir) dir=$2 ;;
    --exit-after) exit_after=$2 ;;
    --keep) keep_pid=$2 ;; # release: every minute, while the master with this pid runs
    --port) given+=("port=$2") ;;
    --next-hop) given+=("next-hop=$2") ;;
    --provider) given+=("provider=$2") ;;
    --per-minute) given+=("per-minute=$2") ;;
    --per-day) given+=("per-day=$2") ;;
    --login) given+=("login=$2"); asked_login=true ;;
    --ca-file) given+=("ca-file=$2") ;;
    --set) given+=("set:$2") ;;
    --unset)
      case $2 in
        login | ca-file | provider | per-minute | per-day | port | next-hop) given+=("$2=") ;;
        *) given+=("unset:$2") ;;
      esac ;;
    *) fail "unknown option $1" ;;
  esac
  [[ $1 =~ ^--(dir|exit-after|keep)$ ]] || configuring=true
  shift 2
done

# Postfix needs root to start; a relative folder is resolved before sudo changes the directory.
case $dir in /*) ;; *) dir="$PWD/$dir" ;; esac
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || fail "Postfix starts as root: run this as root, or install sudo"
  # The last --dir wins: the folder goes on absolute.
  exec sudo bash "$0" "$command" "${arguments[@]}" --dir "$dir"
fi

# Every value below ends up in main.cf or master.cf, where "$", "," and blanks mean something:
# only plain names get through.
[[ $dir =~ ^[A-Za-z0-9._/+-]+$ ]] || fail "the folder \"$dir\" may hold only letters, digits and . _ / + -"
[[ $exit_after =~ ^[0-9]*$ ]] || fail "--exit-after takes a number of seconds"
[[ $keep_pid =~ ^[0-9]*$ ]] || fail "--keep takes a process id"
etc=$dir/etc
log=$dir/log/postfix.log
stored=$etc/settings
counter=$dir/daily/count
here=$(cd "$(dirname "$0")" && pwd)

# The stored settings, as KEY=VALUE lines; "set:NAME=VALUE" lines are --set's.
declare -A setting=([port]=2525 [ca-file]=/etc/ssl/certs/ca-certificates.crt)
extra=() # NAME=VALUE, in the order given
load_settings() {
  [ -f "$stored" ] || return 0
  local line
  while IFS= read -r line; do
    case $line in
      set:*) extra+=("${line#set:}") ;;
      *=*) setting[${line%%=*}]=${line#*=} ;;
    esac
  done < "$stored"
}

apply_given() {
  local g name kept s
  for g in "${given[@]}"; do
    case $g in
      set:* | unset:*)
        if [[ $g == set:* ]]; then name=${g#set:}; name=${name%%=*}; else name=${g#unset:}; fi
        kept=()
        for s in "${extra[@]}"; do [ "${s%%=*}" = "$name" ] || kept+=("$s"); done
        extra=("${kept[@]}")
        [[ $g == set:* ]] && extra+=("${g#set:}")
        ;;
      *=) unset "setting[${g%=}]" ;;
      *) setting[${g%%=*}]=${g#*=} ;;
    esac
  done
  [ -n "${setting[port]:-}" ] || setting[port]=2525
  [ -n "${setting[ca-file]:-}" ] || setting[ca-file]=/etc/ssl/certs/ca-certificates.crt
  return 0
}

save_settings() {
  local key s
  {
    echo "# Written by relay.sh: the settings it keeps from one call to the next."
    for key in "${!setting[@]}"; do echo "$key=${setting[$key]}"; done | sort
    for s in "${extra[@]}"; do echo "set:$s"; done
  } > "$stored.new"
  mv "$stored.new" "$stored"
}

# The providers' table beside this script in the sources, or where the package installs it.
providers_table() {
  local f
  for f in "$here/../data/providers.conf" /usr/share/hurlix/providers.conf; do
    [ -r "$f" ] && { echo "$f"; return 0; }
  done
  return 1
}
limits_table() {
  local f
  for f in "$here/../data/limits.tsv" /usr/share/hurlix/limits.tsv; do
    [ -r "$f" ] && { echo "$f"; return 0; }
  done
  return 1
}

# Prints "id|title|per_minute|per_day|first server" of the provider named (by id or title, in any case) or,
# without a name, of the one whose servers hold host.
find_provider() {
  local name=${1,,} host=${2,,} table
  table=$(providers_table) || return 1
  awk -v name="$name" -v host="$host" '
    function flush() {
      if (id == "") return
      if ((name != "" && (name == id || name == tolower(title))) ||
          (name == "" && (" " servers " ") ~ (" " host " "))) {
        split(servers, first, " "); print id "|" title "|" perminute "|" perday "|" first[1]; found = 1; exit
      }
    }
    /^[[:space:]]*#/ || /^[[:space:]]*$/ { next }
    /^\[.*\]$/ { flush(); id = tolower(substr($0, 2, length($0) - 2)); title = servers = perminute = perday = ""; next }
    {
      key = $0; sub(/[[:space:]]*=.*/, "", key); value = $0; sub(/^[^=]*=[[:space:]]*/, "", value)
      if (key == "title") title = value
      else if (key == "servers") servers = tolower(value)
      else if (key == "per_minute") perminute = value
      else if (key == "per_day") perday = value
    }
    END { if (!found) flush() }
  ' "$table"
}

provider_names() {
  local table
  table=$(providers_table) || return 0
  sed -n 's/^\[\(.*\)\]$/\1/p' "$table" | paste -sd, - | sed 's/,/, /g'
}

# The replies that mean the provider's rate or daily quota, as data/limits.tsv lists them, made
# temporary: Postfix keeps such mail queued and tries it again, where a 5xx would bounce it.
# The table's expressions are read here as POSIX extended ones (Postfix's regexp: tables), which
# the table's rows keep to.
write_status_filter() {
  local table kind code text example
  table=$(limits_table) || fail "data/limits.tsv is neither beside this script nor in /usr/share/hurlix"
  {
    echo "# Written by relay.sh from $table: a provider's rate or quota reply is never a bounce."
    while IFS=$'\t' read -r kind code text example; do
      case $kind in rate | quota) ;; *) continue ;; esac
      # A 4xx reply is temporary already.
      [[ $code == 5* ]] || continue
      echo "# $kind: $example"
      echo "if /^($code) /"
      if [ "$text" = - ]; then
        echo "/^5\\.([0-9]+\\.[0-9]+ .*)\$/ 4.\$1"
      else
        echo "/^5\\.([0-9]+\\.[0-9]+ .*($text).*)\$/ 4.\$1"
      fi
      echo "endif"
    done < "$table"
  } > "$etc/status_filter"
}

# Installs what the relay needs when it is missing (libsasl2-modules: the login to a provider),
# without letting Postfix set up the system's mail, and never in place of another mail server,
# which installing Postfix would remove.
ensure_packages() {
  local p missing=()
  for p in postfix libsasl2-modules ca-certificates openssl; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [[ " ${missing[*]} " == *" postfix "* && -e /usr/sbin/sendmail ]]; then
    fail "this computer has a mail server that is not Postfix (/usr/sbin/sendmail); installing" \
      "Postfix would replace it. Install postfix yourself if that is what you want."
  fi
  echo "Installing ${missing[*]} (Postfix's system configuration is left empty: only this relay runs it)"
  echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# Postfix's services drop root for its own user, and then still open files in the folder: a folder
# that user cannot reach makes them end at once, before they can even log why.
reachable() {
  runuser -u postfix -- test -x "$dir/data" ||
    fail "Postfix's user cannot reach $dir (a folder above it is closed to others, as a" \
      "home folder of mode 700 is): choose another --dir, such as the default /var/lib/hurlix-relay"
}

running() {
  [ -f "$etc/main.cf" ] && ! $daemons/master -c "$etc" -t 2>/dev/null
}

# Who the relay's reports are for: the user who ran this through sudo, else Postfix's own user
# (the delivery of the notices refuses root).
notice_owner() {
  local uid=${SUDO_UID:-} gid=${SUDO_GID:-}
  if [ -z "$uid" ] || [ "$uid" -eq 0 ]; then uid=$(id -u postfix) gid=$(id -g postfix); fi
  echo "$uid $gid"
}

# Pace and daily figure: the ones given, else the provider's, else a cautious default. Sets
# per_minute, per_day and pace_from.
choose_pace() {
  local host=$1 found id title pm pd server
  found=
  if [ -n "${setting[provider]:-}" ]; then
    found=$(find_provider "${setting[provider]}" "") ||
      fail "no providers' table (data/providers.conf) beside this script or in /usr/share/hurlix"
    [ -n "$found" ] || fail "no provider \"${setting[provider]}\" in the providers' table (known: $(provider_names))"
  else
    found=$(find_provider "" "$host" || true)
  fi
  per_minute=$default_per_minute per_day=0
  pace_from="no provider known for $host: a cautious pace (--provider NAME or --per-minute N sets it)"
  if [ -n "$found" ]; then
    IFS='|' read -r id title pm pd server <<< "$found"
    [ -z "$pm" ] || per_minute=$pm
    [ -z "$pd" ] || per_day=$pd
    pace_from="$title's figures (providers' table: $id)"
  fi
  [ -z "${setting[per-minute]:-}" ] || { per_minute=${setting[per-minute]}; pace_from="given"; }
  [ -z "${setting[per-day]:-}" ] || per_day=${setting[per-day]}
  [[ $per_minute =~ ^[0-9]+$ ]] && [ "$per_minute" -ge 1 ] || fail "--per-minute takes a whole number from 1"
  [[ $per_day =~ ^[0-9]+$ ]] || fail "--per-day takes a whole number (0: no daily figure)"
  return 0
}

configure() {
  local next_hop=${setting[next-hop]:-} login=${setting[login]:-} ca_file=${setting[ca-file]}
  local port=${setting[port]}
  # A provider named alone: its first server, on the submission port.
  if [ -z "$next_hop" ] && [ -n "${setting[provider]:-}" ]; then
    next_hop=$(find_provider "${setting[provider]}" "" | cut -d'|' -f5)
  fi
  [ -n "$next_hop" ] || fail "--next-hop HOST[:PORT] (or --provider NAME) is needed to configure the relay"
  [[ $port =~ ^[0-9]{1,5}$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] ||
    fail "the port \"$port\" is not a whole number from 1 to 65535"
  local host hop_port
  if [[ $next_hop =~ ^\[([0-9A-Fa-f:.]+)\](:([0-9]{1,5}))?$ ]]; then
    host=${BASH_REMATCH[1]} hop_port=${BASH_REMATCH[3]:-587}
  elif [[ $next_hop =~ ^([A-Za-z0-9.-]+)(:([0-9]{1,5}))?$ ]]; then
    host=${BASH_REMATCH[1]} hop_port=${BASH_REMATCH[3]:-587}
  else
    fail "the next hop \"$next_hop\" is not HOST or HOST:PORT"
  fi
  [ "$hop_port" -ge 1 ] && [ "$hop_port" -le 65535 ] || fail "the next hop's port is out of range"
  [[ $ca_file =~ ^[A-Za-z0-9._/+-]+$ ]] && [ -r "$ca_file" ] ||
    fail "the certificate roots \"$ca_file\" cannot be read (or the name holds blanks)"
  local s
  for s in "${extra[@]}"; do
    [[ $s =~ ^[a-z0-9_]+=[^$'\n']*$ ]] || fail "--set takes NAME=VALUE, not \"$s\""
  done
  choose_pace "$host"
  local relayhost="[$host]:$hop_port"

  mkdir -p "$etc" "$dir/queue" "$dir/data" "$dir/log" "$dir/daily"
  chmod 755 "$dir" "$etc" "$dir/log" "$dir/daily"
  chown postfix: "$dir/data"
  # The daily count is kept by the policy service, which runs as nobody.
  chown nobody: "$dir/daily"
  [ -f "$counter" ] || echo "$(date +%F) 0" > "$counter"
  touch "$counter.lock"
  chown nobody: "$counter" "$counter.lock"
  reachable

  # Towards Hurlix STARTTLS is offered on a self-signed certificate, as a Debian Postfix offers it;
  # the connection never leaves this computer.
  if [ ! -s "$etc/relay-key.pem" ] || [ ! -s "$etc/relay-cert.pem" ]; then
    (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -days 3650 -subj "/CN=localhost" -keyout "$etc/relay-key.pem" -out "$etc/relay-cert.pem" \
      2>/dev/null) || fail "openssl could not make the relay's certificate"
  fi

  # Towards the next hop: a login only over TLS verified against its name; without a login TLS
  # whenever it is offered. Port 465 speaks TLS from the first byte.
  local tls_level=may wrapper=no
  [ "$hop_port" = 465 ] && tls_level=encrypt wrapper=yes
  if [ -n "$login" ]; then
    [[ $login =~ ^[^[:space:]:]+$ ]] || fail "the login \"$login\" may hold no blank and no \":\""
    tls_level=secure
    local password=
    if ! $asked_login && [ -s "$etc/sasl_passwd" ]; then
      # The stored password, under the next hop as it is now.
      password=$(sed -n "1s/^[^ ]* [^:]*://p" "$etc/sasl_passwd")
    fi
    if [ -z "$password" ]; then
      if [ -t 0 ]; then
        IFS= read -r -s -p "Password for '$login' on $host (an app password for most providers): " password
        echo
      else
        IFS= read -r password || true
      fi
    fi
    [ -n "$password" ] || fail "no password given"
    (umask 077 && printf '%s %s:%s\n' "$relayhost" "$login" "$password" > "$etc/sasl_passwd")
    unset password
  else
    rm -f "$etc/sasl_passwd"
  fi

  write_status_filter
  local owner rate_delay cache_time
  owner=$(notice_owner)
  rate_delay=$(((60 + per_minute - 1) / per_minute))
  # A cached connection waits out the pace between two messages, and more.
  cache_time=$((rate_delay + 10))
  touch "$dir/notices"
  chown "${owner% *}:${owner#* }" "$dir/notices"
  chmod 600 "$dir/notices"

  cat > "$etc/main.cf" <<EOF
# Written by scripts/relay.sh from its stored settings ($stored); "relay.sh configure" writes it
# anew. A private relay for Hurlix.
compatibility_level = 3.6
queue_directory = $dir/queue
data_directory = $dir/data
maillog_file = $log
# maillog_file is refused unless its folder is listed here.
maillog_file_prefixes = $dir/log
# Hurlix reads what became of the messages it handed over from this log.
smtpd_banner = \$myhostname ESMTP Hurlix relay, log $log

# Only this computer reaches it, and everything it takes goes to the next hop.
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject
mydestination =
local_recipient_maps =
local_transport = error:5.1.2 this relay delivers no mail on this computer
alias_maps =
alias_database =
relayhost = $relayhost
smtp_host_lookup = dns, native
# Messages go on as Hurlix wrote them: no header is added or rewritten for local clients.
local_header_rewrite_clients =

# Reports and notices stay on this computer, in $dir/notices: sent through the provider they
# would count against its limits, and bounce when it refuses them.
virtual_mailbox_domains = ${notices#*@}
virtual_mailbox_base = $dir
virtual_mailbox_maps = static:notices
virtual_uid_maps = static:${owner% *}
virtual_gid_maps = static:${owner#* }
virtual_minimum_uid = 1
# The folder is root's: no lock file beside the mailbox.
virtual_mailbox_lock = fcntl
error_notice_recipient = $notices
bounce_notice_recipient = $notices
2bounce_notice_recipient = $notices
delay_notice_recipient = $notices

smtpd_tls_security_level = may
smtpd_tls_chain_files = $etc/relay-key.pem, $etc/relay-cert.pem

smtp_tls_security_level = $tls_level
smtp_tls_wrappermode = $wrapper
smtp_tls_CAfile = $ca_file
smtp_tls_secure_cert_match = nexthop
smtp_sasl_auth_enable = $([ -n "$login" ] && echo yes || echo no)
smtp_sasl_password_maps = texthash:$etc/sasl_passwd
smtp_sasl_security_options = noanonymous
smtp_sasl_tls_security_options = noanonymous

# A provider's rate or quota reply keeps the mail queued.
smtp_delivery_status_filter = regexp:$etc/status_filter

# Pace: $per_minute messages a minute, $pace_from.
# One message after another over one connection that stays open between them, so the provider
# sees one login for many messages.
smtp_destination_rate_delay = ${rate_delay}s
# The cache names a destination by its host alone; TLS connections are kept through tlsproxy.
smtp_connection_cache_destinations = $host
smtp_tls_connection_reuse = yes
smtp_connection_cache_time_limit = ${cache_time}s
connection_cache_ttl_limit = ${cache_time}s
# Unpaced (a rate delay of 0 set by hand), a few connections at a time.
smtp_destination_concurrency_limit = 4
EOF
  if [ "$per_day" -gt 0 ]; then
    cat >> "$etc/main.cf" <<EOF
# The daily figure, $per_day: mail past it is held and goes the next day.
smtpd_end_of_data_restrictions = check_policy_service unix:private/dailyfigure
EOF
  fi

  # The policy service counts today's messages and holds those past the figure.
  cat > "$etc/dailyfigure.sh" <<'EOF'
#!/bin/bash
# Written by relay.sh: a Postfix policy service. Counts the messages taken today in the file $1
# ("DAY COUNT") and holds each one past the daily figure $2, to go the next day.
counter=$1 figure=$2
while :; do
  recipients=0
  while :; do
    IFS= read -r line || exit 0
    line=${line%$'\r'}
    [ -n "$line" ] || break
    case $line in recipient_count=*) recipients=${line#*=} ;; esac
  done
  [ "$recipients" -gt 0 ] 2>/dev/null || recipients=1
  exec 9<>"$counter.lock"
  flock 9
  read -r day count < "$counter" || count=0
  [ "$day" = "$(date +%F)" ] || count=0
  if [ $((count + recipients)) -le "$figure" ]; then
    count=$((count + recipients)) action=DUNNO
  else
    action="HOLD past today's figure of $figure messages: it goes tomorrow"
  fi
  echo "$(date +%F) $count" > "$counter"
  exec 9>&-
  printf 'action=%s\n\n' "$action" || exit 0
done
EOF
  chmod 755 "$etc/dailyfigure.sh"

  cat > "$etc/master.cf" <<EOF
# Written by scripts/relay.sh. The services of a relay, none of them chrooted.
127.0.0.1:$port inet n - n - - smtpd
pickup    unix n - n 60 1 pickup
cleanup   unix n - n - 0 cleanup
qmgr      unix n - n 300 1 qmgr
tlsmgr    unix - - n 1000? 1 tlsmgr
tlsproxy  unix - - n - 0 tlsproxy
rewrite   unix - - n - - trivial-rewrite
# Reports go through a cleanup of their own, which addresses every one of them to the notices.
bounce    unix - - n - 0 bounce -o cleanup_service_name=notices-cleanup
defer     unix - - n - 0 bounce -o cleanup_service_name=notices-cleanup
trace     unix - - n - 0 bounce -o cleanup_service_name=notices-cleanup
notices-cleanup unix n - n - 0 cleanup -o virtual_alias_maps=static:$notices
verify    unix - - n - 1 verify
flush     unix n - n 1000? 0 flush
proxymap  unix - - n - - proxymap
smtp      unix - - n - - smtp
relay     unix - - n - - smtp
showq     unix n - n - - showq
error     unix - - n - - error
retry     unix - - n - - error
discard   unix - - n - - discard
virtual   unix - n n - - virtual
anvil     unix - - n - 1 anvil
scache    unix - - n - 1 scache
postlog   unix-dgram n - n - 1 postlogd
dailyfigure unix - n n - 0 spawn user=nobody argv=/bin/bash $etc/dailyfigure.sh $counter $per_day
EOF
  # A misspelt name would be kept and silently ignored.
  for s in "${extra[@]}"; do
    [ -n "$($postfix_sbin/postconf -c "$etc" -d "${s%%=*}" 2>/dev/null)" ] ||
      fail "--set $s: Postfix has no setting called ${s%%=*}"
    $postfix_sbin/postconf -c "$etc" -e "$s"
  done
  # Hurlix, run as the user, reads the log.
  touch "$log"
  chown "root:${owner#* }" "$log"
  chmod 640 "$log"
  # Postfix waits until a configuration file is a few seconds old, in case it is still being
  # edited; these are complete.
  touch -d '1 minute ago' "$etc/main.cf" "$etc/master.cf"
  echo "Relay configured in $dir: 127.0.0.1 port $port, relaying to $relayhost${login:+ as $login}"
  echo "Pace: $per_minute messages a minute, $pace_from; $([ "$per_day" -gt 0 ] &&
    echo "at most $per_day a day, the rest held for the next day" || echo "no daily figure")"
}

# Postfix's own checks; they make the queue's folders on first use. Their complaints go to the
# log, not to a terminal-less caller, so the log's new lines are shown when they fail.
check() {
  local before
  before=$(wc -c 2>/dev/null < "$log" || echo 0)
  $postfix_sbin/postfix -c "$etc" check || {
    tail -c +$((before + 1)) "$log" >&2 2>/dev/null || true
    fail "Postfix's check of $etc failed"
  }
}

show_new_log() {
  tail -c +$(($1 + 1)) "$log" 2>/dev/null | grep -E 'fatal|error|warning' >&2 || true
}

# The messages in the queue of the running relay, one line each: "QUEUE ID ARRIVAL REASON"
# (postqueue's JSON, one object a line).
queue_lines() {
  running || return 0
  { $postfix_sbin/postqueue -c "$etc" -j 2>/dev/null || true; } | sed -n \
    's/.*"queue_name": *"\([a-z]*\)".*"queue_id": *"\([0-9A-Za-z]*\)".*"arrival_time": *\([0-9]*\).*/\1 \2 \3 &/p' |
    sed 's/^\([a-z]* [0-9A-Za-z]* [0-9]*\) .*"delay_reason": *"\([^"]*\)".*/\1 \2/; t; s/^\([a-z]* [0-9A-Za-z]* [0-9]*\) .*/\1 -/'
}

# The day's share of held mail goes: on a new day the count starts again, and as many held
# messages as the figure allows, oldest first, go to the queue.
release() {
  [ -f "$counter" ] || return 0
  local figure day count ids
  figure=$(sed -n 's/^dailyfigure .* \([0-9]*\)$/\1/p' "$etc/master.cf")
  [ -n "$figure" ] && [ "$figure" -gt 0 ] || figure=0
  exec 9<>"$counter.lock"
  flock 9
  read -r day count < "$counter" || count=0
  [ "$day" = "$(date +%F)" ] || count=0
  # Without a figure (any more), all that was held goes.
  local share=$((figure == 0 ? 1000000 : figure > count ? figure - count : 0))
  # The rest is read on, so that no writer of the pipe dies of a closed one.
  ids=$(queue_lines | awk '$1 == "hold" { print $3, $2 }' | sort -n |
    { head -n "$share"; cat > /dev/null; } | cut -d' ' -f2)
  if [ -n "$ids" ]; then
    echo "$ids" | $postfix_sbin/postsuper -c "$etc" -H - 2>/dev/null
    count=$((count + $(echo "$ids" | wc -l)))
  fi
  echo "$(date +%F) $count" > "$counter"
  exec 9>&-
  [ -z "$ids" ] || $postfix_sbin/postqueue -c "$etc" -f 2>/dev/null || true
}

# Releases every minute while the master with this pid runs, and ends soon after it.
keep_releasing() {
  local tick=0
  while kill -0 "$1" 2>/dev/null; do
    [ $((tick++ % 12)) -ne 0 ] || release || true
    sleep 5
  done
}

status() {
  if running; then echo "The relay is running."; else echo "The relay is not running."; fi
  local key
  echo "Settings ($stored):"
  for key in port next-hop login ca-file provider per-minute per-day; do
    [ -z "${setting[$key]:-}" ] || echo "  $key: ${setting[$key]}"
  done
  [ -z "${setting[login]:-}" ] || echo "  password: $([ -s "$etc/sasl_passwd" ] && echo "kept in $etc/sasl_passwd" || echo "none kept")"
  for key in "${extra[@]}"; do echo "  set: $key"; done
  sed -n 's/^# \(Pace: .*\)\.$/\1/p; s/^# The daily figure, \([0-9]*\):.*/Daily figure: \1/p' "$etc/main.cf"
  [ ! -f "$counter" ] || echo "Taken today: $(cut -d' ' -f2 "$counter") (counted since $(cut -d' ' -f1 "$counter"))"
  # Counted from the queue's files, which a stopped relay keeps too.
  local lines queued deferred held
  in_queue() { { find "${@/#/$dir/queue/}" -type f 2>/dev/null || true; } | wc -l; }
  queued=$(in_queue maildrop incoming active) deferred=$(in_queue deferred) held=$(in_queue hold)
  echo "Queue: $queued queued, $deferred deferred, $held held for the next day"
  lines=$(queue_lines)
  awk '$1 == "deferred" { $1 = $2 = $3 = ""; sub(/^ +/, ""); print }' <<< "$lines" | sort | uniq -c |
    sort -rn | head -n 5 | sed 's/^ */  deferred: /' || true
  local bounced
  bounced=$(grep -c ' status=bounced ' "$log" 2>/dev/null || true)
  echo "Bounced: ${bounced:-0}"
  grep ' status=bounced ' "$log" 2>/dev/null | sed 's/.* status=bounced (\(.*\))$/\1/' | sort |
    uniq -c | sort -rn | head -n 5 | sed 's/^ */  bounced: /' || true
  local reports
  reports=$(grep -c '^From ' "$dir/notices" 2>/dev/null || true)
  echo "Reports and notices: ${reports:-0} in $dir/notices (a mailbox file: mutt -f, or any mail program, opens it)"
  echo "Log: $log"
  if [ $((queued + deferred + held)) -gt 0 ]; then
    echo "Keep the relay running until the queue is empty."
  else
    echo "The queue is empty."
  fi
}

install_unit() {
  local unit=/etc/systemd/system/hurlix-relay.service script
  script=$(readlink -f "$0")
  cat > "$unit" <<EOF
# Written by relay.sh install-unit: the relay for Hurlix, started with the computer.
[Unit]
Description=Private Postfix relay for Hurlix ($dir)
After=network-online.target
Wants=network-online.target

[Service]
ExecStart=/bin/bash $script run --dir $dir
Restart=on-failure

[Install]
WantedBy=multi-user.target
EOF
  echo "Wrote $unit"
  if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    running && $postfix_sbin/postfix -c "$etc" stop
    systemctl daemon-reload
    systemctl enable --now hurlix-relay.service
    echo "The relay now starts with the computer (systemctl status hurlix-relay)."
  else
    echo "systemd is not running here: start the relay with \"relay.sh start\" after each start of the computer."
  fi
}

load_settings
if $configuring || { [[ $command =~ ^(start|run|configure)$ ]] && [ ! -f "$etc/main.cf" ]; }; then
  apply_given
  ensure_packages
  configure
  save_settings
fi
[ -f "$etc/main.cf" ] || fail "no relay in $dir yet: relay.sh start --next-hop HOST[:PORT] ..."

case $command in
  configure) ;;
  start)
    if running; then
      $postfix_sbin/postfix -c "$etc" reload
    else
      reachable
      before=$(wc -c 2>/dev/null < "$log" || echo 0)
      $postfix_sbin/postfix -c "$etc" start || { show_new_log "$before"; fail "the relay did not start"; }
      master_pid=$(tr -dc 0-9 < "$dir/queue/pid/master.pid")
      setsid bash "$0" release --dir "$dir" --keep "$master_pid" < /dev/null > /dev/null 2>&1 &
    fi
    # What waited in the queue goes now, not at the next retry.
    $postfix_sbin/postqueue -c "$etc" -f 2>/dev/null || true
    port_now=$(sed -n 's/^127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$etc/master.cf")
    echo "Relay running: Setup Host in Hurlix takes server name localhost, server address 127.0.0.1, port $port_now."
    echo "Keep it running until \"relay.sh status\" shows an empty queue."
    echo "Log: $log"
    ;;
  stop)
    if running; then $postfix_sbin/postfix -c "$etc" stop; else echo "The relay is not running."; fi
    ;;
  status)
    status
    ;;
  flush)
    running || fail "the relay is not running"
    $postfix_sbin/postqueue -c "$etc" -f
    ;;
  log)
    cat "$log"
    ;;
  install-unit)
    install_unit
    ;;
  release)
    if [ -n "$keep_pid" ]; then keep_releasing "$keep_pid"; else release; fi
    ;;
  run)
    running && fail "the relay in $dir is running already"
    reachable
    check
    # The master in the foreground, as the session leader of its services: SIGTERM to this
    # process ends them all. The held mail is released beside it while it runs.
    keep_releasing $$ < /dev/null > /dev/null 2>&1 &
    exec $daemons/master -c "$etc" -s ${exit_after:+-e "$exit_after"}
    ;;
esac
