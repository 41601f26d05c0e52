#!/usr/bin/python3
"""A local capture SMTP server for trying Hurlix out: accepts every message on 127.0.0.1 and
writes each one, exactly as received, to a .eml file in the given folder.

Prints the port it listens on as its first line, then runs until it is ended."""
import argparse
import asyncio
import datetime
import pathlib
import sys

from aiosmtpd.controller import Controller


class Capture:
    def __init__(self, folder: pathlib.Path):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
        name = self.folder / f"{stamp}-{self.count:05d}.eml"
        name.write_bytes(envelope.original_content or envelope.content)
        print(f"captured {name.name}: from {envelope.mail_from} to {', '.join(envelope.rcpt_tos)}",
              flush=True)
        return "250 2.0.0 Captured"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    folder = pathlib.Path(args.folder)
    folder.mkdir(parents=True, exist_ok=True)

    controller = Controller(Capture(folder), hostname="127.0.0.1", port=args.port or 0)
    if not args.port:
        # aiosmtpd needs a concrete port: take a free one from the kernel.
        import socket
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            controller.port = s.getsockname()[1]
    controller.start()
    print(controller.port, flush=True)
    try:
        asyncio.run(asyncio.Event().wait())
    except KeyboardInterrupt:
        pass
    finally:
        controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
