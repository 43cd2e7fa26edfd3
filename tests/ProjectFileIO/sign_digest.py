#!/usr/bin/env python3
"""Signs a 32-byte digest with Ed25519 for the signed-project tests.

Usage: sign_digest.py SEED_HEX DIGEST_HEX
Prints the public key and the signature of the digest, hex, space-separated.
"""
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

RAW = serialization.Encoding.Raw


def main():
    key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(sys.argv[1]))
    public = key.public_key().public_bytes(RAW, serialization.PublicFormat.Raw)
    print(public.hex(), key.sign(bytes.fromhex(sys.argv[2])).hex())


if __name__ == "__main__":
    main()
