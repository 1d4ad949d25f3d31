#!/usr/bin/python3
"""Quoted-printable peer of the benchmarks: Python's binascii codec (C code).

usage: qp_peer.py encode|decode RAW ENCODED SCRATCH_FOLDER [SECONDS]

Times, file to file like rivezode's codecs, the encoding of RAW
(binascii.b2a_qp, text mode) or the decoding of ENCODED (binascii.a2b_qp;
ENCODED is rivezode's encoding of RAW) for about SECONDS (default 1).
Prints "seconds S" (per pass, the best of the passes) and "check ok" when
a2b_qp restores RAW from ENCODED, else "check failed".  Exit status 2 on
bad arguments.
"""
import binascii
import os
import sys
import time


def best_pass(work, seconds):
    best = None
    deadline = time.perf_counter() + seconds
    while True:
        start = time.perf_counter()
        work()
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
        if time.perf_counter() > deadline:
            return best


def main():
    if len(sys.argv) not in (5, 6) or sys.argv[1] not in ("encode", "decode"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    mode, raw_path, encoded_path, folder = sys.argv[1:5]
    seconds = float(sys.argv[5]) if len(sys.argv) == 6 else 1.0
    out_path = os.path.join(folder, "qp.python")

    def encode():
        with open(raw_path, "rb") as f:
            data = f.read()
        with open(out_path, "wb") as f:
            f.write(binascii.b2a_qp(data, istext=True))

    def decode():
        with open(encoded_path, "rb") as f:
            text = f.read()
        with open(out_path, "wb") as f:
            f.write(binascii.a2b_qp(text))

    with open(raw_path, "rb") as f:
        raw = f.read()
    with open(encoded_path, "rb") as f:
        restored = binascii.a2b_qp(f.read())
    print("seconds %.9f" % best_pass(encode if mode == "encode" else decode, seconds))
    print("check ok" if restored == raw else "check failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
