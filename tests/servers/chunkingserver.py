#!/usr/bin/python3
"""A small SMTP server that offers CHUNKING (RFC 3030) and PIPELINING, for the tests and the bench.

Listens on a free loopback port (port 0) and prints "PORT <n>" on stdout once it accepts
connections. It reads commands as a pipelining server does, one line at a time from whatever has
arrived, and answers each at once. BDAT <size> [LAST] takes exactly size octets; the octets of the
chunks up to LAST are the message. DATA is taken too (dot-stuffing removed), as a server that
offers CHUNKING still takes it.

With --outdir, every octet each connection sent before any TLS handshake and after it goes to
<outdir>/wire-<n>.bin (the handshake itself excluded), every command line to
<outdir>/commands.txt ("(connect)" marks each connection; "(tls)" the start of TLS), and every
message taken to <outdir>/msg-<n>.eml as received.

  --reject CMD=REPLY   answer CMD (MAIL, RCPT, BDAT, DATA) with REPLY; a refused BDAT chunk is
                       still read whole first, as RFC 3030 asks
  --close-in-bdat N    close the connection after N octets of a BDAT chunk, without a reply
  --tls-cert FILE --tls-key FILE  offer STARTTLS with this certificate
  --no-chunking        offer PIPELINING only: the same server for a DATA client
"""
import argparse
import asyncio
import os
import ssl
import sys


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument('--outdir')
    p.add_argument('--host', default='127.0.0.1')
    p.add_argument('--reject', action='append', default=[])
    p.add_argument('--close-in-bdat', type=int, default=-1)
    p.add_argument('--tls-cert')
    p.add_argument('--tls-key')
    p.add_argument('--no-chunking', action='store_true')
    a = p.parse_args()
    a.rejects = {}
    for r in a.reject:
        cmd, _, reply = r.partition('=')
        a.rejects[cmd.upper()] = reply.encode() + b'\r\n'
    return a


ARGS = parse_args()
STATE = {'connections': 0, 'messages': 0}


def record(name, data, mode='ab'):
    if ARGS.outdir:
        with open(os.path.join(ARGS.outdir, name), mode) as f:
            f.write(data)


class Conversation:
    def __init__(self, reader, writer):
        STATE['connections'] += 1
        self.wire = 'wire-%d.bin' % STATE['connections']
        self.reader = reader
        self.writer = writer
        self.tls = False
        self.reset()

    def reset(self):
        self.sender = None
        self.recipients = 0
        self.message = b''

    def reply(self, command, text):
        self.writer.write(ARGS.rejects.get(command, text))
        return command not in ARGS.rejects

    async def line(self):
        data = await self.reader.readline()
        record(self.wire, data)
        return data

    async def exactly(self, n):
        data = await self.reader.readexactly(n)
        record(self.wire, data)
        return data

    def ehlo(self):
        lines = [b'chunking.test']
        if ARGS.tls_cert and not self.tls:
            lines.append(b'STARTTLS')
        lines += [b'PIPELINING', b'SIZE 10485760', b'8BITMIME']
        if not ARGS.no_chunking:
            lines.append(b'CHUNKING')
        return b''.join(b'250-' + l + b'\r\n' for l in lines[:-1]) + b'250 ' + lines[-1] + b'\r\n'

    def take(self):
        STATE['messages'] += 1
        record('msg-%d.eml' % STATE['messages'], self.message, 'wb')
        self.writer.write(b'250 2.0.0 Ok: queued as %d\r\n' % STATE['messages'])
        self.reset()

    async def bdat(self, words):
        try:
            size = int(words[1])
        except (IndexError, ValueError):
            self.writer.write(b'501 5.5.4 Syntax: BDAT <size> [LAST]\r\n')
            return True
        last = len(words) > 2 and words[2].upper() == b'LAST'
        if 0 <= ARGS.close_in_bdat < size:
            await self.exactly(ARGS.close_in_bdat)
            return False
        chunk = await self.exactly(size)
        if not self.reply('BDAT', b''):
            self.reset()
        elif self.sender is None or not self.recipients:
            self.writer.write(b'554 5.5.1 Error: no valid recipients\r\n')
            self.reset()
        else:
            self.message += chunk
            if last:
                self.take()
            else:
                self.writer.write(b'250 2.0.0 Ok: %d octets\r\n' % size)
        return True

    async def data(self):
        if self.sender is None or not self.recipients:
            self.writer.write(b'554 5.5.1 Error: no valid recipients\r\n')
            return
        if not self.reply('DATA', b'354 End data with <CR><LF>.<CR><LF>\r\n'):
            return
        await self.writer.drain()
        while True:
            line = await self.line()
            if line in (b'.\r\n', b''):
                break
            self.message += line[1:] if line.startswith(b'.') else line
        self.take()

    async def starttls(self):
        self.writer.write(b'220 2.0.0 Ready to start TLS\r\n')
        await self.writer.drain()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.tls_cert, ARGS.tls_key)
        await self.writer.start_tls(context)
        self.tls = True
        record('commands.txt', b'(tls)\n')

    async def run(self):
        record('commands.txt', b'(connect)\n')
        self.writer.write(b'220 chunking.test ESMTP\r\n')
        while True:
            await self.writer.drain()
            line = await self.line()
            if not line:
                return
            record('commands.txt', line.rstrip(b'\r\n') + b'\n')
            words = line.split()
            verb = words[0].upper() if words else b''
            verb = verb.split(b':')[0].decode('ascii', 'replace')
            if verb == 'EHLO':
                self.reset()
                self.writer.write(self.ehlo())
            elif verb == 'HELO':
                self.reset()
                self.writer.write(b'250 chunking.test\r\n')
            elif verb == 'STARTTLS' and ARGS.tls_cert and not self.tls:
                await self.starttls()
            elif verb == 'MAIL':
                if self.reply('MAIL', b'250 2.1.0 Ok\r\n'):
                    self.sender = line
            elif verb == 'RCPT':
                if self.sender is None:
                    self.writer.write(b'503 5.5.1 Error: need MAIL command\r\n')
                elif self.reply('RCPT', b'250 2.1.5 Ok\r\n'):
                    self.recipients += 1
            elif verb == 'BDAT':
                if not await self.bdat(words):
                    return
            elif verb == 'DATA':
                await self.data()
            elif verb == 'RSET':
                self.reset()
                self.writer.write(b'250 2.0.0 Ok\r\n')
            elif verb == 'NOOP':
                self.writer.write(b'250 2.0.0 Ok\r\n')
            elif verb == 'QUIT':
                self.writer.write(b'221 2.0.0 Bye\r\n')
                await self.writer.drain()
                return
            else:
                self.writer.write(b'502 5.5.2 Error: command not recognized\r\n')


async def serve(reader, writer):
    try:
        await Conversation(reader, writer).run()
    except (ConnectionError, asyncio.IncompleteReadError, ssl.SSLError):
        pass
    finally:
        writer.close()


async def main():
    server = await asyncio.start_server(serve, ARGS.host, 0)
    sys.stdout.write('PORT %d\n' % server.sockets[0].getsockname()[1])
    sys.stdout.flush()
    async with server:
        await server.serve_forever()


if __name__ == '__main__':
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
