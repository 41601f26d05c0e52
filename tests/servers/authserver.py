#!/usr/bin/python3
"""A small OAuth 2.0 authorization server for the tests (authorization code with PKCE, RFC 7636).

Listens on a free loopback port (port 0) and prints "PORT <n>" on stdout once it accepts
connections.

  GET  /authorize   checks the request (client, loopback redirect, S256 challenge, scope) and
                    redirects back to redirect_uri with a code and the state, as a provider does
                    once the user has signed in; with --deny it redirects back with
                    error=access_denied instead
  POST /token       grant_type=authorization_code: the code once only, the same client and
                    redirect_uri, and a code_verifier whose S256 is the challenge; then
                    grant_type=refresh_token. Issues an access token that expires after
                    --expires-in seconds and a refresh token (a new one at every refresh with
                    --rotate). Errors are RFC 6749 5.2 JSON with status 400.
  POST /revoke      (the test's switch) every refresh token issued so far stops working

Every access token issued, with its expiry as a Unix time, and every refresh token issued are kept
in <outdir>/tokens.json ({"access": {token: expiry}, "refresh": [token, ...]}); the test SMTP
server checks bearer tokens against it, and tests search their files and output for them. Every request goes to <outdir>/requests.jsonl
with the names of its parameters, and the values of those that carry no secret.
"""
import argparse
import base64
import hashlib
import json
import os
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

p = argparse.ArgumentParser()
p.add_argument('--outdir', required=True)
p.add_argument('--client-id', default='hurlix-test-client')
p.add_argument('--client-secret', default='')
p.add_argument('--scope', default='smtp.send offline_access')
p.add_argument('--expires-in', type=int, default=3600)
p.add_argument('--rotate', action='store_true')
p.add_argument('--deny', action='store_true')
ARGS = p.parse_args()

LOCK = threading.Lock()
CODES = {}      # code -> what the authorization request asked for
REFRESH = {}    # refresh token -> client id
ACCESS = {}     # access token -> expiry (Unix time)
ISSUED = []     # every refresh token ever issued
SHOWN = {'response_type', 'client_id', 'redirect_uri', 'scope', 'code_challenge_method',
         'grant_type', 'login_hint'}


def record(obj):
    with open(os.path.join(ARGS.outdir, 'requests.jsonl'), 'a', encoding='utf-8') as f:
        f.write(json.dumps(obj) + '\n')


def save_tokens():
    path = os.path.join(ARGS.outdir, 'tokens.json')
    with open(path + '.tmp', 'w', encoding='utf-8') as f:
        json.dump({'access': ACCESS, 'refresh': ISSUED}, f)
    os.replace(path + '.tmp', path)


def new_token(prefix):
    # Characters a real provider's tokens carry and a careless client mangles: '/', '+', '=', '.'.
    return prefix + secrets.token_urlsafe(18) + '/+=.' + secrets.token_hex(4)


def is_loopback_redirect(uri):
    u = urllib.parse.urlsplit(uri)
    return u.scheme == 'http' and u.hostname in ('127.0.0.1', '::1') and u.port is not None


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        data = json.dumps(body).encode('utf-8') if body is not None else b''
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if body is not None:
            self.send_header('Content-Type', 'application/json')
            self.send_header('Cache-Control', 'no-store')
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def error(self, code, description):
        self.reply(400, {'error': code, 'error_description': description})

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        record({'path': url.path, 'params': sorted(q),
                'shown': {k: v for k, v in q.items() if k in SHOWN}})
        if url.path != '/authorize':
            self.reply(404, None)
            return
        problem = None
        if q.get('response_type') != 'code':
            problem = 'response_type must be code'
        elif q.get('client_id') != ARGS.client_id:
            problem = 'unknown client'
        elif not is_loopback_redirect(q.get('redirect_uri', '')):
            problem = 'redirect_uri must be http on a loopback address with a port'
        elif q.get('code_challenge_method') != 'S256' or len(q.get('code_challenge', '')) != 43:
            problem = 'an S256 code_challenge is required'
        elif not q.get('state'):
            problem = 'state is required'
        elif q.get('scope') != ARGS.scope:
            problem = 'scope must be "%s"' % ARGS.scope
        if problem:
            self.error('invalid_request', problem)  # shown in the browser, as a provider does
            return
        back = {'state': q['state']}
        if ARGS.deny:
            back['error'] = 'access_denied'
            back['error_description'] = 'The user declined'
        else:
            code = new_token('code-')
            with LOCK:
                CODES[code] = q
            back['code'] = code
        sep = '&' if '?' in q['redirect_uri'] else '?'
        self.reply(302, None, [('Location', q['redirect_uri'] + sep + urllib.parse.urlencode(back))])

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(length).decode('utf-8')
        f = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
        record({'path': url.path, 'params': sorted(f),
                'content_type': self.headers.get('Content-Type', ''),
                'shown': {k: v for k, v in f.items() if k in SHOWN}})
        if url.path == '/revoke':
            with LOCK:
                REFRESH.clear()
            self.reply(200, {})
            return
        if url.path != '/token':
            self.reply(404, None)
            return
        if f.get('client_id') != ARGS.client_id:
            self.reply(401, {'error': 'invalid_client', 'error_description': 'unknown client'})
            return
        if ARGS.client_secret and f.get('client_secret') != ARGS.client_secret:
            self.reply(401, {'error': 'invalid_client', 'error_description': 'wrong secret'})
            return
        grant = f.get('grant_type')
        with LOCK:
            if grant == 'authorization_code':
                asked = CODES.pop(f.get('code', ''), None)
                if asked is None:
                    self.error('invalid_grant', 'unknown or used code')
                    return
                if f.get('redirect_uri') != asked['redirect_uri']:
                    self.error('invalid_grant', 'redirect_uri differs from the authorization')
                    return
                verifier = f.get('code_verifier', '')
                digest = hashlib.sha256(verifier.encode('ascii', 'replace')).digest()
                challenge = base64.urlsafe_b64encode(digest).decode('ascii').rstrip('=')
                if not 43 <= len(verifier) <= 128 or challenge != asked['code_challenge']:
                    self.error('invalid_grant', 'PKCE verification failed')
                    return
                refresh = new_token('rt-')
            elif grant == 'refresh_token':
                old = f.get('refresh_token', '')
                if REFRESH.get(old) != f.get('client_id'):
                    self.error('invalid_grant', 'the refresh token is expired or revoked')
                    return
                refresh = old
                if ARGS.rotate:
                    del REFRESH[old]
                    refresh = new_token('rt-')
            else:
                self.error('unsupported_grant_type', 'unknown grant_type')
                return
            REFRESH[refresh] = f.get('client_id')
            if refresh not in ISSUED:
                ISSUED.append(refresh)
            access = new_token('at-')
            ACCESS[access] = time.time() + ARGS.expires_in
            save_tokens()
        answer = {'access_token': access, 'token_type': 'Bearer', 'expires_in': ARGS.expires_in,
                  'scope': ARGS.scope}
        if grant == 'authorization_code' or ARGS.rotate:
            answer['refresh_token'] = refresh
        self.reply(200, answer)


def main():
    server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    save_tokens()
    sys.stdout.write('PORT %d\n' % server.server_address[1])
    sys.stdout.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == '__main__':
    main()
