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
Each answer closes its connection. Requests are logged to stdout with their Range and
If-Range headers, and every body sent with the number of its bytes that went out:
  "GET /PATH HTTP/1.1" sent=N
"""
import os, re, socketserver, sys, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler

ROOT = ""
busy = threading.Lock()
busy_count = [0]
log_lock = threading.Lock()


def log_line(text):
    with log_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        headers = getattr(self, "headers", None) or {}
        log_line("%s range=%s if-range=%s" % (fmt % args, headers.get("Range"), headers.get("If-Range")))

    def send_body(self, data, limit, rate):
        """Sends data (at most limit bytes), paced to rate bytes per second; logs how many
        bytes went out, also when the client closed the connection part-way."""
        sent, chunk = 0, 16384
        if rate:
            chunk = max(1024, min(chunk, rate // 10))
        start = time.time()
        try:
            while sent < len(data) and sent < limit:
                part = data[sent:min(len(data), limit, sent + chunk)]
                self.wfile.write(part)
                sent += len(part)
                if rate:
                    ahead = sent / rate - (time.time() - start)
                    if ahead > 0:
                        time.sleep(ahead)
            self.wfile.flush()
        finally:
            log_line('"%s" sent=%d' % (self.requestline, sent))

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


# ---- answers that break the rules of ranges, file identity and cookies ----
# These modes take the place of Handler.do_GET for their own prefixes (other paths go on as
# above). Ranged answers here honour "bytes=FIRST-[LAST]" unless the mode says otherwise.
#
#   /shifted/K/PATH      a ranged request is answered from K bytes before the asked start
#                        (same length), with a truthful Content-Range
#   /unsatisfied/PATH    a ranged request gets 206 with "Content-Range: bytes */SIZE" and
#                        the asked number of bytes taken from the start of the file
#   /partialget/PATH     a request without Range gets 206 "bytes 0-999/SIZE" and 1000 bytes
#   /multiple/PATH       300 with a body and no Location
#   /notmodified/PATH    304 without a body
#   /longcookie/N/PATH   the file, with a Set-Cookie whose value is N bytes and then "QAVOMARK"
#   /everycookie/PATH    the file, with "qseq=<answer number>" and "qfix=1" set on every answer
#   /changing/N/PATH     the file becomes a new version after every N requests (counted per
#                        path and query): its bytes, ETag and Last-Modified change together;
#                        If-Range is honoured (a stale validator gets 200 with the whole file).
#                        ?validators=date sends only Last-Modified, ?validators=none neither;
#                        ?once=1 changes it once only; ?grow=1 makes version V 1000*V bytes longer
#   /lateplain/MS/PATH   a ranged request waits MS milliseconds, then gets 200 with the whole file
#   /cutranges/N/PATH    every second ranged answer (per path and query) is cut after N bytes
#                        of its body; answers without Range are whole
#   /swap/K/PATH         the first K requests (per path and query) get version 1 with ETag "v1",
#                        Range honoured; each sends ?hold=N bytes of its body (all of it without
#                        hold) and then stalls until the client closes the connection. Every
#                        later request gets version 2 (the /changing/ bytes of version 1) with
#                        ETag "v2", sent whole; a ranged request whose If-Range is not "v2" gets
#                        200 with the whole file. ?half=1 makes version 2 the first half of the
#                        file only
import email.utils
import select

FAULT_MODES = {"shifted": 1, "unsatisfied": 0, "partialget": 0, "multiple": 0, "notmodified": 0,
               "longcookie": 1, "everycookie": 0, "changing": 1, "cutranges": 1, "lateplain": 1, "swap": 1}
fault_lock = threading.Lock()
fault_counts = {}
plain_do_GET = Handler.do_GET


def fault_count(key):
    """Returns how many requests came for key before this one."""
    with fault_lock:
        n = fault_counts.get(key, 0)
        fault_counts[key] = n + 1
        return n


def version_of(data, version, grow=False):
    """The bytes of a file's version: version 0 is the file itself; every byte of version V
    is XORed with (37 * V) & 0xFF (1 when that is 0); grow appends 1000 * V zero bytes."""
    if version == 0:
        return data
    x = (version * 37) & 0xFF or 1
    return bytes(b ^ x for b in data) + (bytes(1000 * version) if grow else b"")


def asked_range(handler, size):
    """(first, last) of the request's Range, or None when it asks none."""
    m = re.match(r"bytes=(\d+)-(\d*)$", handler.headers.get("Range") or "")
    if not m:
        return None
    first = int(m.group(1))
    last = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
    return first, last


def fault_reply(handler, status, headers, body=b"", limit=None, rate=0):
    handler.send_response(status)
    for name, value in headers:
        handler.send_header(name, value)
    handler.send_header("Connection", "close")
    handler.end_headers()
    if body:
        handler.send_body(body, len(body) if limit is None else limit, rate)


def whole_or_range(handler, data, extra=(), rate=0, limit_of=None):
    """Answers as a plain server that honours Range; limit_of(body) may cut the body."""
    size = len(data)
    rng = asked_range(handler, size)
    if rng and rng[0] >= size:
        fault_reply(handler, 416, [("Content-Range", "bytes */%d" % size), ("Content-Length", "0")] + list(extra))
        return
    headers = [("Accept-Ranges", "bytes")] + list(extra)
    if rng:
        body = data[rng[0]:rng[1] + 1]
        headers += [("Content-Range", "bytes %d-%d/%d" % (rng[0], rng[1], size))]
    else:
        body = data
    headers.append(("Content-Length", str(len(body))))
    limit = limit_of(body) if (limit_of and rng) else None
    fault_reply(handler, 206 if rng else 200, headers, body, limit, rate)


def stall_until_closed(handler, longest=120.0):
    """Sends nothing more and waits until the client closes the connection (or longest s)."""
    handler.wfile.flush()
    sock = handler.connection
    end = time.time() + longest
    while time.time() < end:
        ready, _, _ = select.select([sock], [], [], 0.5)
        if ready:
            try:
                if not sock.recv(4096):
                    return
            except OSError:
                return


def swap_answer(handler, before, data, rate, query):
    """/swap/K/: version 1 held part-way for the first K requests, then version 2 whole."""
    size = len(data)
    if before:
        rng = asked_range(handler, size)
        if rng and rng[0] >= size:
            fault_reply(handler, 416, [("Content-Range", "bytes */%d" % size), ("Content-Length", "0")])
            return
        headers = [("Accept-Ranges", "bytes"), ("ETag", '"v1"')]
        body = data
        if rng:
            body = data[rng[0]:rng[1] + 1]
            headers.append(("Content-Range", "bytes %d-%d/%d" % (rng[0], rng[1], size)))
        headers.append(("Content-Length", str(len(body))))
        hold = int(query.get("hold", [str(len(body))])[0])
        fault_reply(handler, 206 if rng else 200, headers, body, min(hold, len(body)), rate)
        if hold < len(body):
            stall_until_closed(handler)
        return
    new = version_of(data[:size // 2] if query.get("half", ["0"])[0] == "1" else data, 1)
    extra = [("ETag", '"v2"')]
    if asked_range(handler, len(new)) and handler.headers.get("If-Range") != '"v2"':
        fault_reply(handler, 200, [("Accept-Ranges", "bytes"), ("Content-Length", str(len(new)))] + extra,
                    new, rate=rate)
    else:
        whole_or_range(handler, new, extra, rate)


def fault_answer(handler, mode, args, data, rate, key):
    size = len(data)
    rng = asked_range(handler, size)
    if mode == "shifted" and rng:
        first = max(0, rng[0] - args[0])
        last = first + rng[1] - rng[0]
        body = data[first:last + 1]
        fault_reply(handler, 206, [("Content-Range", "bytes %d-%d/%d" % (first, last, size)),
                                   ("Content-Length", str(len(body)))], body, rate=rate)
    elif mode == "unsatisfied" and rng:
        body = data[:rng[1] - rng[0] + 1]
        fault_reply(handler, 206, [("Content-Range", "bytes */%d" % size), ("Content-Length", str(len(body)))],
                    body, rate=rate)
    elif mode == "partialget" and not rng:
        body = data[:1000]
        fault_reply(handler, 206, [("Content-Range", "bytes 0-%d/%d" % (len(body) - 1, size)),
                                   ("Content-Length", str(len(body)))], body, rate=rate)
    elif mode == "multiple":
        body = b"<html>choices</html>\n"
        fault_reply(handler, 300, [("Content-Length", str(len(body)))], body)
    elif mode == "notmodified":
        fault_reply(handler, 304, [("ETag", '"qavo-same"')])
    elif mode == "longcookie":
        cookie = "qlong=%sQAVOMARK; Path=/" % ("c" * args[0])
        whole_or_range(handler, data, [("Set-Cookie", cookie)], rate)
    elif mode == "everycookie":
        n = fault_count(key)
        whole_or_range(handler, data, [("Set-Cookie", "qseq=%d; Path=/" % n), ("Set-Cookie", "qfix=1; Path=/")],
                       rate)
    elif mode == "changing":
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
        version = fault_count(key) // max(1, args[0])
        if query.get("once", ["0"])[0] == "1":
            version = min(version, 1)
        body = version_of(data, version, query.get("grow", ["0"])[0] == "1")
        etag = '"qv%d-%d"' % (version, len(body))
        date = email.utils.formatdate(1700000000 + version * 3600, usegmt=True)
        which = query.get("validators", ["etag+date"])[0]
        extra = ([("ETag", etag)] if "etag" in which else []) + ([("Last-Modified", date)] if "date" in which else [])
        condition = handler.headers.get("If-Range")
        if asked_range(handler, len(body)) and condition is not None and condition not in (etag, date):
            fault_reply(handler, 200, [("Accept-Ranges", "bytes"), ("Content-Length", str(len(body)))] + extra,
                        body, rate=rate)
        else:
            whole_or_range(handler, body, extra, rate)
    elif mode == "lateplain" and rng:
        time.sleep(args[0] / 1000.0)
        fault_reply(handler, 200, [("Content-Length", str(size))], data, rate=rate)
    elif mode == "swap":
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
        swap_answer(handler, fault_count(key) < args[0], data, rate, query)
    elif mode == "cutranges":
        cut = rng is not None and fault_count(key) % 2 == 1
        whole_or_range(handler, data, (), rate, (lambda body: min(len(body), args[0])) if cut else None)
    else:
        whole_or_range(handler, data, (), rate)


def fault_do_GET(self):
    url = urllib.parse.urlsplit(self.path)
    parts = url.path.lstrip("/").split("/")
    mode = parts[0]
    nargs = FAULT_MODES.get(mode, -1)
    if nargs < 0 or len(parts) < nargs + 2 or not all(p.isdigit() for p in parts[1:1 + nargs]):
        return plain_do_GET(self)
    args = [int(p) for p in parts[1:1 + nargs]]
    rel = parts[1 + nargs:]
    path = os.path.realpath(os.path.join(ROOT, *[urllib.parse.unquote(p) for p in rel]))
    if not path.startswith(os.path.realpath(ROOT) + os.sep) or not os.path.isfile(path):
        self.path = "/" + "/".join(rel)     # the plain server's 404
        return plain_do_GET(self)
    self.close_connection = True
    query = urllib.parse.parse_qs(url.query)
    rate = int(query.get("rate", ["0"])[0] or 0)
    try:
        fault_answer(self, mode, args, open(path, "rb").read(), rate, self.path)
    except (BrokenPipeError, ConnectionResetError):
        pass


Handler.do_GET = fault_do_GET


# ---- answers whose own headers disagree, and a weak validator ----
#   /lengthoff/K/PATH    206 whose Content-Length is not the length its Content-Range names:
#                        without Range "bytes 0-(SIZE-1)/SIZE" with only SIZE-K bytes; with
#                        "bytes=F-[L]" the asked bytes labelled "bytes F-(L-K)/SIZE".
#                        ?ranged=1 answers requests without Range whole (200). PATH may end
#                        in "/" (a URL without a file name)
#   /weaketag/PATH       the file with a weak ETag (W/"...") and a Last-Modified (only the
#                        ETag with ?validators=etag); Range is honoured, but under If-Range
#                        only when it names the date (a weak tag never matches): otherwise
#                        200 with the whole file
FAULT_MODES.update({"lengthoff": 1, "weaketag": 0})
WEAK_DATE = email.utils.formatdate(1700000000, usegmt=True)
answer_before_header_modes = fault_answer


def header_mode_answer(handler, mode, args, data, rate, key):
    size = len(data)
    rng = asked_range(handler, size)
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)
    if mode == "lengthoff" and (rng or query.get("ranged", ["0"])[0] != "1") and not (rng and rng[0] >= size):
        if rng:
            first, last = rng
            body = data[first:last + 1]
            label = "bytes %d-%d/%d" % (first, max(first, last - args[0]), size)
        else:
            body = data[:max(0, size - args[0])]
            label = "bytes 0-%d/%d" % (size - 1, size)
        fault_reply(handler, 206, [("Accept-Ranges", "bytes"), ("Content-Range", label),
                                   ("Content-Length", str(len(body)))], body, rate=rate)
    elif mode == "weaketag":
        extra = [("ETag", 'W/"qavo-weak-%d"' % size)]
        if query.get("validators", [""])[0] != "etag":
            extra.append(("Last-Modified", WEAK_DATE))
        condition = handler.headers.get("If-Range")
        if rng and condition is not None and condition != WEAK_DATE:
            fault_reply(handler, 200, [("Accept-Ranges", "bytes"), ("Content-Length", str(size))] + extra,
                        data, rate=rate)
        else:
            whole_or_range(handler, data, extra, rate)
    else:
        answer_before_header_modes(handler, mode, args, data, rate, key)


fault_answer = header_mode_answer


if __name__ == "__main__":
    main()
