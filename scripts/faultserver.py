#!/usr/bin/python3
"""A small misbehaving HTTP server for the engine tests: behaviours no real server shows on
demand. Usage: faultserver.py PORT ROOT. Files are served from ROOT; the first path
segments choose the behaviour:

  /noranges/PATH      ignores Range: always 200 with the whole file
  /nolength/PATH      200 without Content-Length; the body ends when the connection closes
  /drop/N/PATH        honours Range, but closes the connection after N bytes of body
  /lie/N/PATH         honours Range, but announces N bytes more than it sends
  /onlyone/PATH       honours Range, but answers 503 while another /onlyone transfer runs
  /PATH               a plain server that honours Range

Every path takes ?rate=BYTES (per second, per connection) to slow the body down.
Each answer closes its connection. Requests are logged to stdout with their Range header.
"""
import os, re, socketserver, sys, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler

ROOT = ""
busy = threading.Lock()
busy_count = [0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stdout.write("%s range=%s\n" % (fmt % args, self.headers.get("Range")))
        sys.stdout.flush()

    def send_body(self, data, limit, rate):
        """Sends data (at most limit bytes), paced to rate bytes per second."""
        sent, chunk = 0, 16384
        if rate:
            chunk = max(1024, min(chunk, rate // 10))
        start = time.time()
        while sent < len(data) and sent < limit:
            part = data[sent:min(len(data), limit, sent + chunk)]
            self.wfile.write(part)
            sent += len(part)
            if rate:
                ahead = sent / rate - (time.time() - start)
                if ahead > 0:
                    time.sleep(ahead)
        self.wfile.flush()

    def do_GET(self):
        self.close_connection = True
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        rate = int(query.get("rate", ["0"])[0] or 0)
        parts = url.path.lstrip("/").split("/")
        mode, arg = "plain", 0
        if parts and parts[0] in ("noranges", "nolength", "onlyone"):
            mode = parts.pop(0)
        elif len(parts) > 1 and parts[0] in ("drop", "lie") and parts[1].isdigit():
            mode, arg = parts[0], int(parts[1])
            parts = parts[2:]
        path = os.path.realpath(os.path.join(ROOT, *[urllib.parse.unquote(p) for p in parts]))
        if not path.startswith(os.path.realpath(ROOT) + os.sep) or not os.path.isfile(path):
            body = b"not found\n"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        data = open(path, "rb").read()
        if mode == "onlyone":
            with busy:
                refused = busy_count[0] > 0
                if not refused:
                    busy_count[0] += 1
            if refused:
                body = b"busy\n"
                self.send_response(503)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
        try:
            self.answer(mode, arg, data, rate)
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            if mode == "onlyone":
                with busy:
                    busy_count[0] -= 1

    def answer(self, mode, arg, data, rate):
        size = len(data)
        first, last = 0, size - 1
        m = re.match(r"bytes=(\d+)-(\d*)$", self.headers.get("Range") or "")
        ranged = m is not None and mode not in ("noranges", "nolength")
        if ranged:
            first = int(m.group(1))
            if m.group(2):
                last = min(int(m.group(2)), size - 1)
            if first >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        body = data[first:last + 1]
        self.send_response(206 if ranged else 200)
        if ranged:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        if mode != "nolength":
            self.send_header("Accept-Ranges", "bytes")
            announced = len(body) + (arg if mode == "lie" else 0)
            self.send_header("Content-Length", str(announced))
        self.send_header("Connection", "close")
        self.end_headers()
        limit = arg if mode == "drop" else len(body)
        self.send_body(body, limit, rate)


# ---- a resume refused once ----
# /rangeonce/PATH: the first ranged request for PATH (query included) is answered as
# /noranges answers it (200, the whole file); every later one is honoured. libcurl ends a
# resumed transfer that gets such an answer with error 33 (range error), so a client that
# then asks with an explicit Range text gets its ranges. Use a fresh query per run.
range_once_seen = set()
range_once_lock = threading.Lock()


class RangeOnceHandler(Handler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/rangeonce/"):
            rest = self.path[len("/rangeonce"):]
            first = False
            if self.headers.get("Range"):
                with range_once_lock:
                    first = rest not in range_once_seen
                    range_once_seen.add(rest)
            self.path = ("/noranges" if first else "") + rest
        Handler.do_GET(self)


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ROOT
    port, ROOT = int(sys.argv[1]), os.path.abspath(sys.argv[2])
    with Server(("127.0.0.1", port), RangeOnceHandler) as server:
        server.serve_forever()


if __name__ == "__main__":
    main()
