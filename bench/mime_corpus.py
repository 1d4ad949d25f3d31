#!/usr/bin/python3
"""mime_corpus.py - the mixed MIME corpus of the conversion benchmark.

    mime_corpus.py OUTDIR [--count N] [--seed S]

Writes N messages (default 1000) as OUTDIR/msg/NNNN.eml with CR LF line
ends, as a POP3 client stores them, built with Python's email package
(policy SMTP) from a fixed seed, so that every run gets the same bytes,
and OUTDIR/manifest.json describing them.

Kinds of message, in turn: a UTF-8 quoted-printable letter with a binary
attachment; text and HTML alternatives with a PDF-like attachment; an
ISO-8859-2 letter with an image and a quoted-printable text attachment; a
forwarded message (message/rfc822 with its own attachment); two attachments
with RFC 2231 (UTF-8) file names; an HTML letter with an inline image
(multipart/related) and an attachment.  Attachment sizes are log-uniform
from 1 KiB to 160 KiB; every 10th message (counting from 1) has only
attachments of exactly 1 KiB (class "1k"), and every 200th (from 100) one
attachment of exactly 5 MiB (class "5m"); the rest is class "mixed".
Binary contents are random bytes, text contents Czech-flavoured lines.

The manifest lists for every message its file, octets, class and its
attachments (every leaf part that is not the letter): name, size, media
type and the SHA-256 of the content as Python's get_payload(decode=True)
gives it after reading the written file back, plus for text parts the
SHA-256 of the variants a tool may store instead (LF line ends, a final
line end more).
"""
import email.policy
import hashlib
import json
import math
import os
import random
import sys
from email.message import EmailMessage
from email.parser import BytesParser

args = sys.argv[1:]
if not args or args[0].startswith("-"):
    sys.exit("usage: mime_corpus.py OUTDIR [--count N] [--seed S]")
out = args[0]
count, seed = 1000, 2026
i = 1
while i < len(args):
    if args[i] == "--count" and i + 1 < len(args):
        count = int(args[i + 1]); i += 2
    elif args[i] == "--seed" and i + 1 < len(args):
        seed = int(args[i + 1]); i += 2
    else:
        sys.exit("mime_corpus.py: unknown argument %s" % args[i])

# The generator draws MIME boundaries from the random module: seeding it
# makes the files the same on every run.
random.seed(seed)
rnd = random.Random(seed + 1)
KIB = 1024
words = ("pošta zpráva příloha doručena schránka archiv faktura porada prosím "
         "najdete včera Brno Praha the post office message delivered mailbox "
         "report meeting invoice please find enclosed žluťoučký kůň úpěl").split()


def text(n):
    lines, size = [], 0
    while size < n:
        line = " ".join(rnd.choice(words) for _ in range(rnd.randint(6, 11)))
        lines.append(line)
        size += len(line.encode()) + 1
    return "\n".join(lines) + "\n"


def log_size():
    return int(math.exp(rnd.uniform(math.log(KIB), math.log(160 * KIB))))


def blob(n):
    return rnd.randbytes(n)


def head(msg, n):
    msg["From"] = "Sender %d <sender%d@example.net>" % (n, n)
    msg["To"] = "Jan Novak <jan.novak@example.org>"
    msg["Subject"] = "Corpus message %d" % n
    msg["Date"] = "Tue, 22 Dec 2026 %02d:%02d:%02d +0100" % (8 + n // 3600 % 10, n // 60 % 60, n % 60)
    msg["Message-ID"] = "<corpus.%d@example.net>" % n
    return msg


def build(n):
    cls = "mixed"
    if n % 200 == 100:
        cls, sizes = "5m", [5 * KIB * KIB]
    elif n % 10 == 1:
        cls, sizes = "1k", [KIB] * (1 + n % 3)
    else:
        sizes = [log_size() for _ in range(1 if rnd.random() < 0.75 else 2)]
    kind = n % 6
    msg = head(EmailMessage(), n)
    letter = text(rnd.randint(300, 3000))
    if kind == 0:
        msg.set_content(letter, charset="utf-8", cte="quoted-printable")
        for k, s in enumerate(sizes):
            msg.add_attachment(blob(s), "application", "octet-stream", filename="data%d_%d.bin" % (n, k))
    elif kind == 1:
        msg.set_content(letter, charset="utf-8", cte="quoted-printable")
        msg.add_alternative("<html><body><p>%s</p></body></html>\n" % letter.replace("\n", "<br>\n"),
                            subtype="html", charset="utf-8", cte="quoted-printable")
        for k, s in enumerate(sizes):
            msg.add_attachment(blob(s), "application", "pdf", filename="report%d_%d.pdf" % (n, k))
    elif kind == 2:
        msg.set_content(letter, charset="iso-8859-2", cte="quoted-printable")
        msg.add_attachment(blob(sizes[0]), "image", "jpeg", filename="photo%d.jpg" % n)
        # A text attachment that quoted-printable carries (its own charset).
        msg.add_attachment(text(sizes[1] if len(sizes) > 1 else 2 * KIB) if cls != "1k"
                           else text(KIB)[:KIB].rsplit(" ", 1)[0] + "\n",
                           subtype="plain", charset="utf-8", cte="quoted-printable",
                           filename="notes%d.txt" % n)
    elif kind == 3:
        msg.set_content(letter, charset="utf-8", cte="8bit")
        inner = head(EmailMessage(), n + 100000)
        inner.set_content(text(500), charset="utf-8", cte="base64")
        for k, s in enumerate(sizes):
            inner.add_attachment(blob(s), "application", "zip", filename="inner%d_%d.zip" % (n, k))
        msg.add_attachment(inner)
    elif kind == 4:
        msg.set_content(letter, charset="utf-8", cte="quoted-printable")
        for k, s in enumerate(sizes + ([KIB] if cls == "1k" else [log_size()])):
            msg.add_attachment(blob(s), "application", "octet-stream",
                               filename="příloha čís. %d_%d.bin" % (n, k))
    else:
        cid = "<logo%d.corpus@example.net>" % n
        msg.set_content(letter, charset="utf-8", cte="quoted-printable")
        msg.add_alternative('<html><body><p>%s</p><img src="cid:%s"></body></html>\n'
                            % (letter[:200], cid[1:-1]), subtype="html", charset="utf-8",
                            cte="quoted-printable")
        msg.get_payload()[1].add_related(blob(KIB if cls == "1k" else 3 * KIB), "image", "png", cid=cid,
                                         filename="logo%d.png" % n)
        for k, s in enumerate(sizes):
            msg.add_attachment(blob(s), "application", "octet-stream", filename="part%d_%d.dat" % (n, k))
    return cls, msg


def attachments(msg):
    """Every leaf part but the letter (the first text/plain that is no attachment)."""
    found, letter_seen = [], False
    for part in msg.walk():
        if part.is_multipart() or part.get_content_type() == "message/rfc822":
            continue
        is_letter = (part.get_content_type() in ("text/plain", "text/html")
                     and part.get_filename() is None and part.get_content_disposition() != "attachment")
        if is_letter and not letter_seen and part.get_content_type() == "text/plain":
            letter_seen = True
            continue
        if is_letter:
            continue  # an alternative or a forwarded letter: not checked
        data = part.get_payload(decode=True)
        entry = {"name": part.get_filename(), "size": len(data), "type": part.get_content_type(),
                 "sha256": hashlib.sha256(data).hexdigest()}
        if part.get_content_maintype() == "text":
            # Text may be stored with LF line ends, and with the line end
            # before the boundary kept (ripmime does).
            lf = data.replace(b"\r\n", b"\n")
            entry["sha256_text"] = [hashlib.sha256(v).hexdigest() for v in (lf, data + b"\r\n", lf + b"\n")]
        found.append(entry)
    return found


os.makedirs(os.path.join(out, "msg"), exist_ok=True)
policy = email.policy.SMTP.clone(max_line_length=76)
manifest = {"seed": seed, "count": count, "messages": []}
total = 0
for n in range(1, count + 1):
    cls, msg = build(n)
    data = msg.as_bytes(policy=policy)
    name = "%04d.eml" % n
    with open(os.path.join(out, "msg", name), "wb") as f:
        f.write(data)
    back = BytesParser(policy=email.policy.default).parsebytes(data)
    manifest["messages"].append({"file": name, "octets": len(data), "class": cls,
                                 "message_id": "corpus.%d@example.net" % n,
                                 "attachments": attachments(back)})
    total += len(data)
manifest["octets"] = total
with open(os.path.join(out, "manifest.json"), "w") as f:
    json.dump(manifest, f, indent=0)
print("%d messages, %d octets, %d attachments" % (
    count, total, sum(len(m["attachments"]) for m in manifest["messages"])))
