#!/usr/bin/python3
"""maildir_check.py - checks a Maildir that a peer delivered the bench's messages into.

    maildir_check.py SOURCE OUTPUT COUNT

SOURCE is the server's Maildir as fetch_messages.py wrote it, OUTPUT the
Maildir the tool delivered into (its new/ and cur/ folders are read; index
files are not messages).  Each of the COUNT messages must be there exactly
once (found by its Message-ID <fetch.I@example.net>) and end with the
source message whole, from its second line on: a tool may put its own
lines in front (Received, Delivered-To, its own Return-Path instead of the
first line).  Line ends may be LF or CR LF.  Prints "COUNT complete" and
exits 0, else says what is wrong and exits 1.
"""
import os
import re
import sys

if len(sys.argv) != 4:
    sys.exit("usage: maildir_check.py SOURCE OUTPUT COUNT")
source, output, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
ident = re.compile(rb"^Message-ID: <fetch\.(\d+)@example\.net>\r?$", re.M | re.I)
originals = {}
for name in os.listdir(os.path.join(source, "new")) + os.listdir(os.path.join(source, "cur")):
    m = re.match(r"(\d+)\.M(\d+)P1\.bench", name)
    if m:
        sub = "new" if os.path.exists(os.path.join(source, "new", name)) else "cur"
        originals[int(m.group(2))] = os.path.join(source, sub, name)
seen, faults = {}, []
for sub in ("new", "cur"):
    folder = os.path.join(output, sub)
    if not os.path.isdir(folder):
        continue
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read().replace(b"\r\n", b"\n")
        m = ident.search(data)
        if m is None:
            faults.append("%s has no message number" % name)
            continue
        number = int(m.group(1))
        seen[number] = seen.get(number, 0) + 1
        if number not in originals:
            continue
        with open(originals[number], "rb") as f:
            original = f.read().replace(b"\r\n", b"\n")
        if not data.endswith(original[original.index(b"\n") + 1:]):
            faults.append("message %d differs from the server's" % number)
missing = [i for i in range(1, count + 1) if i not in seen]
doubled = [i for i, n in seen.items() if n > 1]
foreign = [i for i in seen if not 1 <= i <= count]
if missing: faults.append("%d missing (%s)" % (len(missing), " ".join(map(str, missing[:10]))))
if doubled: faults.append("%d doubled (%s)" % (len(doubled), " ".join(map(str, doubled[:10]))))
if foreign: faults.append("unknown numbers %s" % " ".join(map(str, foreign[:10])))
print("%d complete" % sum(1 for i in seen if 1 <= i <= count and seen[i] == 1))
if faults:
    print("; ".join(faults[:8]))
    sys.exit(1)
