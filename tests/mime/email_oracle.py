#!/usr/bin/python3
"""Independent oracle for the mime tests: Python's email package.

usage: email_oracle.py COMMAND INPUT_FILE
  header      INPUT is a header value; prints one line per decoded chunk:
              "<charset or -> <hex bytes>" (email.header.decode_header)
  header-store  the same, but chunks in UTF-8, ISO-8859-1 and US-ASCII are
              printed converted to code page 852 under the charset "store"
  store       INPUT is UTF-8 text; prints the hex of its code page 852 form
  corpus      INPUT names a folder; writes the test corpus of the body
              walker into it (see corpus.py)
  base64      INPUT is a base64 body; prints the hex of the decoded payload
  qp          INPUT is a quoted-printable body; prints the hex of the payload
Run with Debian's /usr/bin/python3.
"""
import sys
import unicodedata
from email import message_from_bytes
from email.header import decode_header

UNICODE_CHARSETS = ("utf-8", "utf8", "iso-8859-1", "iso_8859-1", "iso8859-1", "latin1", "us-ascii", "ascii")


def to_store(text):
    """Code page 852 bytes of a text: the character itself where the code
    page has it, else its letter without accents, else "?"."""
    out = bytearray()
    for ch in text:
        try:
            out += ch.encode("cp852")
            continue
        except UnicodeEncodeError:
            pass
        d = unicodedata.normalize("NFD", ch)
        if len(d) > 1 and ord(d[0]) < 128 and all(unicodedata.combining(x) for x in d[1:]):
            out += d[0].encode("ascii")
        else:
            out += b"?"
    return bytes(out)


def payload(encoding, body):
    head = b"MIME-Version: 1.0\nContent-Type: application/octet-stream\n"
    head += b"Content-Transfer-Encoding: " + encoding + b"\n\n"
    return message_from_bytes(head + body).get_payload(decode=True)


def main():
    command, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    if command in ("header", "header-store"):
        for chunk, charset in decode_header(data.decode("ascii")):
            if isinstance(chunk, str):
                chunk = chunk.encode("latin-1")
            if command == "header-store" and charset and charset.lower() in UNICODE_CHARSETS:
                codec = "utf-8" if charset.lower() in ("utf-8", "utf8") else "latin-1"
                print("store", to_store(chunk.decode(codec, errors="replace")).hex())
                continue
            print(charset or "-", chunk.hex())
    elif command == "base64":
        print(payload(b"base64", data).hex())
    elif command == "store":
        print(to_store(data.decode("utf-8")).hex())
    elif command == "corpus":
        import corpus
        corpus.write(data.decode().strip())
    elif command == "qp":
        print(payload(b"quoted-printable", data).hex())
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
