#!/usr/bin/python3
"""Stands in for the user's web browser: opens the authorization URL given and follows its
redirect back to the program's loopback port, as a browser does once the user has signed in.

  browser.py URL [--forge-state]

With --forge-state it first calls the redirect address itself with a code and a state of its own,
as another page or program on this computer could, before following the real redirect. It prints
"CALLBACK <status>" for each answer from the program's port, and "ERROR <text>" when something
fails; the exit status is 0 when the real callback was answered.
"""
import argparse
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


def main():
    p = argparse.ArgumentParser()
    p.add_argument('url')
    p.add_argument('--forge-state', action='store_true')
    a = p.parse_args()
    opener = urllib.request.build_opener(NoRedirect)
    status, headers, body = fetch(opener, a.url)
    if status != 302 or 'Location' not in headers:
        print('ERROR the authorization server answered %d: %s' % (status, body.decode('utf-8', 'replace')))
        return 1
    back = headers['Location']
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
