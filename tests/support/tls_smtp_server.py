"""An SMTP server with STARTTLS (or TLS from the first byte) and AUTH for
the tests: aiosmtpd with a TLS context and an authenticator.

Usage: tls_smtp_server.py PORT FOLDER [options]
  --cert FILE --key FILE   the server's certificate and key (PEM)
  --implicit               TLS from the first byte instead of STARTTLS
  --user NAME --password-file FILE
                           the one login accepted (AUTH PLAIN and LOGIN)
  --auth-plain-text        AUTH is offered without TLS as well
  --no-starttls            no TLS at all (STARTTLS is not offered)
  --login-only             AUTH LOGIN only (PLAIN not offered)

Every accepted message is written to FOLDER/NNN.eml with lines on top:
"X-Tls: yes|no", "X-Auth: NAME|-", "X-Mail-From: <...>", "X-Rcpt-To: <...>".
Every AUTH attempt is appended to FOLDER/auth.log as "MECHANISM NAME ok|bad
tls|plain".  FOLDER/ready appears once the server accepts connections.
"""

import argparse
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def main():
    p = argparse.ArgumentParser()
    p.add_argument("port", type=int)
    p.add_argument("folder")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--implicit", action="store_true")
    p.add_argument("--user")
    p.add_argument("--password-file")
    p.add_argument("--auth-plain-text", action="store_true")
    p.add_argument("--no-starttls", action="store_true")
    p.add_argument("--login-only", action="store_true")
    a = p.parse_args()

    password = None
    if a.password_file:
        with open(a.password_file, "rb") as f:
            password = f.read().splitlines()[0]
    lock = threading.Lock()
    count = [0]

    def log_auth(line):
        with lock, open(os.path.join(a.folder, "auth.log"), "a") as f:
            f.write(line + "\n")

    def inside_tls(server, session):
        # STARTTLS sets session.ssl; TLS from the first byte shows only in
        # the transport.
        transport = server.transport
        return session.ssl is not None or (
            transport is not None and transport.get_extra_info("ssl_object") is not None)

    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        name = auth_data.login.decode("utf-8", "replace")
        ok = a.user is not None and auth_data.login == a.user.encode() and auth_data.password == password
        log_auth("%s %s %s %s" % (mechanism, name, "ok" if ok else "bad",
                                  "tls" if inside_tls(server, session) else "plain"))
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            with lock:
                count[0] += 1
                n = count[0]
            head = "X-Tls: %s\nX-Auth: %s\nX-Mail-From: <%s>\n" % (
                "yes" if inside_tls(server, session) else "no",
                session.auth_data.login.decode() if session.authenticated and session.auth_data else "-",
                envelope.mail_from)
            for r in envelope.rcpt_tos:
                head += "X-Rcpt-To: <%s>\n" % r
            body = envelope.content.replace(b"\r\n", b"\n")
            path = os.path.join(a.folder, "%03d.eml" % n)
            with open(path + ".tmp", "wb") as f:
                f.write(head.encode() + body)
            os.rename(path + ".tmp", path)
            return "250 OK"

    context = None
    if a.cert and not a.no_starttls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)

    # This aiosmtpd counts only STARTTLS as TLS for auth_require_tls: with
    # TLS from the first byte the whole session is inside TLS anyway.
    kwargs = dict(authenticator=authenticator, auth_require_tls=not (a.auth_plain_text or a.implicit),
                  auth_exclude_mechanism=["PLAIN"] if a.login_only else [], decode_data=False)
    if a.implicit:
        controller = Controller(Handler(), hostname="127.0.0.1", port=a.port, ssl_context=context, **kwargs)
    else:
        controller = Controller(Handler(), hostname="127.0.0.1", port=a.port, tls_context=context,
                                require_starttls=context is not None, **kwargs)
    controller.start()
    open(os.path.join(a.folder, "ready"), "w").close()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    while not stop.wait(0.2):
        pass
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
