#!/usr/bin/python3
"""fetch_messages.py - the mailboxes of the fetch-and-deliver benchmark.

    fetch_messages.py MAILDIR COUNT SIZE MANIFEST

Writes COUNT messages of exactly SIZE octets (CR LF line ends counted, as a
POP3 server lists them) into the Maildir MAILDIR (its new/ folder, LF line
ends as Dovecot keeps them), from a fixed seed, and MANIFEST in the form
mime_check.py reads (class "fetch").  Message I has the subject "Fetch
message I", the Message-ID <fetch.I@example.net> and, as its last line, the
unique end line "bench-end I" (after the closing boundary).  Every other
message is a plain letter; the others carry a base64 attachment of random
bytes (about 40 % of SIZE for small sizes, 75 % from 100 KB up), whose
SHA-256 the manifest records.
"""
import base64
import hashlib
import json
import os
import random
import sys

if len(sys.argv) != 5:
    sys.exit("usage: fetch_messages.py MAILDIR COUNT SIZE MANIFEST")
folder, count, size, manifest_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rnd = random.Random(2026 + size)
words = ("the post office message delivered mailbox archive of and to a in is that for it with "
         "as was on invoice report meeting please find enclosed yesterday Brno Praha").split()


def octets(lines):
    return sum(len(l) + 2 for l in lines)


def filler(room):
    """Plain lines of exactly room octets with CR LF (room is 0 or at least 2)."""
    out = []
    while room > 0:
        line = []
        while len(" ".join(line)) < 66:
            line.append(rnd.choice(words))
        text = " ".join(line)
        if len(text) + 2 >= room:
            text = text[:room - 2]
        elif room - (len(text) + 2) == 1:
            text = text[:-1]
        text = text.rstrip(" ") + "x" * (len(text) - len(text.rstrip(" ")))
        out.append(text)
        room -= len(text) + 2
    return out


messages = []
for i in range(1, count + 1):
    head = ["Return-Path: <sender%d@example.net>" % i, "From: Sender %d <sender%d@example.net>" % (i, i),
            "To: jan.novak@example.org", "Subject: Fetch message %d" % i,
            "Date: Tue, 22 Dec 2026 09:%02d:%02d +0100" % (i // 60 % 60, i % 60),
            "Message-ID: <fetch.%d@example.net>" % i, "MIME-Version: 1.0"]
    end = ["bench-end %d" % i]
    attachments = []
    if i % 2 == 1:
        lines = head + ["Content-Type: text/plain; charset=us-ascii", ""]
        lines += filler(size - octets(lines) - octets(end)) + end
    else:
        share = 0.75 if size >= 100000 else 0.4
        blob = rnd.randbytes(int(size * share * 3 / 4 / 1.03) // 57 * 57)
        b64 = base64.encodebytes(blob).decode().splitlines()
        attachments.append({"name": "data%d.bin" % i, "size": len(blob), "type": "application/octet-stream",
                            "sha256": hashlib.sha256(blob).hexdigest()})
        lines = head + ['Content-Type: multipart/mixed; boundary="b%d"' % i, "", "--b%d" % i,
                        "Content-Type: text/plain; charset=us-ascii", ""]
        tail = ["--b%d" % i, 'Content-Type: application/octet-stream; name="data%d.bin"' % i,
                "Content-Transfer-Encoding: base64",
                'Content-Disposition: attachment; filename="data%d.bin"' % i, ""] + b64 + ["--b%d--" % i] + end
        room = size - octets(lines) - octets(tail)
        if room < 2:
            sys.exit("fetch_messages.py: %d octets are too few for message %d" % (size, i))
        lines += filler(room) + tail
    assert octets(lines) == size, (i, octets(lines))
    name = "%d.M%dP1.bench" % (1000000000 + i, i)
    with open(os.path.join(folder, "tmp", name), "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    os.rename(os.path.join(folder, "tmp", name), os.path.join(folder, "new", name))
    messages.append({"file": name, "octets": size, "class": "fetch", "message_id": "fetch.%d@example.net" % i,
                     "attachments": attachments})
with open(manifest_path, "w") as f:
    json.dump({"count": count, "octets": count * size, "messages": messages}, f)
