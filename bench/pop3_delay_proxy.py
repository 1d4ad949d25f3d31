#!/usr/bin/python3
# pop3_delay_proxy.py - a TCP relay on 127.0.0.1 that gives a loopback link
# the round-trip time of a real one: every piece of data, in each direction,
# is passed on DELAY milliseconds after it arrived, in its order, without
# holding up the data behind it (the link keeps its full bandwidth; only the
# latency changes).
#
#   pop3_delay_proxy.py LISTEN_PORT TARGET_PORT DELAY_MS [READY_FILE]
#
# LISTEN_PORT 0 takes a free port; the port in use is written to READY_FILE
# (or printed) once the relay accepts connections.  Each accepted
# connection gets its own connection to 127.0.0.1:TARGET_PORT.  A close on
# one side is passed on, delayed like the data, as a half-close.  Runs until
# killed.
import asyncio
import os
import socket
import sys


async def relay(reader, writer, delay):
    """Copies reader to writer, each piece delay seconds after it came."""
    loop = asyncio.get_running_loop()
    pieces = asyncio.Queue()

    async def take():
        while True:
            data = await reader.read(65536)
            await pieces.put((loop.time() + delay, data))
            if not data:
                return

    async def give():
        while True:
            due, data = await pieces.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    try:
        await asyncio.gather(take(), give())
    except (ConnectionError, OSError):
        pass


async def main():
    listen_port, target_port = int(sys.argv[1]), int(sys.argv[2])
    delay = int(sys.argv[3]) / 1000.0
    ready = sys.argv[4] if len(sys.argv) > 4 else None

    async def accepted(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        for w in (client_writer, server_writer):
            sock = w.get_extra_info("socket")
            if sock is not None:
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        await asyncio.gather(relay(client_reader, server_writer, delay),
                             relay(server_reader, client_writer, delay))
        for w in (client_writer, server_writer):
            w.close()

    server = await asyncio.start_server(accepted, "127.0.0.1", listen_port)
    port = server.sockets[0].getsockname()[1]
    if ready:
        with open(ready + ".tmp", "w") as f:
            f.write("%d\n" % port)
        os.rename(ready + ".tmp", ready)
    else:
        print(port, flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
