#!/usr/bin/env python3
"""Reference Ed25519 and X25519 results for the engine's Ed25519 tests.

Reads lines "seed_a message seed_b" (hex; the message may be "-" for empty)
and prints per line, space-separated, hex:
  public key of seed_a, signature of the message under seed_a,
  "1"/"0": whether the same signature with S + L verifies,
  X25519 of (seed_a's clamped scalar, seed_b's Ed25519 public key mapped to
  the Montgomery curve).
Usage: ed25519_reference.py INPUT OUTPUT
"""
import hashlib
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey

P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
RAW = serialization.Encoding.Raw


def public_key(seed):
    key = Ed25519PrivateKey.from_private_bytes(seed)
    return key, key.public_key().public_bytes(RAW, serialization.PublicFormat.Raw)


def montgomery_u(edwards_public):
    y = int.from_bytes(edwards_public, "little") & ((1 << 255) - 1)
    return ((1 + y) * pow((1 - y) % P, P - 2, P) % P).to_bytes(32, "little")


def main():
    lines_out = []
    with open(sys.argv[1]) as source:
        for line in source:
            seed_a, message, seed_b = line.split()
            seed_a, seed_b = bytes.fromhex(seed_a), bytes.fromhex(seed_b)
            message = b"" if message == "-" else bytes.fromhex(message)
            key_a, public_a = public_key(seed_a)
            _, public_b = public_key(seed_b)
            signature = key_a.sign(message)
            s_plus_l = int.from_bytes(signature[32:], "little") + L
            stretched = signature[:32] + s_plus_l.to_bytes(32, "little")
            try:
                key_a.public_key().verify(stretched, message)
                stretched_ok = "1"
            except InvalidSignature:
                stretched_ok = "0"
            scalar = hashlib.sha512(seed_a).digest()[:32]
            shared = X25519PrivateKey.from_private_bytes(scalar).exchange(
                X25519PublicKey.from_public_bytes(montgomery_u(public_b)))
            lines_out.append(" ".join([public_a.hex(), signature.hex(), stretched_ok, shared.hex()]))
    with open(sys.argv[2], "w") as target:
        target.write("\n".join(lines_out) + "\n")


if __name__ == "__main__":
    main()
