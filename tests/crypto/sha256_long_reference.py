#!/usr/bin/env python3
"""The engine's SHA-256 form of a long message, computed independently.

For messages of 512 MiB and more the engine's final length field holds the bit
length modulo 2^32 (upper four bytes zero). This computes that form with the
system's libcrypto: its context keeps the 64-bit bit count as two 32-bit
words (Nl, Nh); zeroing Nh before the final step leaves exactly that field.
Also prints the FIPS 180-4 digest of the same message.

The message is the 1 MiB pattern byte[i] = (i * 131 + (i >> 8)) & 0xFF
repeated, cut to LENGTH bytes.
Usage: sha256_long_reference.py LENGTH
"""
import ctypes
import ctypes.util
import hashlib
import sys

CHUNK = 1 << 20


def main():
    length = int(sys.argv[1])
    chunk = bytes(((i * 131) + (i >> 8)) & 0xFF for i in range(CHUNK))
    crypto = ctypes.CDLL(ctypes.util.find_library("crypto") or "libcrypto.so.3")
    context = ctypes.create_string_buffer(256)  # SHA256_CTX is 112 bytes
    digest = ctypes.create_string_buffer(32)
    fips = hashlib.sha256()
    assert crypto.SHA256_Init(context) == 1
    left = length
    while left > 0:
        piece = chunk[: min(left, CHUNK)]
        assert crypto.SHA256_Update(context, piece, ctypes.c_size_t(len(piece))) == 1
        fips.update(piece)
        left -= len(piece)
    # h[8] (32 bytes), then Nl and Nh: the low and high words of the bit count.
    words = (ctypes.c_uint32 * 10).from_buffer(context)
    assert words[8] == (length * 8) & 0xFFFFFFFF
    words[9] = 0
    assert crypto.SHA256_Final(digest, context) == 1
    print(digest.raw.hex(), fips.hexdigest())


if __name__ == "__main__":
    main()
