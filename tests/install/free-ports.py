#!/usr/bin/env python3
# Prints two ports that are free for both UDP and TCP: a name port and a session port for a
# script's own workstations.
import socket

held = []


def free():
    while True:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("", 0))
        tcp = socket.socket()
        try:
            tcp.bind(("", udp.getsockname()[1]))
        except OSError:
            continue
        held.extend([udp, tcp])  # so that the second port differs from the first
        return udp.getsockname()[1]


ports = free(), free()
# Closed before the reader hears of them, so that whatever it starts next can bind them.
for s in held:
    s.close()
print(*ports, flush=True)
