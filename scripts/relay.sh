#!/usr/bin/env bash
# A private Postfix relay for Hurlix: its own configuration, queue, data and log in one folder,
# listening only on 127.0.0.1, taking mail only from this computer and handing it to one next hop
# (a provider's submission server with the user's login, or any SMTP server). It queues, retries,
# paces and delivers in parallel what Hurlix hands it in one conversation per recipient. The
# system's own mail set-up (/etc/postfix, /var/spool/postfix, a running Postfix) is never touched.
#
#   relay.sh start  [options]   configure (on first use, or when options are given) and start
#   relay.sh stop               stop the relay; queued mail stays and goes at the next start
#   relay.sh status             is it running, what waits in its queue, the last log lines
#   relay.sh flush              retry all deferred mail now
#   relay.sh log                the relay's log, DIR/log/postfix.log
#   relay.sh configure [options]  write the configuration only
#   relay.sh run    [options]   configure when options are given, then run in the foreground until
#                               SIGTERM (for service managers and tests)
#
# Options given to start, configure or run write the whole configuration anew: give --next-hop
# (and --login) each time.
#   --dir DIR            the relay's folder (default /var/lib/hurlix-relay); Postfix's own user
#                        must be able to reach it, which a home folder of mode 700 forbids
#   --port N             the loopback port Hurlix sends to (default 2525)
#   --next-hop HOST[:PORT]  where all mail goes (port default 587; 465 is TLS from the first byte)
#   --login USER         log in to the next hop as USER; the password is asked for (or read from
#                        standard input when it is not a terminal) and kept in DIR/etc/sasl_passwd,
#                        readable by root only. A login goes only over TLS whose certificate was
#                        verified against HOST.
#   --ca-file FILE       the roots the next hop's certificate is checked against (default the
#                        system's, /etc/ssl/certs/ca-certificates.crt)
#   --set NAME=VALUE     any further main.cf setting (may be repeated), e.g. --set
#                        smtp_destination_rate_delay=2s to pace a provider that limits connections
#   --exit-after SECONDS  (run only) end by itself after this long, whatever happens to its caller
#
# Postfix must start as root: the script runs itself through sudo when it is not root.
set -euo pipefail

postfix_sbin=/usr/sbin
daemons=/usr/lib/postfix/sbin

fail() {
  echo "relay.sh: $*" >&2
  exit 1
}

[ $# -ge 1 ] || { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2; }
command=$1
shift
case $command in
  start | stop | status | flush | log | configure | run) ;;
  -h | --help | help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
  *) fail "unknown command \"$command\" (start, stop, status, flush, log, configure, run)" ;;
esac

dir=/var/lib/hurlix-relay
port=2525
next_hop=
login=
ca_file=/etc/ssl/certs/ca-certificates.crt
exit_after=
settings=()
configuring=false
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || fail "$1 needs a value"
  case $1 in
    --dir) dir=$2 ;;
    --port) port=$2; configuring=true ;;
    --next-hop) next_hop=$2; configuring=true ;;
    --login) login=$2; configuring=true ;;
    --ca-file) ca_file=$2; configuring=true ;;
    --set) settings+=("$2"); configuring=true ;;
    --exit-after) exit_after=$2 ;;
    *) fail "unknown option $1" ;;
  esac
  shift 2
done

# Postfix needs root to start; a relative folder is resolved before sudo changes the directory.
case $dir in /*) ;; *) dir="$PWD/$dir" ;; esac
if [ "$(id -u)" -ne 0 ]; then
  args=(--dir "$dir")
  [ -z "$exit_after" ] || args+=(--exit-after "$exit_after")
  if $configuring; then
    args+=(--port "$port" --ca-file "$ca_file")
    [ -z "$next_hop" ] || args+=(--next-hop "$next_hop")
    [ -z "$login" ] || args+=(--login "$login")
    for s in "${settings[@]}"; do args+=(--set "$s"); done
  fi
  command -v sudo >/dev/null || fail "Postfix starts as root: run this as root, or install sudo"
  exec sudo bash "$0" "$command" "${args[@]}"
fi

# Every value below ends up in main.cf or master.cf, where "$", "," and blanks mean something:
# only plain names get through.
[[ $dir =~ ^[A-Za-z0-9._/+-]+$ ]] || fail "the folder \"$dir\" may hold only letters, digits and . _ / + -"
[[ $port =~ ^[0-9]{1,5}$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] ||
  fail "the port \"$port\" is not a whole number from 1 to 65535"
[[ $exit_after =~ ^[0-9]*$ ]] || fail "--exit-after takes a number of seconds"
etc=$dir/etc
log=$dir/log/postfix.log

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

configure() {
  [ -n "$next_hop" ] || fail "--next-hop HOST[:PORT] is needed to configure the relay"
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
  for s in "${settings[@]}"; do
    [[ $s =~ ^[a-z0-9_]+=[^$'\n']*$ ]] || fail "--set takes NAME=VALUE, not \"$s\""
  done
  local relayhost="[$host]:$hop_port"

  mkdir -p "$etc" "$dir/queue" "$dir/data" "$dir/log"
  chmod 755 "$dir" "$etc" "$dir/log"
  chown postfix: "$dir/data"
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
    local password
    if [ -t 0 ]; then
      IFS= read -r -s -p "Password for '$login' on $host (an app password for most providers): " password
      echo
    else
      IFS= read -r password || true
    fi
    [ -n "$password" ] || fail "no password given"
    (umask 077 && printf '%s %s:%s\n' "$relayhost" "$login" "$password" > "$etc/sasl_passwd")
    unset password
  else
    rm -f "$etc/sasl_passwd"
  fi

  cat > "$etc/main.cf" <<EOF
# Written by scripts/relay.sh; "relay.sh configure" writes it anew. A private relay for Hurlix.
compatibility_level = 3.6
queue_directory = $dir/queue
data_directory = $dir/data
maillog_file = $log
# maillog_file is refused unless its folder is listed here.
maillog_file_prefixes = $dir/log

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

# A provider sees a few connections at a time, each carrying many messages.
smtp_destination_concurrency_limit = 4
EOF

  cat > "$etc/master.cf" <<EOF
# Written by scripts/relay.sh. The services of a relay, none of them chrooted.
127.0.0.1:$port inet n - n - - smtpd
pickup    unix n - n 60 1 pickup
cleanup   unix n - n - 0 cleanup
qmgr      unix n - n 300 1 qmgr
tlsmgr    unix - - n 1000? 1 tlsmgr
rewrite   unix - - n - - trivial-rewrite
bounce    unix - - n - 0 bounce
defer     unix - - n - 0 bounce
trace     unix - - n - 0 bounce
verify    unix - - n - 1 verify
flush     unix n - n 1000? 0 flush
proxymap  unix - - n - - proxymap
smtp      unix - - n - - smtp
relay     unix - - n - - smtp
showq     unix n - n - - showq
error     unix - - n - - error
retry     unix - - n - - error
discard   unix - - n - - discard
anvil     unix - - n - 1 anvil
scache    unix - - n - 1 scache
postlog   unix-dgram n - n - 1 postlogd
EOF
  # A misspelt name would be kept and silently ignored.
  for s in "${settings[@]}"; do
    [ -n "$($postfix_sbin/postconf -c "$etc" -d "${s%%=*}" 2>/dev/null)" ] ||
      fail "--set $s: Postfix has no setting called ${s%%=*}"
    $postfix_sbin/postconf -c "$etc" -e "$s"
  done
  # Postfix waits until a configuration file is a few seconds old, in case it is still being
  # edited; these are complete.
  touch -d '1 minute ago' "$etc/main.cf" "$etc/master.cf"
  echo "Relay configured in $dir: 127.0.0.1 port $port, relaying to $relayhost${login:+ as $login}"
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

if $configuring || { [[ $command =~ ^(start|run|configure)$ ]] && [ ! -f "$etc/main.cf" ]; }; then
  ensure_packages
  configure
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
    fi
    port_now=$(sed -n 's/^127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$etc/master.cf")
    echo "Relay running: Setup Host in Hurlix takes server name localhost, server address 127.0.0.1, port $port_now."
    echo "Log: $log"
    ;;
  stop)
    if running; then $postfix_sbin/postfix -c "$etc" stop; else echo "The relay is not running."; fi
    ;;
  status)
    if running; then echo "The relay is running."; else echo "The relay is not running."; fi
    $postfix_sbin/postqueue -c "$etc" -p 2>/dev/null | tail -n 1
    tail -n 5 "$log" 2>/dev/null || true
    ;;
  flush)
    running || fail "the relay is not running"
    $postfix_sbin/postqueue -c "$etc" -f
    ;;
  log)
    cat "$log"
    ;;
  run)
    running && fail "the relay in $dir is running already"
    reachable
    check
    # The master in the foreground, as the session leader of its services: SIGTERM to this
    # process ends them all.
    exec $daemons/master -c "$etc" -s ${exit_after:+-e "$exit_after"}
    ;;
esac
