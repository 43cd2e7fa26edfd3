#!/usr/bin/python3
"""Proves the fake S3 endpoint with boto3: reads every object below a prefix
and compares it with the file it was served from.

usage: s3_boto3_check.py <port> <folder> <bucket> <prefix> <access-key> <secret-key>
Prints the number of objects compared; exits 1 on any difference.
"""
import os
import sys

import boto3
from botocore.config import Config

port, folder, bucket, prefix, access_key, secret_key = sys.argv[1:7]
client = boto3.client("s3", endpoint_url="http://127.0.0.1:" + port, region_name="eu-west-2",
                      aws_access_key_id=access_key, aws_secret_access_key=secret_key,
                      config=Config(s3={"addressing_style": "path"}, retries={"max_attempts": 1}))
root = os.path.join(folder, bucket, prefix)
count = 0
for base, _, files in os.walk(root):
    for name in files:
        path = os.path.join(base, name)
        key = os.path.relpath(path, os.path.join(folder, bucket)).replace(os.sep, "/")
        body = client.get_object(Bucket=bucket, Key=key)["Body"].read()
        with open(path, "rb") as f:
            if f.read() != body:
                print("differs:", key)
                sys.exit(1)
        head = client.head_object(Bucket=bucket, Key=key)
        if head["ContentLength"] != len(body):
            print("head length differs:", key)
            sys.exit(1)
        count += 1
print(count)
