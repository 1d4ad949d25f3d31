"""The body walker's test corpus, built and described by Python's email package.

write(folder) writes NAME.eml for every message and manifest.txt:
  message NAME
  unknown 0|1            the letter's charset is missing or not recognised
  letter HEX             the expected letter (code page 852, CR LF lines)
  attachment SHORT LONG HEX   one per attachment, in order (names and
                         bytes hex-encoded; "-" for a name not checked)
  end
Expected letters and attachments come from get_payload(decode=True) and
Python's codecs; display names from email.header.decode_header.
"""
import base64
import binascii
import os
from email import message_from_bytes
from email.header import decode_header
from email.message import Message
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

from email_oracle import to_store

CZECH = "Příliš žluťoučký kůň úpěl ďábelské ódy.\nDruhá řádka: ěščřžýáíé ĚŠČŘŽÝÁÍÉ ůú ňť ď.\n"


def lines_crlf(data):
    """A text body as the walker writes it: lines ended by CR LF."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def letter_of(part, as_text=True):
    payload = part.get_payload(decode=True)
    charset = (part.get_content_charset() or "").lower()
    if charset in ("iso-8859-2", "windows-1250"):
        payload = payload.decode(charset).encode("cp852")
    elif charset in ("utf-8", "iso-8859-1", "us-ascii"):
        payload = to_store(payload.decode(charset))
    cte = (part.get("Content-Transfer-Encoding") or "").lower()
    if cte == "base64":
        return payload
    return lines_crlf(payload)


def decoded_name(raw):
    """A file name as the store shows it: RFC 2047 decoded, in code page 852."""
    text = ""
    for chunk, charset in decode_header(raw):
        if isinstance(chunk, bytes):
            chunk = chunk.decode(charset or "ascii")
        text += chunk
    return to_store(text)


def raw_bodies(data, boundary):
    """The bodies of a multipart's parts as written (between boundary lines)."""
    out, current = [], None
    for line in data.split(b"\n"):
        if line in (b"--" + boundary, b"--" + boundary + b"--"):
            if current is not None:
                out.append(b"\n".join(current))
            current = []
        elif current is not None:
            current.append(line)
    return out


def rand(n, seed):
    x, out = seed, bytearray()
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


def attachment(ctype, data, filename=None, cte="base64"):
    maintype, subtype = ctype.split("/")
    part = MIMEBase(maintype, subtype)
    if cte == "base64":
        part.set_payload(base64.encodebytes(data).decode())
    else:
        part.set_payload(data.decode("latin-1"))
    part["Content-Transfer-Encoding"] = cte
    if filename:
        part["Content-Disposition"] = 'attachment; filename="%s"' % filename
    return part


def text(body, charset, cte=None, filename=None):
    part = MIMEText(body, "plain", charset)
    if cte:
        del part["Content-Transfer-Encoding"]
        payload = body.encode(charset)
        if cte == "base64":
            part.set_payload(base64.encodebytes(payload).decode())
        elif cte == "quoted-printable":
            part.set_payload(binascii.b2a_qp(payload).decode())
        part["Content-Transfer-Encoding"] = cte
    if filename:
        part["Content-Disposition"] = 'attachment; filename="%s"' % filename
    return part


def mixed(subtype, parts, boundary):
    m = MIMEMultipart(subtype, boundary=boundary)
    for p in parts:
        m.attach(p)
    return m


def top(msg):
    msg["From"] = "Jan Novak <jan@example.cz>"
    msg["To"] = "petr@example.cz"
    msg["Subject"] = "corpus"
    if "MIME-Version" not in msg:
        msg["MIME-Version"] = "1.0"
    return msg


def b(s):
    return s.encode()


def cases():
    out = []
    blob = rand(3000, 1)

    # Nested multipart/mixed, ISO-8859-2 letter in quoted-printable.
    inner = mixed("mixed", [attachment("image/png", rand(700, 2), "pic.png"),
                            text("second text\nline two\n", "us-ascii", filename="notes.txt")], "inner-b")
    msg = top(mixed("mixed", [text(CZECH, "iso-8859-2", "quoted-printable"),
                              attachment("application/pdf", blob, "report.pdf"), inner], "outer-b"))
    out.append(("nested", msg.as_bytes(), msg.get_payload(0), 0, [
        ("REPORT.PDF", "report.pdf", blob),
        ("CAST.1\\PIC.PNG", "CAST.1\\pic.png", rand(700, 2)),
        ("CAST.1\\NOTES.TXT", "CAST.1\\notes.txt", lines_crlf(b"second text\nline two\n")),
    ]))

    # multipart/alternative: UTF-8 letter (with characters code page 852
    # lacks) and the HTML part as FILE0001.HTM.
    body = "Zdravím – naïve café, smørrebrød, ñ, € and ✓.\n" + CZECH
    html = MIMEText("<p>Zdravím</p>\n", "html", "utf-8")
    data = (b"From: a@example.cz\nMIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=alt-b\n\n"
            b"--alt-b\nContent-Type: text/plain; charset=\"UTF-8\"\nContent-Transfer-Encoding: 8bit\n\n"
            + body.encode("utf-8") + b"--alt-b\n" + html.as_bytes() + b"\n--alt-b--\n")
    msg = message_from_bytes(data)
    out.append(("alternative", data, msg.get_payload(0), 0, [
        ("FILE0001.HTM", "FILE0001.HTM", html.get_payload(decode=True)),
    ]))

    # HTML only: no letter, the part is attachment 1.
    msg = top(MIMEText("<html><body>Jen HTML</body></html>\n", "html", "us-ascii"))
    out.append(("htmlonly", msg.as_bytes(), None, 0, [
        ("FILE0001.HTM", "FILE0001.HTM", lines_crlf(b"<html><body>Jen HTML</body></html>\n")),
    ]))

    # A forwarded message without its own MIME version: one attachment
    # holding its header and body as written.
    fwd = Message()
    fwd["From"] = "eva@example.cz"
    fwd["Subject"] = "puvodni"
    fwd.set_payload("forwarded body\nsecond line\n")
    part = MIMEBase("message", "rfc822")
    part.set_payload([fwd])
    msg = top(mixed("mixed", [text("see below\n", "us-ascii"), part], "fwd-b"))
    data = msg.as_bytes()
    out.append(("rfc822plain", data, msg.get_payload(0), 0, [
        ("ZASILKA.1\\DOPIS.TXT", "ZASILKA.1\\DOPIS.TXT", lines_crlf(raw_bodies(data, b"fwd-b")[1].split(b"\n\n", 1)[1])),
    ]))

    # A forwarded MIME message: its parts under ZASILKA.1\, then its head.
    innermsg = mixed("mixed", [text("inner letter\n", "us-ascii"),
                               attachment("application/octet-stream", rand(100, 3), "data.bin")], "in-b")
    innermsg["From"] = "eva@example.cz"
    innermsg["MIME-Version"] = "1.0"
    part = MIMEBase("message", "rfc822")
    part.set_payload([innermsg])
    msg = top(mixed("mixed", [text("see the forwarded one\n", "us-ascii"), part], "fwd2-b"))
    data = msg.as_bytes()
    inner_text = raw_bodies(data, b"fwd2-b")[1].split(b"\n\n", 1)[1]
    inner_head = inner_text.split(b"\n\n", 1)[0] + b"\n\n"
    out.append(("rfc822mime", data, msg.get_payload(0), 0, [
        ("ZASILKA.1\\CAST.1\\FILE0001.TXT", "ZASILKA.1\\CAST.1\\FILE0001.TXT", lines_crlf(b"inner letter\n")),
        ("ZASILKA.1\\CAST.1\\DATA.BIN", "ZASILKA.1\\CAST.1\\data.bin", rand(100, 3)),
        ("ZASILKA.1\\DOPIS.TXT", "ZASILKA.1\\DOPIS.TXT", lines_crlf(inner_head)),
    ]))

    # A digest: parts without Content-Type are messages.
    data = (b"From: a@example.cz\nTo: b@example.cz\nSubject: digest\nMIME-Version: 1.0\n"
            b"Content-Type: multipart/digest; boundary=\"dg\"\n\npreamble never stored\n"
            b"--dg\n\nFrom: x@example.cz\nSubject: one\n\nfirst message\n"
            b"--dg\n\nFrom: y@example.cz\nSubject: two\n\nsecond message\n--dg--\nepilogue\n")
    out.append(("digest", data, None, 0, [
        ("ZASILKA.1\\DOPIS.TXT", "ZASILKA.1\\DOPIS.TXT", lines_crlf(b"From: x@example.cz\nSubject: one\n\nfirst message")),
        ("ZASILKA.2\\DOPIS.TXT", "ZASILKA.2\\DOPIS.TXT", lines_crlf(b"From: y@example.cz\nSubject: two\n\nsecond message")),
    ]))

    # Windows-1250 letter in base64; an attachment in base64 without breaks.
    long_blob = rand(20000, 4)
    nobreak = MIMEBase("application", "octet-stream")
    nobreak.set_payload(base64.b64encode(long_blob).decode() + "\n")
    nobreak["Content-Transfer-Encoding"] = "base64"
    nobreak["Content-Disposition"] = 'attachment; filename="blob.bin"'
    msg = top(mixed("mixed", [text(CZECH, "windows-1250", "base64"), nobreak], "b64-b"))
    out.append(("base64", msg.as_bytes(), msg.get_payload(0), 0, [
        ("BLOB.BIN", "blob.bin", long_blob),
    ]))

    # x-uuencode attachment; a letter without a charset parameter.
    tool = rand(500, 5)
    uu = MIMEBase("application", "octet-stream")
    uu.set_payload("begin 644 tool.exe\n" + "".join(
        binascii.b2a_uu(tool[i:i + 45]).decode() for i in range(0, len(tool), 45)) + "`\nend\n")
    uu["Content-Transfer-Encoding"] = "x-uuencode"
    uu["Content-Disposition"] = 'attachment; filename="tool.exe"'
    plain = Message()
    plain["Content-Type"] = "text/plain"
    plain.set_payload("no charset here\n")
    msg = top(mixed("mixed", [plain, uu], "uu-b"))
    assert uu.get_payload(decode=True) == tool
    out.append(("xuuencode", msg.as_bytes(), plain, 1, [("TOOL.EXE", "tool.exe", tool)]))

    # A uuencoded block inside a plain letter (ISO-8859-1).
    hello = b"hello, uuencoded world\n" * 5
    block = "begin 644 hello.txt\n" + "".join(
        binascii.b2a_uu(hello[i:i + 45]).decode() for i in range(0, len(hello), 45)) + "`\nend\n"
    letter = "Bonjour, café.\n" + block + "after the block\n"
    data = (b"From: a@example.cz\nMIME-Version: 1.0\nContent-Type: text/plain; charset=ISO-8859-1\n"
            b"Content-Transfer-Encoding: 8bit\n\n" + letter.encode("iso-8859-1"))
    expected = lines_crlf(to_store("Bonjour, café.\nafter the block\n"))
    out.append(("embeddeduu", data, expected, 0, [("HELLO.TXT", "hello.txt", hello)]))

    # RFC 2047 file names (UTF-8 and ISO-8859-2).
    n1 = "=?UTF-8?Q?P=C5=99=C3=ADloha_=C4=8D=2E_1=2Epdf?="
    n2 = "=?ISO-8859-2?Q?=E8l=E1nek=2Edoc?="
    msg = top(mixed("mixed", [text(CZECH, "utf-8", "quoted-printable"),
                              attachment("application/pdf", rand(64, 6), n1),
                              attachment("application/msword", rand(65, 7), n2)], "n-b"))
    out.append(("rfc2047names", msg.as_bytes(), msg.get_payload(0), 0, [
        ("-", decoded_name(n1), rand(64, 6)),
        ("-", decoded_name(n2), rand(65, 7)),
    ]))
    return out


def write(folder):
    with open(os.path.join(folder, "manifest.txt"), "w") as manifest:
        for name, data, letter, unknown, attachments in cases():
            with open(os.path.join(folder, name + ".eml"), "wb") as f:
                f.write(data)
            if letter is None:
                expected = b""
            elif isinstance(letter, bytes):
                expected = letter
            else:
                expected = letter_of(letter)
            manifest.write("message %s\nunknown %d\nletter %s\n" % (name, unknown, expected.hex() or "-"))
            for short, long_, payload in attachments:
                def h(x):
                    if x == "-":
                        return "-"
                    return (x if isinstance(x, bytes) else x.encode("cp852")).hex()
                manifest.write("attachment %s %s %s\n" % (h(short), h(long_), payload.hex() or "-"))
            manifest.write("end\n")
