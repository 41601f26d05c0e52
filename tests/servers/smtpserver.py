#!/usr/bin/python3
"""A scripted SMTP server for the tests, built on aiosmtpd.

Listens on a free loopback port (port 0) and prints "PORT <n>" on stdout once it accepts
connections. Every command it sees goes to <outdir>/commands.jsonl; every message it takes (all but
those it refuses after the final dot) goes to <outdir>/msg-<n>.eml (raw bytes, as received after
un-stuffing) and <outdir>/msg-<n>.json (the envelope and what Python's email package decodes from
it).

Fault switches, each naming a command (GREETING, EHLO, HELO, MAIL, RCPT, DATA, DOT for the final
dot, QUIT, or any other verb), or the start of a command line ("RCPT TO:<bad@x.test>") to fault one
recipient only, or a command after RCPT and a recipient ("DOT/spam@x.test") to fault that
command only in conversations for that recipient:
  --reject CMD=REPLY   answer CMD with REPLY ("\\n" inside REPLY separates the lines of a reply)
  --drop CMD           close the connection when CMD arrives, without a reply
  --silent CMD         never answer CMD
  --delay MS           delay every reply by MS milliseconds
  --helo-only          refuse EHLO with 502, as an old server does
  --size N             announce and enforce a message size limit of N octets
  --smtputf8           announce SMTPUTF8
  --pipelining         announce PIPELINING (RFC 2920); commands are read one by one either way
  --fault-connections N  the switches above hold for the first N connections only (0: all)

TLS and login, with a certificate and key the test made (PEM files):
  --tls-cert FILE --tls-key FILE
  --starttls           offer STARTTLS with them
  --implicit-tls       speak TLS from the first byte, as on port 465
  --refuse-starttls    offer STARTTLS, then answer it with 454
  --tls-legacy-only    speak TLS 1.0 at most, which a modern client refuses: a handshake that fails
                       for another reason than the certificate
  --inject-before-tls TEXT  send TEXT in the same write as the 220 to STARTTLS, before the
                       handshake ("\\n" separates lines), as a meddler on the wire would
  --auth-user USER --auth-password PASSWORD  offer AUTH (after TLS) and accept only these
  --auth-mechanism M   offer only mechanism M (PLAIN, LOGIN; may be repeated)
  --auth-without-tls   offer AUTH on an unencrypted connection too
  --plain-text-extension KEYWORD  offer KEYWORD in EHLO replies before TLS only
  --oauth-tokens FILE  offer AUTH XOAUTH2 and OAUTHBEARER (after TLS) and accept a bearer token
                       for --oauth-user that FILE (the test authorization server's tokens.json)
                       lists as issued and not expired; a refused token gets the error challenge
                       of RFC 7628 3.2.2, then 535. --auth-mechanism narrows these too.
  --oauth-user USER
  --refuse-first-token  refuse the first valid token offered, as a server does whose token was
                       revoked before its time
Each command record says whether it came over TLS, and over a TLS session resumed from an earlier
connection; each message says whether it did and who had
logged in. AUTH is recorded by its mechanism only, never with what the client sent.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import logging
import os
import ssl
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument('--outdir', required=True)
    p.add_argument('--host', default='127.0.0.1')
    p.add_argument('--reject', action='append', default=[])
    p.add_argument('--drop', action='append', default=[])
    p.add_argument('--silent', action='append', default=[])
    p.add_argument('--delay', type=int, default=0)
    p.add_argument('--helo-only', action='store_true')
    p.add_argument('--size', type=int, default=33554432)
    p.add_argument('--smtputf8', action='store_true')
    p.add_argument('--pipelining', action='store_true')
    p.add_argument('--fault-connections', type=int, default=0)
    p.add_argument('--tls-cert')
    p.add_argument('--tls-key')
    p.add_argument('--starttls', action='store_true')
    p.add_argument('--implicit-tls', action='store_true')
    p.add_argument('--refuse-starttls', action='store_true')
    p.add_argument('--tls-legacy-only', action='store_true')
    p.add_argument('--inject-before-tls')
    p.add_argument('--auth-user')
    p.add_argument('--auth-password')
    p.add_argument('--auth-mechanism', action='append', default=[])
    p.add_argument('--auth-without-tls', action='store_true')
    p.add_argument('--plain-text-extension')
    p.add_argument('--oauth-tokens')
    p.add_argument('--oauth-user')
    p.add_argument('--refuse-first-token', action='store_true')
    a = p.parse_args()
    a.rejects = {}
    for r in a.reject:
        cmd, _, reply = r.partition('=')
        a.rejects[cmd.upper()] = reply.replace('\\n', '\n').replace('\n', '\r\n')
    if a.refuse_starttls:
        a.starttls = True
        a.rejects.setdefault('STARTTLS', '454 4.7.0 TLS not available due to temporary reason')
    if a.inject_before_tls:
        a.inject_before_tls = a.inject_before_tls.replace('\\n', '\n').replace('\n', '\r\n')
    a.drop = {c.upper() for c in a.drop}
    a.silent = {c.upper() for c in a.silent}
    return a


ARGS = parse_args()
# aiosmtpd logs a warning about its own use of Session.login_data at every login, and a traceback
# for every handshake a test means to fail.
if ARGS.tls_cert or ARGS.auth_user:
    logging.getLogger('mail.log').setLevel(logging.CRITICAL)
STATE = {'connections': 0, 'messages': 0, 'tokens_refused': 0}
OAUTH_MECHANISMS = ('XOAUTH2', 'OAUTHBEARER')


class OAuthLogin:
    def __init__(self, login, mechanism):
        self.login = login
        self.mechanism = mechanism


def bearer_accepted(user, token):
    """Whether token is a live access token for user; the first one is refused if asked."""
    try:
        with open(ARGS.oauth_tokens, encoding='utf-8') as f:
            issued = json.load(f).get('access', {})
    except (OSError, ValueError):
        return False
    if user != (ARGS.oauth_user or '') or issued.get(token, 0) <= time.time():
        return False
    if ARGS.refuse_first_token and STATE['tokens_refused'] == 0:
        STATE['tokens_refused'] += 1
        return False
    return True


def tls_context():
    if not ARGS.tls_cert:
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(ARGS.tls_cert, ARGS.tls_key)
    if ARGS.tls_legacy_only:
        context.maximum_version = ssl.TLSVersion.TLSv1
    return context


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and ARGS.auth_user is not None
          and auth_data.login == ARGS.auth_user.encode('utf-8')
          and auth_data.password == (ARGS.auth_password or '').encode('utf-8'))
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


def record(name, obj):
    with open(os.path.join(ARGS.outdir, name), 'a', encoding='utf-8') as f:
        f.write(json.dumps(obj) + '\n')
        f.flush()


async def forever():
    await asyncio.sleep(3600 * 24)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        # A message refused after its final dot is not taken; one the server drops or never
        # answers after it is, as a real server may deliver it.
        reply = server.final_reply('DOT', '250 2.0.0 Ok: queued')
        if reply.startswith(('4', '5')):
            return reply
        raw = envelope.original_content
        STATE['messages'] += 1
        n = STATE['messages']
        with open(os.path.join(ARGS.outdir, 'msg-%d.eml' % n), 'wb') as f:
            f.write(raw)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        body = msg.get_payload(decode=True)
        record('msg-%d.json' % n, {
            'tls': server.encrypted(),
            'login': (session.auth_data.login.decode('utf-8', 'replace')
                      if isinstance(session.auth_data, (LoginPassword, OAuthLogin)) else ''),
            'mechanism': (session.auth_data.mechanism
                          if isinstance(session.auth_data, OAuthLogin) else ''),
            'mail_from': envelope.mail_from,
            'mail_options': envelope.mail_options,
            'rcpt_tos': envelope.rcpt_tos,
            'headers': [k for k in msg.keys()],
            'subject': str(msg.get('subject', '')),
            'from': str(msg.get('from', '')),
            'to': str(msg.get('to', '')),
            'content_type': msg.get_content_type(),
            'charset': msg.get_content_charset() or '',
            'encoding': str(msg.get('content-transfer-encoding', '')),
            'longest_line': max((len(l) for l in raw.split(b'\r\n')), default=0),
            'defects': [type(d).__name__ for d in msg.defects],
            'body': base64.b64encode(body or b'').decode('ascii'),
        })
        await server.final_fault('DOT')
        return reply


class ScriptedSMTP(SMTP):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._greeted = False
        self._methods = dict(self._smtp_methods)
        outer = self

        class Methods(dict):
            def get(self, command, default=None):
                return lambda arg: outer.scripted(command, arg)

        self._smtp_methods = Methods(self._methods)

    def connection_made(self, transport):
        if self._original_transport is None:  # not the same connection again after STARTTLS
            STATE['connections'] += 1
            self._conn = STATE['connections']
            faulty = not ARGS.fault_connections or self._conn <= ARGS.fault_connections
            self._drop, self._silent, self._rejects = (
                (ARGS.drop, ARGS.silent, ARGS.rejects) if faulty else (set(), set(), {}))
        super().connection_made(transport)

    def encrypted(self):
        return (self._tls_protocol is not None
                or self.transport.get_extra_info('ssl_object') is not None)

    def resumed(self):
        """Whether the TLS session is one resumed from an earlier connection."""
        extra = self._tls_protocol._extra if self._tls_protocol else {}
        ssl_object = extra.get('ssl_object') or self.transport.get_extra_info('ssl_object')
        return bool(ssl_object is not None and ssl_object.session_reused)

    async def push(self, status):
        if not self._greeted:
            self._greeted = True
            record('commands.jsonl', {'conn': self._conn, 'command': '(connect)',
                                      'tls': self.encrypted()})
            if 'GREETING' in self._drop:
                self.transport.close()
                await forever()
            if 'GREETING' in self._silent:
                await forever()
            status = self._rejects.get('GREETING', status)
        if isinstance(status, str):
            if status == '250 HELP' and ARGS.plain_text_extension and not self.encrypted():
                await super().push('250-' + ARGS.plain_text_extension)
            if status == '250 HELP' and ARGS.pipelining:
                await super().push('250-PIPELINING')
            if status.startswith('250-AUTH') and not (ARGS.auth_user or ARGS.oauth_tokens):
                return  # aiosmtpd offers AUTH after TLS by itself; only a test's login is offered
            if (status.startswith('220 Ready to start TLS') and ARGS.inject_before_tls
                    and not self._tls_protocol):
                status = status + '\r\n' + ARGS.inject_before_tls
        if ARGS.delay:
            await asyncio.sleep(ARGS.delay / 1000.0)
        await super().push(status)
        if isinstance(status, str) and status.startswith('421'):
            self.transport.close()  # a 421 closes the channel (RFC 5321 3.8)

    async def _bearer(self, mechanism, args, user, token, error):
        """Answers one bearer token: 235, or the error challenge, the client's reply, and 535."""
        if token is not None and bearer_accepted(user, token):
            return AuthResult(success=True, handled=False,
                              auth_data=OAuthLogin(user.encode('utf-8'), mechanism))
        await self.challenge_auth(json.dumps(error))
        return AuthResult(success=False, handled=False)

    @staticmethod
    def _initial(args):
        if len(args) < 2:
            return None
        try:
            return base64.b64decode(args[1], validate=True)
        except ValueError:
            return None

    async def auth_XOAUTH2(self, _, args):
        # user=USER ^A auth=Bearer TOKEN ^A ^A
        message = self._initial(args) or b''
        fields = dict(f.split(b'=', 1) for f in message.split(b'\x01') if b'=' in f)
        auth = fields.get(b'auth', b'')
        token = auth[7:].decode('utf-8', 'replace') if auth.startswith(b'Bearer ') else None
        user = fields.get(b'user', b'').decode('utf-8', 'replace')
        return await self._bearer('XOAUTH2', args, user, token,
                                  {'status': '401', 'schemes': 'bearer', 'scope': 'smtp'})

    async def auth_OAUTHBEARER(self, _, args):
        # n,a=USER, ^A host=... ^A port=... ^A auth=Bearer TOKEN ^A ^A (RFC 7628 3.1)
        message = self._initial(args) or b''
        header, _, rest = message.partition(b'\x01')
        user = ''
        for part in header.split(b','):
            if part.startswith(b'a='):
                user = part[2:].replace(b'=2C', b',').replace(b'=3D', b'=').decode('utf-8')
        fields = dict(f.split(b'=', 1) for f in rest.split(b'\x01') if b'=' in f)
        auth = fields.get(b'auth', b'')
        token = auth[7:].decode('utf-8', 'replace') if auth.startswith(b'Bearer ') else None
        if not header.startswith(b'n,'):
            token = None
        return await self._bearer('OAUTHBEARER', args, user, token,
                                  {'status': 'invalid_token', 'scope': 'smtp'})

    async def scripted(self, command, arg):
        line = command if arg is None else command + ' ' + arg
        shown = 'AUTH ' + arg.split()[0] if command == 'AUTH' and arg else line
        record('commands.jsonl', {'conn': self._conn, 'command': shown,
                                  'tls': self.encrypted(), 'resumed': self.resumed()})
        if command == 'EHLO' and ARGS.helo_only:
            await self.push('502 5.5.2 Error: command not recognized')
            return

        def names(switches):
            upper = line.upper()
            return [k for k in switches if k == command or (' ' in k and upper.startswith(k))
                    or k in self.for_recipients(command)]

        if names(self._drop):
            self.transport.close()
            await forever()
        if names(self._silent):
            await forever()
        rejected = names(self._rejects)
        if rejected:
            reply = self._rejects[rejected[0]]
            await self.push(reply)
            return
        method = self._methods.get(command)
        if method is None:
            await self.push('500 Error: command "%s" not recognized' % command)
            return
        await method(arg)

    def for_recipients(self, command):
        """The switch names that fault command for this conversation's recipients."""
        envelope = getattr(self, 'envelope', None)
        return {(command + '/' + r).upper() for r in (envelope.rcpt_tos if envelope else [])}

    def final_reply(self, command, default):
        for key in {command} | self.for_recipients(command):
            if key in self._rejects:
                return self._rejects[key]
        return default

    async def final_fault(self, command):
        keys = {command} | self.for_recipients(command)
        if keys & self._drop:
            self.transport.close()
            await forever()
        if keys & self._silent:
            await forever()


async def main():
    loop = asyncio.get_running_loop()
    # One context for all connections, as a real server keeps: its session tickets then resume.
    starttls = tls_context() if ARGS.starttls else None

    def factory():
        mechanisms = ARGS.auth_mechanism
        excluded = [m for m in ('LOGIN', 'PLAIN') if (mechanisms and m not in mechanisms)
                    or not ARGS.auth_user]
        excluded += [m for m in OAUTH_MECHANISMS if (mechanisms and m not in mechanisms)
                     or not ARGS.oauth_tokens]
        return ScriptedSMTP(Handler(), hostname='test.invalid', decode_data=False,
                            data_size_limit=ARGS.size, enable_SMTPUTF8=ARGS.smtputf8,
                            tls_context=starttls,
                            authenticator=authenticator, auth_exclude_mechanism=excluded,
                            auth_require_tls=not (ARGS.auth_without_tls or ARGS.implicit_tls))

    implicit = tls_context() if ARGS.implicit_tls else None
    server = await loop.create_server(factory, host=ARGS.host, port=0, ssl=implicit)
    port = server.sockets[0].getsockname()[1]
    sys.stdout.write('PORT %d\n' % port)
    sys.stdout.flush()
    async with server:
        await server.serve_forever()


if __name__ == '__main__':
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
