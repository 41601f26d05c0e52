#!/usr/bin/python3
"""A provider's submission server stand-in for the tests, built on aiosmtpd: STARTTLS and a login
required, and the limits providers keep on one account.

Listens on a free loopback port and prints "PORT <n>" once it accepts connections. Every command
goes to <outdir>/commands.jsonl, every limit reply it gives to <outdir>/limits.jsonl, every message
it takes to <outdir>/taken.jsonl (its recipients and the stand-in's time, whether it came over TLS
and who had logged in), every connection and login to <outdir>/sessions.jsonl.

Time is the system's plus the seconds in the --clock file (a test advances it instead of
sleeping); --minute-seconds shortens the minute for a person trying it by hand.
  --tls-cert FILE --tls-key FILE   offer STARTTLS with them
  --auth-user USER --auth-password PASSWORD  a login, required before MAIL (after TLS)
  --per-minute N      take N messages a minute (a minute from its start: 12:00:00 to 12:00:59)
  --rate-at STEP      answer the rest at MAIL (default) or RCPT
  --rate-reply TEXT   with TEXT (default "421 4.4.2 Message submission rate for this client has
                      exceeded the configured limit"); "{seconds}" in it is replaced by the
                      seconds left of the minute
  --per-day N         take N messages a day (a day from midnight of the stand-in's clock)
  --quota-at STEP     answer the rest at MAIL (default), RCPT or DOT (after the message)
  --quota-reply TEXT  with TEXT (default "550 5.4.5 Daily user sending quota exceeded")
  --clock FILE        seconds (a decimal number) added to the system's time
  --minute-seconds S  a minute lasts S seconds (default 60)
  --count-mail        count a message toward the limits when its MAIL is taken, so that
                      connections in parallel cannot pass a limit together, and take the minute
                      as the last one (rolling) rather than the clock's: a queue that sends on
                      by itself meets the limit as a provider's submission service sets it
"""
import argparse
import asyncio
import collections
import json
import logging
import math
import os
import ssl
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument('--outdir', required=True)
    p.add_argument('--host', default='127.0.0.1')
    p.add_argument('--tls-cert')
    p.add_argument('--tls-key')
    p.add_argument('--auth-user')
    p.add_argument('--auth-password', default='')
    p.add_argument('--per-minute', type=int, default=0)
    p.add_argument('--rate-at', default='MAIL', choices=['MAIL', 'RCPT'])
    p.add_argument('--rate-reply', default='421 4.4.2 Message submission rate for this client '
                   'has exceeded the configured limit')
    p.add_argument('--per-day', type=int, default=0)
    p.add_argument('--quota-at', default='MAIL', choices=['MAIL', 'RCPT', 'DOT'])
    p.add_argument('--quota-reply', default='550 5.4.5 Daily user sending quota exceeded')
    p.add_argument('--clock')
    p.add_argument('--minute-seconds', type=float, default=60.0)
    p.add_argument('--count-mail', action='store_true')
    return p.parse_args()


ARGS = parse_args()
logging.getLogger('mail.log').setLevel(logging.CRITICAL)
# Messages taken in the current minute and day, by the number of that minute and day; with
# --count-mail, the times of the MAILs taken in the last minute.
COUNTS = {'minute': (None, 0), 'day': (None, 0)}
RECENT_MAILS = collections.deque()


def now():
    offset = 0.0
    if ARGS.clock:
        try:
            with open(ARGS.clock, encoding='ascii') as f:
                offset = float(f.read().strip() or 0)
        except (OSError, ValueError):
            pass
    return time.time() + offset


def record(name, obj):
    with open(os.path.join(ARGS.outdir, name), 'a', encoding='utf-8') as f:
        f.write(json.dumps(obj) + '\n')


def period(kind, t):
    length = ARGS.minute_seconds if kind == 'minute' else 86400.0
    return math.floor(t / length), length - (t % length)


def taken(kind, t):
    if kind == 'minute' and ARGS.count_mail:
        while RECENT_MAILS and RECENT_MAILS[0] <= t - ARGS.minute_seconds:
            RECENT_MAILS.popleft()
        return len(RECENT_MAILS)
    number, _ = period(kind, t)
    seen, count = COUNTS[kind]
    return count if seen == number else 0


def count_message(t):
    for kind in ('minute', 'day'):
        COUNTS[kind] = (period(kind, t)[0], taken(kind, t) + 1)
    RECENT_MAILS.append(t)


def limit_reply(step):
    """The limit reply this step gets now, if any: the day's before the minute's."""
    t = now()
    if ARGS.per_day and ARGS.quota_at == step and taken('day', t) >= ARGS.per_day:
        return ARGS.quota_reply
    if ARGS.per_minute and ARGS.rate_at == step and taken('minute', t) >= ARGS.per_minute:
        return ARGS.rate_reply.replace('{seconds}', str(math.ceil(period('minute', t)[1])))
    return None


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login == (ARGS.auth_user or '').encode('utf-8')
          and auth_data.password == ARGS.auth_password.encode('utf-8'))
    if ok:
        record('sessions.jsonl', {'event': 'login', 'user': ARGS.auth_user})
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        reply = limit_reply('DOT')
        if reply:
            record('limits.jsonl', {'step': 'DOT', 'reply': reply, 'rcpt': envelope.rcpt_tos})
            return reply
        t = now()
        if not ARGS.count_mail:
            count_message(t)
        record('taken.jsonl', {'rcpt': envelope.rcpt_tos, 'time': t, 'from': envelope.mail_from,
                               'tls': server.transport.get_extra_info('ssl_object') is not None
                               or server._tls_protocol is not None,
                               'login': session.auth_data.login.decode()
                               if session.auth_data else ''})
        return '250 2.0.0 Ok: queued'


class ProviderSMTP(SMTP):
    def connection_made(self, transport):
        if self._original_transport is None:  # not the same connection again after STARTTLS
            record('sessions.jsonl', {'event': 'connect'})
        super().connection_made(transport)

    async def limited(self, step, arg):
        record('commands.jsonl', {'command': step + ' ' + (arg or '')})
        reply = limit_reply(step)
        if not reply:
            return False
        record('limits.jsonl', {'step': step, 'reply': reply, 'arg': arg})
        await self.push(reply)
        if reply.startswith('421'):
            self.transport.close()  # a 421 closes the channel (RFC 5321 3.8)
        return True

    async def smtp_MAIL(self, arg):
        # Without the login a server requires, MAIL gets its 530 first.
        allowed = self.session.authenticated or not ARGS.auth_user
        if allowed and await self.limited('MAIL', arg):
            return
        await super().smtp_MAIL(arg)
        if allowed and ARGS.count_mail and self.envelope.mail_from is not None:
            count_message(now())

    async def smtp_RCPT(self, arg):
        if self.envelope.mail_from and await self.limited('RCPT', arg):
            return
        await super().smtp_RCPT(arg)


async def main():
    loop = asyncio.get_running_loop()
    context = None
    if ARGS.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.tls_cert, ARGS.tls_key)

    def factory():
        return ProviderSMTP(Handler(), hostname='provider.invalid', decode_data=False,
                            tls_context=context, require_starttls=context is not None,
                            authenticator=authenticator, auth_required=bool(ARGS.auth_user),
                            auth_require_tls=context is not None)

    server = await loop.create_server(factory, host=ARGS.host, port=0)
    sys.stdout.write('PORT %d\n' % server.sockets[0].getsockname()[1])
    sys.stdout.flush()
    async with server:
        await server.serve_forever()


if __name__ == '__main__':
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
