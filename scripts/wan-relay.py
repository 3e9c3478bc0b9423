#!/usr/bin/env python3
"""A far link on loopback: a TCP relay that delays and paces each connection.

    wan-relay.py LISTEN_PORT TARGET_PORT [--rtt-ms 40] [--rate-mib 2] [--stall-every-mib 0]
                 [--stall-ms 200] [--seed 1] [--log FILE]

Listens on 127.0.0.1:LISTEN_PORT and relays every connection to 127.0.0.1:TARGET_PORT. Each direction's
bytes arrive half the round trip after they were sent, and no connection carries more than the rate in
either direction. The relay holds at most one round trip of data at the rate in flight per direction (the
link's bandwidth-delay product), so that a sender feels the link's pace as back pressure, as on a real link.

A lossy link is modelled without kernel help: with --stall-every-mib, each connection stalls now and then
for --stall-ms (as a lost segment holds a TCP stream until its retransmission), on average once in that many
MiB per direction, at random points drawn from --seed.

The relay prints "ready" once it listens. With --log, it appends a line when a connection opens and one
with its figures when it closes.
"""

import argparse
import asyncio
import random
import time

CHUNK = 32 * 1024


class Pacer:
    """Delivery times of one direction: a byte sent at t leaves the link at t + one-way delay, and no
    sooner than the link's rate allows after the bytes before it."""

    def __init__(self, one_way, rate, stall_every, stall_seconds, rng):
        self.one_way = one_way
        self.rate = rate
        self.free_at = 0.0
        self.stall_every = stall_every
        self.stall_seconds = stall_seconds
        self.rng = rng
        self.until_stall = self.next_stall_distance()
        self.stalls = 0

    def next_stall_distance(self):
        if self.stall_every <= 0:
            return float("inf")
        return self.rng.expovariate(1.0 / self.stall_every)

    def due(self, arrived, size):
        start = max(arrived + self.one_way, self.free_at)
        self.until_stall -= size
        if self.until_stall <= 0:
            start += self.stall_seconds
            self.stalls += 1
            self.until_stall = self.next_stall_distance()
        self.free_at = start + size / self.rate
        return self.free_at


async def pump(reader, writer, pacer, limit_bytes, counter):
    queue = asyncio.Queue()
    in_flight = [0]
    room = asyncio.Event()
    room.set()
    loop = asyncio.get_running_loop()

    async def receive():
        try:
            while True:
                await room.wait()
                data = await reader.read(CHUNK)
                if not data:
                    break
                in_flight[0] += len(data)
                if in_flight[0] >= limit_bytes:
                    room.clear()
                queue.put_nowait((pacer.due(loop.time(), len(data)), data))
        except (ConnectionError, OSError):
            pass
        queue.put_nowait((None, None))

    async def deliver():
        try:
            while True:
                due, data = await queue.get()
                if data is None:
                    break
                delay = due - loop.time()
                if delay > 0:
                    await asyncio.sleep(delay)
                writer.write(data)
                counter[0] += len(data)
                in_flight[0] -= len(data)
                if in_flight[0] < limit_bytes:
                    room.set()
                await writer.drain()
            if writer.can_write_eof():
                writer.write_eof()
        except (ConnectionError, OSError):
            pass

    receiving = asyncio.ensure_future(receive())
    await deliver()
    receiving.cancel()


async def serve(options):
    one_way = options.rtt_ms / 2000.0
    rate = options.rate_mib * 1048576.0
    stall_every = options.stall_every_mib * 1048576.0
    stall_seconds = options.stall_ms / 1000.0
    # A round trip's worth at the rate, and never less than a few chunks.
    limit_bytes = max(3 * CHUNK, int(rate * options.rtt_ms / 1000.0))
    rng = random.Random(options.seed)
    counter_id = [0]

    async def on_client(client_reader, client_writer):
        counter_id[0] += 1
        number = counter_id[0]
        opened = time.monotonic()
        if options.log:
            with open(options.log, "a") as log:
                log.write(f"open {number}\n")
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", options.target_port)
        except OSError:
            client_writer.close()
            return
        up = Pacer(one_way, rate, stall_every, stall_seconds, random.Random(rng.random()))
        down = Pacer(one_way, rate, stall_every, stall_seconds, random.Random(rng.random()))
        sent, received = [0], [0]
        await asyncio.gather(
            pump(client_reader, server_writer, up, limit_bytes, sent),
            pump(server_reader, client_writer, down, limit_bytes, received),
        )
        for writer in (client_writer, server_writer):
            writer.close()
        if options.log:
            with open(options.log, "a") as log:
                log.write(
                    f"close {number}: {time.monotonic() - opened:.3f} s, up {sent[0]} B,"
                    f" down {received[0]} B, stalls {up.stalls + down.stalls}\n"
                )

    server = await asyncio.start_server(on_client, "127.0.0.1", options.listen_port, backlog=512)
    print("ready", flush=True)
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("listen_port", type=int)
    parser.add_argument("target_port", type=int)
    parser.add_argument("--rtt-ms", type=float, default=40.0)
    parser.add_argument("--rate-mib", type=float, default=2.0)
    parser.add_argument("--stall-every-mib", type=float, default=0.0)
    parser.add_argument("--stall-ms", type=float, default=200.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--log")
    options = parser.parse_args()
    try:
        asyncio.run(serve(options))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
