#!/usr/bin/env python3
"""Socket peer for the transport tests, on 127.0.0.1 only, bounded in time.

udp-send PORT SIZE...      sends one datagram per SIZE (byte i = (i*7 + SIZE) % 251)
udp-echo SECONDS           prints its port, answers the first datagram with the
                           same bytes, prints "got N"
udp-sink SECONDS COUNT     prints its port, answers each of COUNT datagrams with a
                           keep-alive datagram of its own (sequence 500 + i, ack =
                           the sequence it got), prints "done"
tcp-server SECONDS [HEX...] prints its port; for every connection prints
                           "accept PEERPORT", sends each HEX chunk 40 ms apart,
                           reads to the end and prints "data PEERPORT HEX".
                           Ends once every connection ended, or after SECONDS.
"""
import socket
import sys
import threading
import time


def pattern(size):
    return bytes((i * 7 + size) % 251 for i in range(size))


def udp_send(port, sizes):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for size in sizes:
        s.sendto(pattern(size), ("127.0.0.1", port))
        time.sleep(0.02)


def udp_echo(seconds):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(seconds)
    print(s.getsockname()[1], flush=True)
    data, peer = s.recvfrom(65536)
    s.sendto(data, peer)
    print("got", len(data), flush=True)


def udp_sink(seconds, count):
    import struct
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(seconds)
    print(s.getsockname()[1], flush=True)
    for i in range(count):
        data, peer = s.recvfrom(65536)
        got = struct.unpack_from("<I", data, 4)[0] if len(data) >= 8 else 0
        # magic, then sequence, ack, ackBitfield, type, retries, time,
        # clientSlots, groupID, groupSize
        reply = b"vl01" + struct.pack("<IIIBBQIHH", 500 + i, got, 0, 100, 0, 0, 1 << i, 0, 1)
        s.sendto(reply, peer)
    print("done", flush=True)


def tcp_server(seconds, chunks):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.05)
    print(listener.getsockname()[1], flush=True)
    end = time.time() + seconds
    lock = threading.Lock()
    threads = []

    def serve(conn, peer):
        conn.settimeout(0.05)
        for chunk in chunks:
            conn.sendall(bytes.fromhex(chunk))
            time.sleep(0.04)
        got = bytearray()
        while time.time() < end:
            try:
                part = conn.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not part:
                break
            got += part
        conn.close()
        with lock:
            print("data", peer[1], got.hex() or "-", flush=True)

    while time.time() < end:
        try:
            conn, peer = listener.accept()
        except socket.timeout:
            if threads and not any(t.is_alive() for t in threads):
                break
            continue
        with lock:
            print("accept", peer[1], flush=True)
        t = threading.Thread(target=serve, args=(conn, peer))
        t.start()
        threads.append(t)
    for t in threads:
        t.join()


def main():
    mode = sys.argv[1]
    if mode == "udp-send":
        udp_send(int(sys.argv[2]), [int(a) for a in sys.argv[3:]])
    elif mode == "udp-echo":
        udp_echo(float(sys.argv[2]))
    elif mode == "udp-sink":
        udp_sink(float(sys.argv[2]), int(sys.argv[3]))
    elif mode == "tcp-server":
        tcp_server(float(sys.argv[2]), sys.argv[3:])


if __name__ == "__main__":
    main()
