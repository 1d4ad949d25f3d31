#!/usr/bin/python3
"""smtp_check.py - checks the messages Postfix's smtp-sink dumped in a bench run.

    smtp_check.py DUMPDIR COUNT KEY BODYFILE
    smtp_check.py --attachment DUMPFILE SHA256

smtp-sink -d writes each message it accepted into a file of its own: some
"X-" lines (client, HELO, MAIL FROM, RCPT TO), its Received header, then
the message with LF line ends and dots unstuffed.  Every message must be
there exactly once and its body (after the first empty line of the head)
must equal the body of BODYFILE, in which "@N@" stands for the message's
number.  The number comes from KEY:
  subject   the subject "Bench message N" (rivezode's queued messages)
  msgid     the Message-ID <bench.N@example.org> (msmtp)
  rcpt      the recipient as smtp-source -N numbers it: <N...> (counted from 0
            or 1; the numbers must be COUNT consecutive ones); smtp-source
            ends every message with one empty line more, which is allowed
Prints "COUNT messages, OCTETS octets" (OCTETS: the messages as the sender
wrote them, LF line ends counted as CR LF, without the sink's lines) and
exits 0, else prints what is wrong and exits 1.

With --attachment, DUMPFILE holds one message with one base64 part (a large
attachment): its content, decoded line by line without holding the message
in memory, must have the SHA-256 given.  Prints "OCTETS octets, DECODED
decoded"; exit 1 when the digest differs or no base64 part is found.
"""
import os
import re
import sys

if len(sys.argv) == 4 and sys.argv[1] == "--attachment":
    import binascii
    import hashlib
    digest, decoded, octets, state = hashlib.sha256(), 0, 0, "head"
    with open(sys.argv[2], "rb") as f:
        for line in f:
            octets += len(line)
            if state == "head":
                if line.lower().startswith(b"content-transfer-encoding: base64"):
                    state = "part head"
            elif state == "part head":
                if line.strip() == b"":
                    state = "data"
            elif state == "data":
                if line.startswith(b"--") or line.strip() == b"":
                    state = "done"
                else:
                    data = binascii.a2b_base64(line)
                    digest.update(data)
                    decoded += len(data)
    print("%d octets, %d decoded" % (octets, decoded))
    if state not in ("data", "done") or digest.hexdigest() != sys.argv[3]:
        print("the attachment's content differs (or no base64 part)")
        sys.exit(1)
    sys.exit(0)
if len(sys.argv) != 5 or sys.argv[3] not in ("subject", "msgid", "rcpt"):
    sys.exit("usage: smtp_check.py DUMPDIR COUNT subject|msgid|rcpt BODYFILE")
folder, count, key = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(sys.argv[4], "rb") as f:
    body_template = f.read().replace(b"\r\n", b"\n")

patterns = {"subject": re.compile(rb"^Subject: Bench message (\d+)$", re.M),
            "msgid": re.compile(rb"^Message-ID: <bench\.(\d+)@example\.org>$", re.M | re.I),
            "rcpt": re.compile(rb"^X-Rcpt-Args: <(\d+)", re.M)}
pattern = patterns[key]
seen, faults, octets = {}, [], 0
names = sorted(os.listdir(folder))
for name in names:
    with open(os.path.join(folder, name), "rb") as f:
        data = f.read()
    m = pattern.search(data)
    if m is None:
        faults.append("%s has no message number" % name)
        continue
    number = int(m.group(1))
    seen[number] = seen.get(number, 0) + 1
    # The message as sent: after the sink's X- lines and its Received header.
    at = 0
    while data.startswith(b"X-", at):
        at = data.index(b"\n", at) + 1
    if data.startswith(b"Received: ", at):
        at = data.index(b"\n", at) + 1
        while data.startswith(b"\t", at):
            at = data.index(b"\n", at) + 1
    message = data[at:]
    if message.endswith(b"\n\n"):
        message = message[:-1]  # the sink's own empty line after each message
    octets += len(message) + message.count(b"\n")
    split = message.find(b"\n\n")
    body = message[split + 2:] if split >= 0 else b""
    want = body_template.replace(b"@N@", str(number).encode())
    if key == "rcpt" and body == want + b"\n":
        body = want  # smtp-source sends one line end more before the final dot
    if body != want:
        faults.append("message %d: body of %d octets differs from the %d expected" % (number, len(body), len(want)))
numbers = sorted(seen)
if key == "rcpt" and numbers:
    first = numbers[0]
    expected = set(range(first, first + count))
else:
    expected = set(range(1, count + 1))
missing = sorted(expected - set(seen))
doubled = sorted(n for n, c in seen.items() if c > 1)
foreign = sorted(set(seen) - expected)
if missing: faults.append("%d missing (%s)" % (len(missing), " ".join(map(str, missing[:10]))))
if doubled: faults.append("%d doubled (%s)" % (len(doubled), " ".join(map(str, doubled[:10]))))
if foreign: faults.append("unexpected numbers %s" % " ".join(map(str, foreign[:10])))
print("%d messages, %d octets" % (len(names), octets))
if faults:
    print("; ".join(faults[:8]))
    sys.exit(1)
