#!/usr/bin/env python3
"""Loopback HTTPS update server for tests and the demo.

Serves the files below --root, streamed piece by piece (a 1 GiB installer is never held in memory), over TLS with a certificate from a CA made at start-up (written to
--state as ca.pem). Misbehaves on request: --state/rules.json maps a request path to a rule and is
read on every request. Rule keys (all optional):
  status        answer with this status code (body: "body" or the file, if any)
  body          serve this text instead of the file
  redirect      answer with redirect_status (default 302) and this Location
  head_delay    seconds to wait before the response head
  cut_after     announce the whole length, send this many bytes, then close
  cut_head_after  send this many bytes of a 200 response head, then close before the head has ended
  extra_bytes   send this many bytes more than the announced length
  stall_after   send this many bytes, then stall for stall_seconds (default 30), then close
  endless       send an endless body without a length (up to endless_seconds, default 60)
  piece_size    bytes per write (default 16384); piece_delay: seconds between writes
  chunked       send the body in chunks (one per write) instead of with a length; with cut_after, close
                after that many bytes without the last chunk
Every request is appended to --state/requests.jsonl (path, user agent and the request target as received). The port is printed as
"PORT <n>" on standard output; the server ends when its standard input closes.
"""

import argparse
import http.server
import io
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time


def make_certificates(state, other_host, rsa):
    def run(*arguments):
        subprocess.run(["openssl", *arguments], cwd=state, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    if rsa:
        # Wine's certificate check refuses some valid ECDSA signatures, now and then; RSA ones it checks right.
        ec = ["-newkey", "rsa:2048", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Quorvex Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    names = "DNS:other.invalid" if other_host else "IP:127.0.0.1,DNS:localhost"
    with open(os.path.join(state, "server.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\nsubjectAltName=" + names + "\n")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=quorvex-test-server")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuorvexTestServer"
    sys_version = ""

    def log_message(self, *arguments):
        pass

    def rule_for(self, path):
        try:
            with open(os.path.join(self.server.state, "rules.json"), "rb") as rules:
                return json.load(rules).get(path, {})
        except FileNotFoundError:
            return {}

    def record(self, path):
        line = json.dumps({"path": path, "user_agent": self.headers.get("User-Agent", ""),
                           "target": self.path})
        with self.server.log_lock, open(os.path.join(self.server.state, "requests.jsonl"), "a") as log:
            log.write(line + "\n")

    def source_for(self, path, rule):
        """The body as (length, reader): a text rule's bytes, or the served file opened for streaming."""
        if "body" in rule:
            data = rule["body"].encode("utf-8")
            return len(data), io.BytesIO(data)
        relative = path.lstrip("/")
        if not relative or any(part in ("", ".", "..") for part in relative.split("/")):
            return None
        try:
            served = open(os.path.join(self.server.root, relative), "rb")
        except OSError:
            return None
        return os.fstat(served.fileno()).st_size, served

    def send_pieces(self, reader, count, rule, chunked=False):
        """Sends up to `count` bytes from `reader`, one piece at a time, never holding more than a piece."""
        size = int(rule.get("piece_size", 16384))
        delay = float(rule.get("piece_delay", 0))
        while count > 0:
            piece = reader.read(min(size, count))
            if not piece:
                break
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
            count -= len(piece)
            if delay:
                self.wfile.flush()
                time.sleep(delay)
        self.wfile.flush()

    def do_GET(self):
        target = self.path
        # A server must also take the whole address as the target (absolute form); Wine's WinHTTP sends that
        # through a proxy's tunnel.
        if target.startswith(("https://", "http://")):
            target = "/" + target.split("://", 1)[1].partition("/")[2]
        path = target.split("?", 1)[0]
        self.record(path)
        rule = self.rule_for(path)
        time.sleep(float(rule.get("head_delay", 0)))

        if "redirect" in rule:
            self.send_response(int(rule.get("redirect_status", 302)))
            # As UTF-8 bytes, the way servers send a Location outside ASCII (the library writes headers as
            # Latin-1, which would make other bytes of them).
            self.send_header("Location", rule["redirect"].encode("utf-8").decode("latin-1"))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        if rule.get("endless"):
            self.send_response(int(rule.get("status", 200)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            piece = b" " * int(rule.get("piece_size", 16384))
            deadline = time.monotonic() + float(rule.get("endless_seconds", 60))
            while time.monotonic() < deadline:
                self.wfile.write(piece)
                if rule.get("piece_delay"):
                    time.sleep(float(rule["piece_delay"]))
            return

        source = self.source_for(path, rule)
        if "cut_head_after" in rule:
            length = source[0] if source is not None else 0
            if source is not None:
                source[1].close()
            head = ("HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                    % length).encode("ascii")
            self.wfile.write(head[:int(rule["cut_head_after"])])
            self.wfile.flush()
            self.close_connection = True
            return

        status = int(rule.get("status", 200 if source is not None else 404))
        if source is None:
            data = b"not found\n" if status == 404 else b""
            source = (len(data), io.BytesIO(data))
        length, reader = source
        with reader:
            self.send_response(status)
            if rule.get("chunked"):
                self.send_header("Transfer-Encoding", "chunked")
                if "cut_after" in rule:
                    self.send_header("Connection", "close")
                    self.close_connection = True
                self.end_headers()
                self.send_pieces(reader, int(rule.get("cut_after", length)), rule, chunked=True)
                if "cut_after" not in rule:
                    self.wfile.write(b"0\r\n\r\n")
                    self.wfile.flush()
                return
            self.send_header("Content-Length", str(length))
            if any(key in rule for key in ("cut_after", "stall_after", "extra_bytes")):
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()

            if "cut_after" in rule:
                self.send_pieces(reader, int(rule["cut_after"]), rule)
                return
            if "stall_after" in rule:
                self.send_pieces(reader, int(rule["stall_after"]), rule)
                time.sleep(float(rule.get("stall_seconds", 30)))
                return
            self.send_pieces(reader, length, rule)
            extra = int(rule.get("extra_bytes", 0))
            if extra:
                self.send_pieces(io.BytesIO(b"x" * extra), extra, rule)

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, socket.timeout, OSError):
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--other-host", action="store_true")
    parser.add_argument("--rsa", action="store_true")
    parser.add_argument("--tls13-only", action="store_true")
    arguments = parser.parse_args()

    make_certificates(arguments.state, arguments.other_host, arguments.rsa)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if arguments.tls13_only:
        context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_cert_chain(os.path.join(arguments.state, "server.pem"),
                            os.path.join(arguments.state, "server.key"))

    server = Server(("127.0.0.1", arguments.port), Handler)
    # The handshake runs in each request's thread, so a silent client cannot block the others.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.root = arguments.root
    server.state = arguments.state
    server.log_lock = threading.Lock()

    def watch_parent():
        # The parent holds our standard input open; when it ends, for whatever reason, so do we.
        while sys.stdin.buffer.read(4096):
            pass
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
