#!/usr/bin/python3
"""Stands in for the user's web browser: opens the authorization URL given and follows its
redirect back to the program's loopback port, as a browser does once the user has signed in.

  browser.py URL [--forge-state] [--oversized-first] [--slow-first]

With --forge-state it first calls the redirect address itself with a code and a state of its own,
as another page or program on this computer could, before following the real redirect. With
--oversized-first it first sends the redirect address a request of a megabyte; with --slow-first a
request that never ends, waiting for what the program makes of it. It prints
"CALLBACK <status>" for each answer from the program's port, and "ERROR <text>" when something
fails; the exit status is 0 when the real callback was answered.
"""
import argparse
import socket
import sys
import urllib.error
import urllib.parse
import urllib.request


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def fetch(opener, url):
    try:
        with opener.open(url, timeout=30) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


def raw(back, request):
    """Sends the program's port these bytes and returns the status of its answer, or 0."""
    q = urllib.parse.urlsplit(back)
    with socket.create_connection((q.hostname, q.port), timeout=30) as s:
        try:
            s.sendall(request)
        except OSError:
            pass  # the answer may come before the whole request went
        answer = b''
        while b'\r\n' not in answer:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    parts = answer.split(b' ', 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0


def oversized(back):
    q = urllib.parse.urlsplit(back)
    return raw(back, b'GET /?code=big&state=big HTTP/1.1\r\nHost: ' + q.netloc.encode() +
               b'\r\nX-Padding: ' + b'A' * (1024 * 1024) + b'\r\n\r\n')


def slow(back):
    q = urllib.parse.urlsplit(back)
    return raw(back, b'GET /?code=slow&state=slow HTTP/1.1\r\nHost: ' + q.netloc.encode() + b'\r\n')


def main():
    p = argparse.ArgumentParser()
    p.add_argument('url')
    p.add_argument('--forge-state', action='store_true')
    p.add_argument('--oversized-first', action='store_true')
    p.add_argument('--slow-first', action='store_true')
    a = p.parse_args()
    opener = urllib.request.build_opener(NoRedirect)
    status, headers, body = fetch(opener, a.url)
    if status != 302 or 'Location' not in headers:
        print('ERROR the authorization server answered %d: %s' % (status, body.decode('utf-8', 'replace')))
        return 1
    back = headers['Location']
    if a.oversized_first:
        try:
            print('CALLBACK %d (oversized)' % oversized(back))
        except OSError as e:
            print('ERROR the oversized request: %s' % e)
    if a.slow_first:
        try:
            print('CALLBACK %d (slow)' % slow(back))
        except OSError as e:
            print('ERROR the slow request: %s' % e)
    if a.forge_state:
        q = urllib.parse.urlsplit(back)
        forged = urllib.parse.urlunsplit(q._replace(query=urllib.parse.urlencode(
            {'code': 'forged-code', 'state': 'forged-state'})))
        status, _, _ = fetch(opener, forged)
        print('CALLBACK %d (forged)' % status)
    try:
        status, _, _ = fetch(opener, back)
    except OSError as e:
        print('ERROR the program did not answer at %s: %s' % (urllib.parse.urlsplit(back).netloc, e))
        return 1
    print('CALLBACK %d' % status)
    return 0 if status == 200 else 1


if __name__ == '__main__':
    sys.exit(main())
