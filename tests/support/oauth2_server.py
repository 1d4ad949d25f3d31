#!/usr/bin/python3
# oauth2_server.py - a small OAuth2 authorization server for the tests.
#
# It listens on 127.0.0.1 on a port the system picks and prints that port
# as its first line of output; it runs until its standard input closes.
#
#   oauth2_server.py --token TOKEN=USER ...
#
# POST /introspect (RFC 7662, form "token=..."): {"active": true,
# "username": USER, "scope": ...} for a token given with --token, else
# {"active": false}.  Dovecot's oauth2 password database asks here.
import argparse
import json
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--token", action="append", default=[])
    args = parser.parse_args()
    tokens = dict(t.split("=", 1) for t in args.token)

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def reply(self, code, body):
            data = json.dumps(body).encode()
            self.send_response(code)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            form = urllib.parse.parse_qs(self.rfile.read(length).decode())
            if self.path == "/introspect":
                token = form.get("token", [""])[0]
                if token in tokens:
                    self.reply(200, {"active": True, "username": tokens[token], "scope": "mail"})
                else:
                    self.reply(200, {"active": False})
                return
            self.reply(404, {"error": "not_found"})

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # the test closes it to stop the server
    server.shutdown()


if __name__ == "__main__":
    main()
