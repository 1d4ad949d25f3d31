#!/usr/bin/python3
"""Independent reader of composed messages: Python's email package.

usage: composer_oracle.py MESSAGE_FILE
Prints one line per finding, every text as hex of its UTF-8 (or raw) bytes:
  header NAME HEX         a header's value with RFC 2047 words decoded
  address NAME HEXNAME ADDR   each address of From, Reply-To, To, cc, Bcc
  part DEPTH TYPE CHARSET HEXFILENAME HEXPAYLOAD   every part, depth first
                          (payload transfer-decoded; "-" for containers and
                          absent values)
  pheader NAME HEX        a header of the part printed just before
  uu HEXNAME HEXDATA      every begin/end block of a non-MIME body
  defect DEPTH NAME       every defect the parser noted
Run with Debian's /usr/bin/python3.
"""
import binascii
import sys
from email import message_from_bytes
from email.header import decode_header, make_header
from email.utils import getaddresses

ADDRESS_HEADERS = ("from", "reply-to", "to", "cc", "bcc", "return-receipt-to")


def hx(data):
    if data is None:
        return "-"
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    return data.hex() if data else "-"


def decoded(value):
    return str(make_header(decode_header(value)))


def walk(part, depth):
    for defect in part.defects:
        print("defect", depth, type(defect).__name__)
    charset = part.get_content_charset() or "-"
    filename = part.get_filename()
    if part.is_multipart():
        print("part", depth, part.get_content_type(), charset, hx(filename), "-")
    else:
        payload = part.get_payload(decode=True)
        print("part", depth, part.get_content_type(), charset, hx(filename), hx(payload))
    if depth > 0:
        for name, value in part.items():
            print("pheader", name, hx(value))
    if part.is_multipart():
        for child in part.get_payload():
            walk(child, depth + 1)


def uu_blocks(body):
    lines = body.split(b"\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(b"begin 666 "):
            name = line[len(b"begin 666 "):]
            data = b""
            i += 1
            while i < len(lines) and lines[i] != b"end":
                if lines[i]:
                    data += binascii.a2b_uu(lines[i])
                i += 1
            print("uu", hx(name), hx(data))
        i += 1


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    msg = message_from_bytes(data)
    for name, value in msg.items():
        text = decoded(value)
        print("header", name, hx(text))
        if name.lower() in ADDRESS_HEADERS:
            for display, addr in getaddresses([text]):
                print("address", name, hx(display), addr or "-")
    walk(msg, 0)
    if not msg.is_multipart():
        uu_blocks(msg.get_payload(decode=True) or b"")


if __name__ == "__main__":
    main()
