#!/usr/bin/python3
"""Independent oracle for the mime tests: Python's email package.

usage: email_oracle.py COMMAND INPUT_FILE
  header      INPUT is a header value; prints one line per decoded chunk:
              "<charset or -> <hex bytes>" (email.header.decode_header)
  base64      INPUT is a base64 body; prints the hex of the decoded payload
  qp          INPUT is a quoted-printable body; prints the hex of the payload
Run with Debian's /usr/bin/python3.
"""
import sys
from email import message_from_bytes
from email.header import decode_header


def payload(encoding, body):
    head = b"MIME-Version: 1.0\nContent-Type: application/octet-stream\n"
    head += b"Content-Transfer-Encoding: " + encoding + b"\n\n"
    return message_from_bytes(head + body).get_payload(decode=True)


def main():
    command, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    if command == "header":
        for chunk, charset in decode_header(data.decode("ascii")):
            if isinstance(chunk, str):
                chunk = chunk.encode("latin-1")
            print(charset or "-", chunk.hex())
    elif command == "base64":
        print(payload(b"base64", data).hex())
    elif command == "qp":
        print(payload(b"quoted-printable", data).hex())
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
