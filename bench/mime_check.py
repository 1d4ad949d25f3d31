#!/usr/bin/python3
"""mime_check.py - checks what a tool extracted from the MIME corpus.

    mime_check.py MANIFEST OUTDIR [--class CLASS]

MANIFEST is the corpus's manifest.json (mime_corpus.py); OUTDIR holds what
the tool wrote, in any layout and under any names.  Every attachment of the
corpus's messages (only those of class CLASS when given) must be among the
files below OUTDIR with its exact content (for a text part, its content
with CR LF or with LF line ends, and with one line end more at its
end), once for each time the corpus holds it:
contents are compared by SHA-256, so names, folders and extra files (the
letters, descriptions) do not matter.  Prints "FOUND of EXPECTED
attachments, FILES files, BYTES bytes" and exits 0 when all were found;
otherwise 1 with the first missing attachments named.
"""
import collections
import hashlib
import json
import os
import sys

args = sys.argv[1:]
if len(args) not in (2, 4) or (len(args) == 4 and args[2] != "--class"):
    sys.exit("usage: mime_check.py MANIFEST OUTDIR [--class CLASS]")
manifest = json.load(open(args[0]))
wanted = args[3] if len(args) == 4 else None

have = collections.Counter()
files = size = 0
for folder, _, names in os.walk(args[1]):
    for name in names:
        digest = hashlib.sha256()
        with open(os.path.join(folder, name), "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                digest.update(block)
                size += len(block)
        have[digest.hexdigest()] += 1
        files += 1

expected = found = 0
missing = []
for message in manifest["messages"]:
    if wanted is not None and message["class"] != wanted:
        continue
    for part in message["attachments"]:
        expected += 1
        for digest in [part["sha256"]] + part.get("sha256_text", []):
            if have[digest] > 0:
                have[digest] -= 1
                found += 1
                break
        else:
            missing.append("%s: %s (%s, %d bytes)" % (message["file"], part["name"], part["type"], part["size"]))
print("%d of %d attachments, %d files, %d bytes" % (found, expected, files, size))
if missing:
    print("missing: " + "; ".join(missing[:6]) + (" and %d more" % (len(missing) - 6) if len(missing) > 6 else ""))
    sys.exit(1)
