#!/usr/bin/python3
"""Reads a cached login file by its published field table and prints the
fields as one JSON object (an independent reader for the engine's writer)."""
import json
import struct
import sys

data = open(sys.argv[1], "rb").read()
at = 0


def take(n):
    global at
    if at + n > len(data):
        raise SystemExit("short file")
    chunk = data[at:at + n]
    at += n
    return chunk


def text():
    (n,) = struct.unpack("<i", take(4))
    return take(n).decode("utf-8")


aws = ["awsTokenID", "awsTokenSecret", "awsTokenExpiration", "awsSessionToken", "awsRoleID"]
out = {"version": struct.unpack("<i", take(4))[0]}
for name in ["email", "userToken", "userTokenExpiration"]:
    out[name] = text()
for group in ["ec2_ssm_creds", "dydb_s3_creds"]:
    out[group] = {name: text() for name in aws}
for name in ["firstName", "lastName", "role", "adminID"]:
    out[name] = text()
out["rememberMe"] = take(1) != b"\0"
out["trailing"] = len(data) - at
print(json.dumps(out, sort_keys=True))
