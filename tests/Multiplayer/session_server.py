#!/usr/bin/env python3
"""A scripted session server on 127.0.0.1, written from the published wire
layout alone: it frames snapshots (whole, as deltas of its own encoder, and
in fragments), relays voice fragments and sends TCP frames, so that the
client's receive path is checked by code that shares nothing with it.

usage: session_server.py FOLDER SECONDS

FOLDER holds the world states the test made, each as NAME.rec (the world
record) and NAME.sec (the section table's stream form). The server prints
"ports UDP TCP" and then reads one command a line from standard input,
answering each with one line:

  hello                          waits for the client's first datagram: "client PORT"
  snapshot SEQ USER VERSION BASE NAME ORDER
                                 sends state NAME as snapshot VERSION, whole
                                 (BASE 0) or as a delta against the state it
                                 sent as BASE, cut into fragments sent in
                                 ORDER ("-": in turn; "2,0,1": those first,
                                 the rest in turn): "sent COUNT LAST FORMS"
                                 with LAST the sequence of the last datagram
                                 and FORMS the delta forms used ("op", "literal")
  unknown SEQ USER VERSION BASE OLD NAME
                                 a delta of NAME against OLD, claimed to be on
                                 version BASE: "sent COUNT LAST FORMS"
  voice SEQ USER PART LEVEL      one of three voice fragments: "sent 1 SEQ"
  ack SEQ                        the ack field of the first client datagram
                                 with a sequence above SEQ: "ack N"
  tcp ID OFFSET VALUE            TCP frames: a 3,000-byte image, state ID with
                                 an int32 VALUE for the record at OFFSET, a
                                 70,000-byte image; split inside a size field,
                                 three ways, and two frames in one chunk. The
                                 server's last state takes VALUE: "sent"
  dump NAME                      writes the server's last state (and the last
                                 image) as NAME.rec, NAME.sec, NAME.img: "dumped"

Every datagram acknowledges what the client sent. The server ends at the end
of its input or after SECONDS.
"""
import os
import socket
import struct
import sys
import threading
import time

MAGIC = b"vl01"
HEADER = struct.Struct("<IIIBBQIHH")  # the 30 bytes after the magic
SEND_BUFFER = 1400
WORLD_SNAPSHOT, STATE_UPDATE = 103, 104
VOICE, IMAGE = 400, 700
VOICE_BYTES = 2708


# ---- Binary delta, operation form (all numbers big-endian) ----

def _length_bytes(length):
    if length == 1:
        return 0
    for n, top in ((1, 0xFF), (2, 0xFFFF), (3, 0xFFFFFF)):
        if length <= top:
            return n
    return 4


def _op(out, op, length, data=b""):
    n = _length_bytes(length)
    out.append(op | (n << 2))
    if n:
        out += length.to_bytes(n, "big")
    out += data


def encode_delta(old, new):
    """A delta from old to new: equal runs as COPY, changed runs as SKIP and
    INSERT, found by trimming the common ends and walking the middle; the
    literal form when that is not shorter than the new content."""
    if not new:
        return b"\x0a", "literal"
    prefix = 0
    limit = min(len(old), len(new))
    while prefix < limit and old[prefix] == new[prefix]:
        prefix += 1
    suffix = 0
    while (suffix < limit - prefix and old[len(old) - 1 - suffix] == new[len(new) - 1 - suffix]):
        suffix += 1
    out = bytearray(b"\x0b")
    if prefix:
        _op(out, 1, prefix)
    old_mid = old[prefix:len(old) - suffix]
    new_mid = new[prefix:len(new) - suffix]
    if len(old_mid) == len(new_mid):
        # Same length: the changed spans in place, where equal gaps shorter
        # than 4 bytes cost more as a COPY than inside the INSERT.
        spans = []
        i = 0
        while i < len(new_mid):
            if old_mid[i] == new_mid[i]:
                i += 1
                continue
            start = i
            while i < len(new_mid) and old_mid[i] != new_mid[i]:
                i += 1
            if spans and start - spans[-1][1] < 4:
                spans[-1] = (spans[-1][0], i)
            else:
                spans.append((start, i))
        done = 0
        for start, stop in spans:
            if start > done:
                _op(out, 1, start - done)
            _op(out, 2, stop - start)
            _op(out, 3, stop - start, new_mid[start:stop])
            done = stop
        if len(new_mid) > done:
            _op(out, 1, len(new_mid) - done)
    else:
        if old_mid:
            _op(out, 2, len(old_mid))
        if new_mid:
            _op(out, 3, len(new_mid), new_mid)
    if suffix:
        _op(out, 1, suffix)
    if len(out) > len(new):
        return b"\x0a" + new, "literal"
    return bytes(out), "op"


# ---- Datagrams ----

class Server:
    def __init__(self, folder):
        self.folder = folder
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.client = None
        self.tcp = None
        self.lock = threading.Condition()
        self.heard = 0  # client datagrams so far
        self.client_seq = 0  # the highest client sequence heard
        self.client_seqs = []
        self.acks = {}  # client sequence -> its ack field
        self.sent = {}  # version -> (record, sections) as the client should hold it
        self.last = None
        self.image = b""
        threading.Thread(target=self.receive, daemon=True).start()
        threading.Thread(target=self.accept, daemon=True).start()

    def receive(self):
        while True:
            data, peer = self.udp.recvfrom(65536)
            if data[:4] != MAGIC or len(data) < 34:
                continue
            seq, ack = struct.unpack_from("<II", data, 4)
            with self.lock:
                self.client = peer
                self.heard += 1
                self.acks[seq] = ack
                if seq > self.client_seq:
                    self.client_seq = seq
                self.client_seqs = (self.client_seqs + [seq])[-33:]
                self.lock.notify_all()

    def accept(self):
        connection, _ = self.listener.accept()
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self.lock:
            self.tcp = connection
            self.lock.notify_all()
        while connection.recv(65536):  # the client's keep-alive frames
            pass

    def prefix(self, seq, kind, group_id=0, group_size=1):
        with self.lock:
            ack = self.client_seq
            bits = 0
            for s in self.client_seqs:
                d = (ack - s - 1) & 0xFFFFFFFF
                if d <= 31:
                    bits |= 1 << d
        return MAGIC + HEADER.pack(seq, ack, bits, kind, 0, int(time.time()), 1 << 5,
                                   group_id, group_size)

    def send(self, datagram):
        assert len(datagram) <= SEND_BUFFER
        self.udp.sendto(datagram, self.client)

    def state(self, name):
        with open(os.path.join(self.folder, name + ".rec"), "rb") as f:
            record = f.read()
        with open(os.path.join(self.folder, name + ".sec"), "rb") as f:
            sections = f.read()
        return record, sections

    def snapshot_body(self, base, record, sections):
        forms = []
        parts = b""
        for old, new in ((base[0], record), (base[1], sections)) if base else ((None, record),
                                                                              (None, sections)):
            if old is None:
                part = new
            else:
                part, form = encode_delta(old, new)
                forms.append(form)
            parts += struct.pack("<I", len(part)) + part
        return parts, forms

    def snapshot(self, seq, user, version, base_version, record, sections, order, base=None):
        if base is None and base_version:
            base = self.sent[base_version]
        parts, forms = self.snapshot_body(base, record, sections)
        head = struct.pack("<iI", user, version)
        body = struct.pack("<I", base_version) + parts
        # Every fragment: its own prefix and sequence, the user ID and the
        # version, then the next piece of the body.
        # The server starts a new fragment rather than split a length field.
        room = SEND_BUFFER - 34 - len(head)
        fields = (0, 4, 8 + struct.unpack_from("<I", body, 4)[0])
        pieces, at = [], 0
        while at < len(body) or not pieces:
            stop = min(at + room, len(body))
            for field in fields:
                if field < stop < field + 4:
                    stop = field
            pieces.append(body[at:stop])
            at = stop
        count = len(pieces)
        datagrams = [self.prefix(seq + i, WORLD_SNAPSHOT, i, count) + head + piece
                     for i, piece in enumerate(pieces)]
        first = [int(i) for i in order.split(",")] if order != "-" else []
        sequence = first + [i for i in range(count) if i not in first]
        for i in sequence:
            self.send(datagrams[i])
        return count, seq + sequence[-1], forms

    def voice(self, seq, user, part, level):
        samples = bytes((level + i) % 251 for i in range(VOICE_BYTES))
        payload = struct.pack("<di", 1.5, VOICE_BYTES) + samples
        # Three fragments, each after the prefix, the identifier and the user.
        room = SEND_BUFFER - 42
        piece = payload[part * room:(part + 1) * room]
        self.send(self.prefix(seq, STATE_UPDATE, part, 3) + struct.pack("<ii", VOICE, user) + piece)

    def wait_tcp(self):
        with self.lock:
            self.lock.wait_for(lambda: self.tcp is not None, timeout=10)
            return self.tcp

    def tcp_frames(self, state, offset, value):
        def frame(record):
            return struct.pack("<Q", 8 + len(record)) + record

        def image(name, size):
            data = bytes((i * 31 + size) % 251 for i in range(size))
            return data, frame(struct.pack("<ii", IMAGE, len(name)) + name.encode() +
                               struct.pack("<Q", size) + data)

        _, first = image("scan.png", 3000)
        skybox = frame(struct.pack("<ii", state, value))
        self.image, last = image("final.png", 70000)
        # The size field split, the first frame in three, two frames and the
        # start of a third in one chunk, then pieces of at most 32,768 bytes.
        chunks = [first[:3], first[3:1000], first[1000:] + skybox + last[:5]]
        rest = last[5:]
        chunks += [rest[i:i + 32768] for i in range(0, len(rest), 32768)]
        connection = self.wait_tcp()
        for chunk in chunks:
            connection.sendall(chunk)
            time.sleep(0.05)
        record, sections = self.last
        record = record[:offset] + struct.pack("<i", value) + record[offset + 4:]
        self.last = (record, sections)

    def ack(self, mark):
        with self.lock:
            self.lock.wait_for(lambda: any(s > mark for s in self.acks), timeout=10)
            later = [s for s in self.acks if s > mark]
            return self.acks[min(later)] if later else -1


def main():
    folder, seconds = sys.argv[1], float(sys.argv[2])
    server = Server(folder)
    threading.Timer(seconds, lambda: os._exit(2)).start()
    print("ports", server.udp.getsockname()[1], server.listener.getsockname()[1], flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        command, args = words[0], words[1:]
        if command == "hello":
            with server.lock:
                server.lock.wait_for(lambda: server.client is not None, timeout=10)
            print("client", server.client[1] if server.client else 0, flush=True)
        elif command == "snapshot":
            seq, user, version, base = (int(a) for a in args[:4])
            record, sections = server.state(args[4])
            count, last, forms = server.snapshot(seq, user, version, base, record, sections,
                                                 args[5])
            server.sent[version] = (record, sections)
            server.last = (record, sections)
            print("sent", count, last, " ".join(forms) or "-", flush=True)
        elif command == "unknown":
            seq, user, version, base = (int(a) for a in args[:4])
            old = server.state(args[4])
            record, sections = server.state(args[5])
            count, last, forms = server.snapshot(seq, user, version, base, record, sections,
                                                 "-", base=old)
            print("sent", count, last, " ".join(forms), flush=True)
        elif command == "voice":
            seq, user, part, level = (int(a) for a in args)
            server.voice(seq, user, part, level)
            print("sent 1", seq, flush=True)
        elif command == "ack":
            print("ack", server.ack(int(args[0])), flush=True)
        elif command == "tcp":
            server.tcp_frames(int(args[0]), int(args[1]), int(args[2]))
            print("sent", flush=True)
        elif command == "dump":
            base = os.path.join(folder, args[0])
            for suffix, data in ((".rec", server.last[0]), (".sec", server.last[1]),
                                 (".img", server.image)):
                with open(base + suffix, "wb") as f:
                    f.write(data)
            print("dumped", flush=True)
        else:
            print("unknown command", command, flush=True)
    os._exit(0)


if __name__ == "__main__":
    main()
