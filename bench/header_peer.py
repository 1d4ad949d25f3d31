#!/usr/bin/python3
"""Header-parsing peer of the benchmarks: Python's email package.

usage: header_peer.py HEADS INDEX [SECONDS]

HEADS holds message heads one after the other, each ended by its empty
line; INDEX has a line "OFFSET LENGTH FIELDS CRC" per head, where FIELDS
and CRC are what rivezode's header reader found (the field count and the
CRC-32 of name ":" value of every field in order, with the line ends of
folded values removed).  Times passes of
email.parser.BytesHeaderParser(policy=compat32).parsebytes over every
head, from memory, for about SECONDS (default 1, at least 3 passes).
Prints "seconds S" (the best pass) and "check ok" when Python finds the
same fields in every head, else "check failed: ..." naming the first head
that differs.  Exit status 2 on bad arguments.
"""
import email.parser
import email.policy
import sys
import time
import zlib


def best_pass(work, seconds, at_least=3):
    best = None
    passes = 0
    deadline = time.perf_counter() + seconds
    while True:
        start = time.perf_counter()
        work()
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
        passes += 1
        if passes >= at_least and time.perf_counter() > deadline:
            return best


def digest(message):
    # raw_items gives the values as parsed (compat32 keeps the line ends of
    # folded values); bytes above 127 come back through surrogateescape.
    crc = 0
    fields = 0
    for name, value in message.raw_items():
        value = value.replace("\r", "").replace("\n", "")
        crc = zlib.crc32((name + ":" + value).encode("ascii", "surrogateescape"), crc)
        fields += 1
    return fields, crc


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    heads_path, index_path = sys.argv[1:3]
    seconds = float(sys.argv[3]) if len(sys.argv) == 4 else 1.0
    with open(heads_path, "rb") as f:
        data = f.read()
    heads, expected = [], []
    with open(index_path) as f:
        for line in f:
            offset, length, fields, crc = (int(x) for x in line.split())
            heads.append(data[offset:offset + length])
            expected.append((fields, crc))
    parser = email.parser.BytesHeaderParser(policy=email.policy.compat32)

    problem = None
    for number, (head, (fields, crc)) in enumerate(zip(heads, expected)):
        found = digest(parser.parsebytes(head))
        if found != (fields, crc):
            problem = "head %d: python %d fields (crc %08x), rivezode %d (crc %08x)" % (
                number, found[0], found[1], fields, crc)
            break

    def work():
        parse = parser.parsebytes
        for head in heads:
            parse(head)

    print("seconds %.9f" % best_pass(work, seconds))
    print("check ok" if problem is None else "check failed: " + problem)
    return 0


if __name__ == "__main__":
    sys.exit(main())
