#!/usr/bin/python3
"""A provider's submission server with limits, for the relay's tests, built on aiosmtpd.

STARTTLS (with a certificate and key the test made) and a login are required before MAIL. Past
the limits, MAIL is answered as providers answer it:
  --per-day N          N MAILs a "day"; after them "550 5.4.5 Daily user sending quota
                       exceeded" until SIGUSR1 starts the next day
  --per-minute N --minute SECONDS  N MAILs in any SECONDS (the minute, shortened for a test);
                       more are answered "421 4.7.0 Too many messages, slow down" and the
                       connection is closed
Listens on a free loopback port and prints "PORT <n>" once it accepts connections. Writes one
JSON line per event to <outdir>/events.jsonl: {"event": "connect"}, {"event": "login", "user"},
{"event": "refused", "reply"}, {"event": "message", "rcpt", "from", "login", "tls"} and
{"event": "day"} for each new day.
"""
import argparse
import asyncio
import collections
import json
import logging
import os
import signal
import ssl
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, syntax

p = argparse.ArgumentParser()
p.add_argument('--outdir', required=True)
p.add_argument('--tls-cert', required=True)
p.add_argument('--tls-key', required=True)
p.add_argument('--auth-user', required=True)
p.add_argument('--auth-password', required=True)
p.add_argument('--per-day', type=int, default=0)
p.add_argument('--per-minute', type=int, default=0)
p.add_argument('--minute', type=float, default=60.0)
ARGS = p.parse_args()
logging.getLogger('mail.log').setLevel(logging.CRITICAL)

TODAY = {'taken': 0}
MAILS = collections.deque()  # when each recent MAIL was taken


def record(event, **fields):
    with open(os.path.join(ARGS.outdir, 'events.jsonl'), 'a', encoding='utf-8') as f:
        f.write(json.dumps(dict(event=event, **fields)) + '\n')


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == ARGS.auth_user.encode()
          and auth_data.password == ARGS.auth_password.encode())
    if ok:
        record('login', user=ARGS.auth_user)
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        record('message', rcpt=envelope.rcpt_tos, **{'from': envelope.mail_from},
               login=session.auth_data.login.decode() if session.auth_data else '',
               tls=server.transport.get_extra_info('ssl_object') is not None
               or server._tls_protocol is not None)
        return '250 2.0.0 Ok: queued'


class Provider(SMTP):
    def connection_made(self, transport):
        if self._original_transport is None:  # not the same connection again after STARTTLS
            record('connect')
        super().connection_made(transport)

    @syntax('MAIL FROM: <address>', extended=' [SP <mail-parameters>]')
    async def smtp_MAIL(self, arg):
        if self.session.authenticated:
            now = time.monotonic()
            while MAILS and MAILS[0] <= now - ARGS.minute:
                MAILS.popleft()
            if ARGS.per_minute and len(MAILS) >= ARGS.per_minute:
                return await self.refuse('421 4.7.0 Too many messages, slow down', close=True)
            if ARGS.per_day and TODAY['taken'] >= ARGS.per_day:
                return await self.refuse('550 5.4.5 Daily user sending quota exceeded')
            MAILS.append(now)
            # Counted as it is taken, so that parallel connections cannot pass the cap together.
            TODAY['taken'] += 1
        await super().smtp_MAIL(arg)

    async def refuse(self, reply, close=False):
        record('refused', reply=reply)
        await self.push(reply)
        if close:
            self.transport.close()


def new_day():
    TODAY['taken'] = 0
    record('day')


async def main():
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGUSR1, new_day)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(ARGS.tls_cert, ARGS.tls_key)

    def factory():
        return Provider(Handler(), hostname='provider.invalid', decode_data=False,
                        tls_context=context, require_starttls=True, auth_required=True,
                        auth_require_tls=True, authenticator=authenticator)

    server = await loop.create_server(factory, host='127.0.0.1', port=0)
    sys.stdout.write('PORT %d\n' % server.sockets[0].getsockname()[1])
    sys.stdout.flush()
    async with server:
        await server.serve_forever()


if __name__ == '__main__':
    asyncio.run(main())
