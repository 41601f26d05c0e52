#!/usr/bin/python3
"""A TCP proxy on a free loopback port that stands for a distant server: every chunk, in either
direction, is passed on half a round trip after it arrived (without holding up the chunks behind
it), and the server's first bytes come a further one and a half round trips late, as after a TCP
handshake (one round trip to connect, one more before the greeting reaches the client).

  delayproxy.py --upstream PORT --rtt-ms MS     prints "PORT <n>" once it listens
"""
import argparse
import asyncio
import logging

p = argparse.ArgumentParser()
p.add_argument('--upstream', type=int, required=True)
p.add_argument('--rtt-ms', type=float, required=True)
ARGS = p.parse_args()
HALF = ARGS.rtt_ms / 2000.0
# The event loop's waits end on whole milliseconds, up to one late: each chunk is woken this much
# early and held to its time exactly.
EARLY = 0.002


def send_at(loop, when, send, *args):
    def on_time():
        while loop.time() < when:
            pass
        send(*args)
    loop.call_at(when - EARLY, on_time)


async def pipe(reader, writer, first_delay):
    loop = asyncio.get_running_loop()
    delay, last = first_delay, loop.time()
    try:
        while chunk := await reader.read(65536):
            # Times only grow, so chunks leave in the order they came.
            last = max(last, loop.time() + delay)
            send_at(loop, last, writer.write, chunk)
            delay = HALF
    except ConnectionError:
        pass
    # The end of the stream travels like a chunk, after the last one.
    send_at(loop, max(last, loop.time() + HALF), writer.close)


async def serve(client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection('127.0.0.1', ARGS.upstream)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, server_writer, HALF),
                         pipe(server_reader, client_writer, 4 * HALF))


async def main():
    # A peer that has gone while a chunk was on its way is no news.
    logging.getLogger('asyncio').setLevel(logging.CRITICAL)
    server = await asyncio.start_server(serve, '127.0.0.1', 0)
    print('PORT %d' % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
