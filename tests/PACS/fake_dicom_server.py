"""A misbehaving DICOM peer on 127.0.0.1 for the client's failure tests.

usage: fake_dicom_server.py <port> silent|abort-move

silent      accepts connections and reads, never answering anything.
abort-move  accepts the association (every presentation context with explicit
            VR little endian), waits for the first request and aborts.
Prints "ready" once listening; ends by itself after 60 s.
"""
import socket
import struct
import sys
import threading
import time

EXPLICIT_LE = b"1.2.840.10008.1.2.1"


def item(kind, body):
    return struct.pack(">BBH", kind, 0, len(body)) + body


def read_pdu(conn):
    header = b""
    while len(header) < 6:
        chunk = conn.recv(6 - len(header))
        if not chunk:
            return None, None
        header += chunk
    kind, _, length = struct.unpack(">BBI", header)
    body = b""
    while len(body) < length:
        chunk = conn.recv(length - len(body))
        if not chunk:
            return None, None
        body += chunk
    return kind, body


def accept_association(conn, request):
    called, calling = request[4:20], request[20:36]
    contexts = []
    offset = 68
    while offset + 4 <= len(request):
        kind, _, length = struct.unpack(">BBH", request[offset:offset + 4])
        if kind == 0x20:
            contexts.append(request[offset + 4])
        offset += 4 + length
    body = struct.pack(">HH", 1, 0) + called + calling + b"\0" * 32
    body += item(0x10, b"1.2.840.10008.3.1.1.1")
    for context in contexts:
        body += item(0x21, bytes([context, 0, 0, 0]) + item(0x40, EXPLICIT_LE))
    body += item(0x50, item(0x51, struct.pack(">I", 16384)))
    conn.sendall(struct.pack(">BBI", 0x02, 0, len(body)) + body)


def serve(conn, mode):
    with conn:
        if mode == "silent":
            while conn.recv(65536):
                pass
            return
        kind, body = read_pdu(conn)
        if kind != 0x01:
            return
        accept_association(conn, body)
        read_pdu(conn)  # the first P-DATA of the request
        conn.sendall(struct.pack(">BBIBBBB", 0x07, 0, 4, 0, 0, 2, 0))
        time.sleep(0.5)


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    server.settimeout(60)
    print("ready", flush=True)
    end = time.time() + 60
    while time.time() < end:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            break
        threading.Thread(target=serve, args=(conn, mode), daemon=True).start()


if __name__ == "__main__":
    main()
