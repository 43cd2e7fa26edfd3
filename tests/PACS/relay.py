"""A TCP relay: listens on 127.0.0.1:<listen> and forwards each connection to
127.0.0.1:<target> from the source address <source> (another loopback
address), so that the target sees a peer it does not know. Prints "ready";
ends by itself after 60 s."""
import socket
import sys
import threading
import time


def pump(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def main():
    listen, target, source = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", listen))
    server.listen(4)
    server.settimeout(60)
    print("ready", flush=True)
    end = time.time() + 60
    while time.time() < end:
        try:
            client, _ = server.accept()
        except socket.timeout:
            break
        upstream = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        upstream.bind((source, 0))
        upstream.connect(("127.0.0.1", target))
        threading.Thread(target=pump, args=(client, upstream), daemon=True).start()
        threading.Thread(target=pump, args=(upstream, client), daemon=True).start()


if __name__ == "__main__":
    main()
