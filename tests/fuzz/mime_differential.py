#!/usr/bin/python3
"""Random MIME messages written by Python's email package, for the
differential test of the body walker (tests/mime/mime_differential_slow_test.cpp;
tests/fuzz/mime_differential.sh runs it over thousands).

usage: mime_differential.py FOLDER SEED COUNT
Writes FOLDER/mNNNNN.eml: trees of multipart/mixed, alternative and related
parts nested up to four levels, leaves of text (short and long lines, some
far longer than any line buffer) and binary data in base64,
quoted-printable, 7bit and 8bit, with and without file names, CR LF line
ends as a POP3 retrieval stores them.  A quarter of the messages is cut off
at a random byte (and ended with CR LF, as the retrieval ends every line);
some lose their closing delimiter or have it mistyped.  What a stored copy
must hold is Python's own parse of the written bytes
(tests/mime/leaf_oracle.py).
Run with Debian's /usr/bin/python3.
"""
import os
import random
import sys
from email import policy
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
import base64
import quopri

WORDS = ["faktura", "Novak", "2026-01-05", "castka", "1234,50", "Praha", "objednavka", "=", "x", "--", "a.b"]


def text_body(rng):
    lines = []
    for _ in range(rng.randint(0, 12)):
        kind = rng.random()
        if kind < 0.08:
            n = rng.randint(8000, 12500)  # longer than a line buffer
        elif kind < 0.2:
            n = rng.randint(77, 1000)
        else:
            n = rng.randint(0, 76)
        sep = rng.choice([" ", ";", ","])
        line = ""
        while len(line) < n:
            line += rng.choice(WORDS) + sep
        lines.append(line[:n].rstrip(" "))
    return "\n".join(lines) + ("\n" if rng.random() < 0.8 else "")


def binary(rng):
    size = rng.choice([0, 1, 2, 3, 57, rng.randint(1, 3000), rng.randint(3000, 30000)])
    return bytes(rng.getrandbits(8) for _ in range(size))


def leaf(rng, number):
    kind = rng.random()
    name = "file%d.%s" % (number, rng.choice(["bin", "jpg", "pdf", "csv", "txt"])) if rng.random() < 0.7 else None
    if kind < 0.45:
        subtype = "plain" if rng.random() < 0.8 else rng.choice(["html", "csv"])
        body = text_body(rng)
        part = MIMEText(body, subtype, "us-ascii")
        cte = rng.choice(["7bit", "7bit", "quoted-printable", "base64"])
        del part["Content-Transfer-Encoding"]
        raw = body.encode("ascii")
        if cte == "base64":
            part.set_payload(base64.encodebytes(raw).decode())
        elif cte == "quoted-printable":
            part.set_payload(quopri.encodestring(raw).decode())
        part["Content-Transfer-Encoding"] = cte
    else:
        maintype, subtype = rng.choice([("application", "octet-stream"), ("image", "jpeg"),
                                        ("image", "png"), ("application", "pdf")])
        part = MIMEBase(maintype, subtype)
        data = binary(rng)
        if rng.random() < 0.85:
            encoded = base64.encodebytes(data).decode()
            if rng.random() < 0.1:
                encoded = base64.b64encode(data).decode() + "\n"  # no line breaks
            part.set_payload(encoded)
            part["Content-Transfer-Encoding"] = "base64"
        else:
            # Blanks quoted everywhere: quopri leaves a tab before a line end
            # bare, which RFC 2045 decoders drop.
            part.set_payload(quopri.encodestring(data, quotetabs=True).decode("latin-1"))
            part["Content-Transfer-Encoding"] = "quoted-printable"
    if name:
        part.add_header("Content-Disposition", "attachment", filename=name)
    return part


def tree(rng, depth, counter):
    if depth >= 4 or (depth > 0 and rng.random() < 0.55):
        counter[0] += 1
        return leaf(rng, counter[0])
    m = MIMEMultipart(rng.choice(["mixed", "mixed", "alternative", "related"]),
                      boundary="=_b%d_%d" % (depth, rng.getrandbits(24)))
    for _ in range(rng.randint(1, 4)):
        m.attach(tree(rng, depth + 1, counter))
    return m


def message(rng):
    msg = tree(rng, 0 if rng.random() < 0.9 else 4, [0])
    msg["From"] = "Jan Novak <jan@example.cz>"
    msg["To"] = "petr@example.cz"
    msg["Subject"] = "differential"
    if "MIME-Version" not in msg:
        msg["MIME-Version"] = "1.0"
    data = msg.as_bytes(policy=policy.compat32.clone(linesep="\r\n"))
    data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    if not data.endswith(b"\r\n"):
        data += b"\r\n"  # the retrieval ends every line
    r = rng.random()
    if r < 0.25:
        head = data.find(b"\r\n\r\n") + 4
        data = data[:rng.randint(head, len(data))]
        if not data.endswith(b"\r\n"):
            data += b"\r\n"
    elif r < 0.32:
        last = data.rfind(b"--\r\n")
        if last > 0:
            data = data[:last] + (b"-\r\n" if rng.random() < 0.5 else b"\r\n")  # mistyped or opening
    return data


def main():
    folder, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    for i in range(count):
        rng = random.Random(seed * 1000003 + i)
        with open(os.path.join(folder, "m%05d.eml" % i), "wb") as f:
            f.write(message(rng))


if __name__ == "__main__":
    main()
