#!/usr/bin/python3
"""What a stored copy of a message must hold, by Python's email package.

usage: leaf_oracle.py FOLDER
  For every FOLDER/NAME.eml (sorted) prints
    message NAME
    letter HEX|-          the first text/plain leaf, decoded
    attachment HEX|-      one per other leaf with a file name or a non-text
                          type, decoded, in the order of the message
    end
Python's parse decides the structure: which lines belong to which part,
where a part without its closing boundary ends (the enclosing boundary or
the end of the input), and that a multipart whose boundary never opens a
part is one text (Python keeps its body as the payload).  Parts inside an
encapsulated message (message/*) are not listed, nor is a part whose
header was cut off by the end of the input (Python reads its broken last
line as the body).  The last part of a message that ends without its
closing boundary keeps its last line end (Python gives it to the boundary
that never comes).

Base64 is decoded by Python's base64 module over the lines of the payload
that are base64: the first line holding anything but the alphabet, "=" and
blanks ends the data (a mistyped closing boundary or the next part's header
after a lost boundary is not data), and so does the first "=" (padding).
Run with Debian's /usr/bin/python3.
"""
import base64
import os
import quopri
import re
import sys
from email import errors, message_from_bytes

BASE64_LINE = re.compile(rb"[ \t]*[A-Za-z0-9+/=]*[ \t]*")


def base64_payload(raw):
    data = b""
    for line in raw.splitlines():
        if not BASE64_LINE.fullmatch(line):
            break
        data += line.strip()
        if b"=" in line:
            break
    data = data.split(b"=", 1)[0]
    rest = len(data) % 4
    if rest == 1:
        data = data[:-1]  # six bits make no byte
    elif rest:
        data += b"=" * (4 - rest)
    return base64.b64decode(data)


LINE_END = re.compile(rb"\r\n|\r|\n")
TRAILING_BLANKS = re.compile(rb"[ \t]+(?=\r\n)")


def text_lines(raw):
    """raw with every line end made CR LF.  Python's parser splits the lines
    of a message at CR LF, a lone CR and a lone LF, but hands a part's bytes
    on as they came; a line break of text is CR LF in its canonical form
    (RFC 2046 4.1.1), and so is a hard line break that quoted-printable
    decodes to (RFC 2045 6.7 rule 4)."""
    return LINE_END.sub(b"\r\n", raw)


def quoted_printable(raw):
    """Quoted-printable decoded as RFC 2045 6.7 says: white space at the end
    of a line was added in transport and is deleted before the line is
    decoded (rule 3).  Python's quopri keeps it."""
    return quopri.decodestring(TRAILING_BLANKS.sub(b"", text_lines(raw)))


def payload_of(part, line_end=b""):
    """The decoded bytes of a leaf.  line_end is put back after the raw text
    where Python dropped the last line end of the input: it is part of the
    encoded text (a soft line break, white space before it), so it is added
    before decoding."""
    raw = part.get_payload(decode=False)
    if isinstance(raw, list):
        return b""
    if isinstance(raw, str):
        raw = raw.encode("latin-1", errors="surrogateescape")
    raw += line_end
    cte = (part.get("Content-Transfer-Encoding") or "").strip().lower()
    if cte == "base64":
        return base64_payload(raw)
    if cte == "quoted-printable":
        return quoted_printable(raw)
    if cte in ("", "7bit", "8bit", "binary"):
        return text_lines(raw)
    decoded = part.get_payload(decode=True)
    return (decoded if decoded is not None else b"") + line_end


def leaves(msg, parent=None):
    """(leaf, its multipart) of msg in document order; message/* subtrees
    excluded."""
    if msg.get_content_maintype() == "message" and msg.is_multipart():
        return
    if msg.is_multipart():
        for sub in msg.get_payload():
            yield from leaves(sub, msg)
    else:
        yield msg, parent


def has_defect(part, kind):
    return any(isinstance(d, kind) for d in part.defects)


def expected(data):
    msg = message_from_bytes(data)
    letter = None
    attachments = []
    found = list(leaves(msg))
    for index, (leaf, parent) in enumerate(found):
        ctype = leaf.get_content_type()
        as_text = ctype.startswith("multipart/")
        if as_text:
            ctype = "text/plain"  # its boundary never opened a part
        if ctype.startswith("message/"):
            continue
        # A header cut off by the end of the input: Python takes its last,
        # broken line for the start of the body; what such a part holds is
        # not settled, only that it is there.
        unsettled = has_defect(leaf, errors.MissingHeaderBodySeparatorDefect)
        cte = (leaf.get("Content-Transfer-Encoding") or "").strip().lower()
        line_end = b""
        if (index == len(found) - 1 and parent is not None and cte != "base64" and data.endswith(b"\r\n")
                and not unsettled and leaf.get_payload(decode=False)
                and has_defect(parent, errors.CloseBoundaryNotFoundDefect)):
            # The last part ran to the end of the input: no boundary line
            # follows to take its last line end, which Python drops anyway.
            line_end = b"\r\n"
        payload = b"" if unsettled else payload_of(leaf, line_end)
        if letter is None and ctype == "text/plain":
            letter = payload
            if as_text and letter.endswith(b"\r\n"):
                # Python keeps the line end before the boundary line that
                # follows such a body; it belongs to that line (RFC 2046).
                letter = letter[:-2]
            continue
        if unsettled:
            continue
        if leaf.get_filename() or not ctype.startswith("text/"):
            attachments.append(payload)
    return letter, attachments


def main():
    folder = sys.argv[1]
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".eml"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            letter, attachments = expected(f.read())
        print("message", name[:-4])
        print("letter", "-" if letter is None else (letter.hex() or "-"))
        for a in attachments:
            print("attachment", a.hex() or "-")
        print("end")


if __name__ == "__main__":
    main()
