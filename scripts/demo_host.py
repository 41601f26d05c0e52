#!/usr/bin/python3
"""Points host.txt in the current folder at the demo's capture server, keeping the user's own
values: only the server name, address and port change; the domain name and the sender stay as
they were (or get demo values when there is no host.txt yet).

Usage: demo_host.py PORT"""
import os
import sys
import tempfile

DEFAULTS = ["localhost", "localhost", "127.0.0.1", "", "demo@example.test"]


def fields(data):
    """The values of host.txt as Hurlix reads them: blanks before a value skipped, a quoted
    value taken whole, an unquoted one ended by a comma or a line end and its trailing blanks
    dropped."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("latin-1")
    values, i = [], 0
    while i < len(text):
        while i < len(text) and text[i] in " \t":
            i += 1
        if i < len(text) and text[i] == '"':
            end = i + 1
            while end < len(text) and text[end] not in '"\r\n':
                end += 1
            values.append(text[i + 1:end])
            i = end + (end < len(text) and text[end] == '"')
            while i < len(text) and text[i] in " \t":
                i += 1
        else:
            end = i
            while end < len(text) and text[end] not in ",\r\n":
                end += 1
            values.append(text[i:end].rstrip(" \t"))
            i = end
        if i < len(text) and text[i] == ",":
            i += 1
        elif text.startswith("\r\n", i):
            i += 2
        elif i < len(text) and text[i] in "\r\n":
            i += 1
    return values


def main():
    port = sys.argv[1]
    try:
        with open("host.txt", "rb") as f:
            values = fields(f.read())[:5]
    except FileNotFoundError:
        values = []
    values += DEFAULTS[len(values):]
    values[1:4] = ["localhost", "127.0.0.1", port]
    # Replaced whole, as Hurlix replaces it: a new file beside it, then renamed over it.
    fd, temp = tempfile.mkstemp(dir=".", prefix=".host.txt.")
    umask = os.umask(0)
    os.umask(umask)
    try:
        mode = os.stat("host.txt").st_mode & 0o777
    except FileNotFoundError:
        mode = 0o666 & ~umask
    os.fchmod(fd, mode)
    with os.fdopen(fd, "wb") as f:
        f.write(b"".join(b'"%s"\r\n' % v.encode("utf-8") for v in values))
    os.replace(temp, "host.txt")


if __name__ == "__main__":
    main()
