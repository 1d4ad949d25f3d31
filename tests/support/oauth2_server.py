#!/usr/bin/python3
# oauth2_server.py - a small OAuth2 authorization server for the tests.
#
# It listens on 127.0.0.1 on ports the system picks and prints them, one a
# line: first the plain HTTP port, then (with --cert) the HTTPS port; it
# runs until its standard input closes.  Both serve the same endpoints:
#
#   oauth2_server.py [--cert PEM --key PEM] [--client ID] [--user NAME]
#                    [--token TOKEN=USER ...] [--refresh TOKEN=USER ...]
#                    [--device approve|deny|expire|slow] [--lifetime S]
#                    [--rotate] [--record FILE]
#
# POST /introspect (RFC 7662, form "token=..."): {"active": true,
#   "username": USER, "scope": ...} for a token given with --token or
#   issued here, else {"active": false}.  Dovecot's oauth2 password
#   database asks here.
# POST /device (RFC 8628 section 3.1): a device code and user code; its
#   polls at /token answer authorization_pending once, then (--device)
#   issue tokens (approve), access_denied (deny), expired_token (expire),
#   or slow_down once more and then tokens (slow).
# GET /authorize (RFC 6749 4.1.1 with RFC 7636): checks client_id,
#   response_type=code, code_challenge_method=S256 and a loopback
#   redirect_uri, and redirects (302) there with a code and the state.
# POST /token: grant_type device_code, authorization_code (the verifier
#   must hash to the challenge, the redirect_uri must be the one
#   authorized) or refresh_token (one given with --refresh or issued here;
#   anything else is invalid_grant; --rotate replaces it at each refresh).
#   Tokens last --lifetime seconds (expires_in).
# POST /large: a JSON reply of more than 300 KiB.
# --record FILE: one line per request, "PATH grant_type" (no secret).
import argparse
import base64
import hashlib
import json
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--token", action="append", default=[])
    parser.add_argument("--refresh", action="append", default=[])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client", default="rz-client")
    parser.add_argument("--user", default="oauser")
    parser.add_argument("--device", default="approve")
    parser.add_argument("--lifetime", type=int, default=3600)
    parser.add_argument("--rotate", action="store_true")
    parser.add_argument("--record")
    args = parser.parse_args()
    lock = threading.Lock()
    tokens = dict(t.split("=", 1) for t in args.token)
    refresh = dict(t.split("=", 1) for t in args.refresh)
    devices = {}  # device code -> polls so far
    codes = {}    # authorization code -> (challenge, redirect_uri, scope)
    serial = [0]

    def issue(scope, user):
        serial[0] += 1
        access = "at-%d-%s" % (serial[0], base64.urlsafe_b64encode(hashlib.sha256(
            str(serial[0]).encode()).digest()).decode().rstrip("="))
        tokens[access] = user
        body = {"access_token": access, "token_type": "Bearer", "expires_in": args.lifetime,
                "scope": scope}
        rt = "rt-%d" % serial[0]
        refresh[rt] = user
        body["refresh_token"] = rt
        return body

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def record(self, what):
            if args.record:
                with open(args.record, "a") as f:
                    f.write(what + "\n")

        def reply(self, code, body):
            data = json.dumps(body).encode()
            self.send_response(code)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

        def error(self, code):
            self.reply(400, {"error": code, "error_description": "test server: " + code})

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            q = dict(urllib.parse.parse_qsl(url.query))
            self.record("%s %s" % (url.path, q.get("code_challenge_method", "")))
            if url.path != "/authorize":
                self.reply(404, {"error": "not_found"})
                return
            redirect = q.get("redirect_uri", "")
            if (q.get("client_id") != args.client or q.get("response_type") != "code"
                    or q.get("code_challenge_method") != "S256" or not q.get("code_challenge")
                    or not redirect.startswith("http://127.0.0.1:")):
                self.reply(400, {"error": "invalid_request"})
                return
            with lock:
                serial[0] += 1
                code = "code-%d" % serial[0]
                codes[code] = (q["code_challenge"], redirect, q.get("scope", ""))
            target = redirect + "?" + urllib.parse.urlencode({"code": code, "state": q.get("state", "")})
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
            self.record("%s %s" % (self.path, form.get("grant_type", "")))
            with lock:
                self.post(form)

        def post(self, form):
            if self.path == "/introspect":
                token = form.get("token", "")
                if token in tokens:
                    self.reply(200, {"active": True, "username": tokens[token], "scope": "mail"})
                else:
                    self.reply(200, {"active": False})
                return
            if self.path == "/large":
                self.reply(200, {"padding": "x" * (300 * 1024)})
                return
            if self.path not in ("/device", "/token"):
                self.reply(404, {"error": "not_found"})
                return
            if form.get("client_id") != args.client:
                self.reply(401, {"error": "invalid_client"})
                return
            if self.path == "/device":
                serial[0] += 1
                device = "dc-%d" % serial[0]
                devices[device] = [0, form.get("scope", "")]
                port = self.server.server_address[1]
                self.reply(200, {"device_code": device, "user_code": "WDJB-MJHT",
                                 "verification_uri": "https://127.0.0.1:%d/verify" % port,
                                 "expires_in": 600, "interval": 1})
                return
            grant = form.get("grant_type", "")
            if grant == "urn:ietf:params:oauth:grant-type:device_code":
                state = devices.get(form.get("device_code", ""))
                if state is None:
                    self.error("invalid_grant")
                    return
                state[0] += 1
                if state[0] == 1:
                    self.error("authorization_pending")
                elif args.device == "slow" and state[0] == 2:
                    self.error("slow_down")
                elif args.device == "deny":
                    self.error("access_denied")
                elif args.device == "expire":
                    self.error("expired_token")
                else:
                    del devices[form["device_code"]]
                    self.reply(200, issue(state[1], args.user))
                return
            if grant == "authorization_code":
                entry = codes.pop(form.get("code", ""), None)
                verifier = form.get("code_verifier", "").encode()
                challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).decode().rstrip("=")
                if entry is None or entry[0] != challenge or entry[1] != form.get("redirect_uri"):
                    self.error("invalid_grant")
                    return
                self.reply(200, issue(entry[2], args.user))
                return
            if grant == "refresh_token":
                rt = form.get("refresh_token", "")
                if rt not in refresh:
                    self.error("invalid_grant")
                    return
                user = refresh[rt]
                body = issue(form.get("scope", "mail"), user)
                if args.rotate:
                    del refresh[rt]
                else:
                    del refresh[body["refresh_token"]]
                    del body["refresh_token"]
                self.reply(200, body)
                return
            self.error("unsupported_grant_type")

    servers = [ThreadingHTTPServer(("127.0.0.1", 0), Handler)]
    if args.cert:
        secure = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        servers.append(secure)
    for s in servers:
        print(s.server_address[1], flush=True)
        threading.Thread(target=s.serve_forever, daemon=True).start()
    sys.stdin.read()  # the test closes it to stop the server
    for s in servers:
        s.shutdown()


if __name__ == "__main__":
    main()
