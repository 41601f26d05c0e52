#!/usr/bin/python3
"""A raw socket server for the tests where the bytes on the wire are the point.

Listens on a free loopback port (port 0), prints "PORT <n>" on stdout, and plays the JSON script
given with --script to every connection. The script is a list of steps:
  {"send": TEXT, "times": N}        write TEXT (N times, as one write; N defaults to 1)
  {"pause_ms": MS}                  wait, so that the next write arrives on its own
  {"trickle": TEXT, "interval_ms": MS}  write TEXT one byte at a time
  {"read_line": true}               wait for one line from the client
  {"close": true}                   close the connection
After the script the connection is held open until the client closes it. Everything received is
appended to <outdir>/received.bin.
"""
import argparse
import asyncio
import json
import os
import sys

p = argparse.ArgumentParser()
p.add_argument('--outdir', required=True)
p.add_argument('--script', required=True)
p.add_argument('--host', default='127.0.0.1')
ARGS = p.parse_args()
with open(ARGS.script, encoding='utf-8') as f:
    SCRIPT = json.load(f)


def keep(data):
    with open(os.path.join(ARGS.outdir, 'received.bin'), 'ab') as f:
        f.write(data)


async def client(reader, writer):
    try:
        for step in SCRIPT:
            if 'send' in step:
                writer.write(step['send'].encode('latin-1') * step.get('times', 1))
                await writer.drain()
            elif 'pause_ms' in step:
                await asyncio.sleep(step['pause_ms'] / 1000.0)
            elif 'trickle' in step:
                for b in step['trickle'].encode('latin-1'):
                    writer.write(bytes([b]))
                    await writer.drain()
                    await asyncio.sleep(step.get('interval_ms', 1000) / 1000.0)
            elif 'read_line' in step:
                keep(await reader.readline())
            elif 'close' in step:
                writer.close()
                return
        while True:
            data = await reader.read(65536)
            if not data:
                break
            keep(data)
        writer.close()
    except (ConnectionError, asyncio.CancelledError):
        pass


async def main():
    server = await asyncio.start_server(client, host=ARGS.host, port=0)
    sys.stdout.write('PORT %d\n' % server.sockets[0].getsockname()[1])
    sys.stdout.flush()
    async with server:
        await server.serve_forever()


if __name__ == '__main__':
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
