#!/usr/bin/python3
"""Sends one launch link as another program would.

usage: launch_link_sender.py SOCKET TOPIC LINK [--repeat N]

LINK is taken as text; "@300" stands for a link of 300 "x" bytes. Writes the
topic, a zero byte and the link, ends its writing, and prints the one-byte
answer ("A" taken, "N" refused), "closed" when the receiver closed without
answering, or "unreachable" when it could not connect.
"""
import socket
import sys

path, topic, link = sys.argv[1], sys.argv[2], sys.argv[3]
if link.startswith("@"):
    link = "x" * int(link[1:])
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(60)
try:
    s.connect(path)
except OSError:
    print("unreachable")
    sys.exit(0)
try:
    s.sendall(topic.encode() + b"\0" + link.encode())
    s.shutdown(socket.SHUT_WR)
    answer = s.recv(1)
except OSError:
    answer = b""
print(answer.decode() if answer else "closed")
