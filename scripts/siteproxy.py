#!/usr/bin/python3
"""Forward-proxy site fixture of the server kit: serves fictitious site hosts (names under
".example", which never resolve) from fixture folders, so the site plug-ins' tests never
reach a live site. Python standard library only.

  siteproxy.py PORT STATE CADIR DOCROOT

PORT is the control port. It is a proxy itself, serving from DOCROOT/sites, and it answers
two control requests in origin form:
  GET /open?root=FOLDER   a new proxy on a free port serving FOLDER (a Unix path, or its
                          Wine form Z:\\...; it must lie under DOCROOT); answers "port=N"
  GET /close?port=N       stops that proxy

A proxy serves absolute-form requests ("GET http://host/path HTTP/1.1") and CONNECT
host:443 (TLS with a certificate for that host, signed by CADIR's test CA, then
origin-form requests inside). A request for host H and path P is answered from the file
FOLDER/H/P ("index.html" for a folder; with a query Q the file "P@Q" first, then P), with
Range support and keep-alive. FOLDER/proxy.rules, read on every request, changes the answer
for chosen pages; one rule a line, the page written as host and path without query, a
trailing "*" matching any rest:
  404 vidsite1.example/watch/7     answer that status with a short body
  drop vidsite1.example/watch/8    close the connection without an answer
  302 cdn.example/v/1 http://...   redirect there
  slow cdn.example/img/* 200000    send the body at that many bytes a second
  hold vidsite1.example/watch/9    answer only once the rule is gone from the file (at
                                   most two minutes later)
Every request is logged to FOLDER/proxy.log, one line when its answer starts:
  t=SECONDS conn=N active=N METHOD SCHEME://HOST/PATH?QUERY status=S bytes=B
conn numbers the client connections (a tunnel keeps its CONNECT's number); active counts
the requests of this proxy being answered at that moment, this one included.
"""
import os, re, socket, socketserver, ssl, subprocess, sys, threading, time, urllib.parse

STATE = CADIR = DOCROOT = ""
CONTROL = None
listeners = {}              # port -> Listener
listeners_lock = threading.Lock()
cert_lock = threading.Lock()
T0 = time.time()

TYPES = {".html": "text/html", ".htm": "text/html", ".json": "application/json",
         ".txt": "text/plain", ".js": "text/javascript", ".jpg": "image/jpeg",
         ".png": "image/png", ".gif": "image/gif", ".mp4": "video/mp4", ".mp3": "audio/mpeg"}


def unix_path(path):
    if re.match(r"^[A-Za-z]:\\", path):
        path = path[2:].replace("\\", "/")
    return os.path.realpath(path)


def host_cert(host):
    """Certificate and key for host, made once and signed by the test CA."""
    d = os.path.join(STATE, "sitecerts")
    os.makedirs(d, exist_ok=True)
    name = re.sub(r"[^a-z0-9.-]", "_", host)
    crt, key = os.path.join(d, name + ".crt"), os.path.join(d, name + ".key")
    with cert_lock:
        if not os.path.exists(crt):
            csr, ext = os.path.join(d, name + ".csr"), os.path.join(d, name + ".ext")
            open(ext, "w").write("subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\n"
                                 "keyUsage=digitalSignature,keyEncipherment\n"
                                 "extendedKeyUsage=serverAuth\n" % host)
            subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + host,
                            "-keyout", key, "-out", csr], check=True, capture_output=True)
            subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(CADIR, "ca.crt"),
                            "-CAkey", os.path.join(CADIR, "ca.key"), "-set_serial",
                            str(int(time.time() * 1000000)), "-days", "3650", "-extfile", ext,
                            "-out", crt + ".tmp"], check=True, capture_output=True)
            os.replace(crt + ".tmp", crt)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    return ctx


class Site:
    """One fixture folder: its files, rules, log and request counters."""

    def __init__(self, root):
        self.root = root
        self.log_path = os.path.join(root, "proxy.log")
        self.lock = threading.Lock()
        self.active = 0
        self.conns = 0

    def next_conn(self):
        with self.lock:
            self.conns += 1
            return self.conns

    def log(self, line):
        with self.lock:
            with open(self.log_path, "a") as f:
                f.write(line + "\n")

    def rule(self, host, path):
        try:
            lines = open(os.path.join(self.root, "proxy.rules")).read().splitlines()
        except OSError:
            return None
        page = host + path
        for line in lines:
            parts = line.split()
            if len(parts) < 2 or parts[0].startswith("#"):
                continue
            want = parts[1]
            if page == want or (want.endswith("*") and page.startswith(want[:-1])):
                return parts
        return None

    def file_for(self, host, path, query):
        base = os.path.realpath(os.path.join(self.root, host))
        rel = urllib.parse.unquote(path).lstrip("/")
        full = os.path.realpath(os.path.join(base, rel))
        if full != base and not full.startswith(base + os.sep):
            return None
        if os.path.isdir(full):
            full = os.path.join(full, "index.html")
        if query and os.path.isfile(full + "@" + query):
            return full + "@" + query
        return full if os.path.isfile(full) else None


def read_head(rf):
    """Request line and headers; None at the connection's end."""
    line = rf.readline(65537)
    while line in (b"\r\n", b"\n"):
        line = rf.readline(65537)
    if not line:
        return None
    headers = {}
    while True:
        h = rf.readline(65537)
        if h in (b"\r\n", b"\n", b""):
            break
        k, _, v = h.decode("latin-1").partition(":")
        headers[k.strip().lower()] = v.strip()
    return line.decode("latin-1").split(), headers


def send(sock, status, headers, body=b""):
    reason = {200: "OK", 206: "Partial Content", 302: "Found", 400: "Bad Request",
              404: "Not Found", 416: "Range Not Satisfiable"}.get(status, "Status")
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    head += "".join("%s: %s\r\n" % kv for kv in headers) + "\r\n"
    sock.sendall(head.encode("latin-1") + body)


def answer(sock, site, conn, method, scheme, host, target, headers):
    """Answers one request; False when the connection is to be closed."""
    path, _, query = target.partition("?")
    if not path.startswith("/"):
        path = "/" + path
    keep = headers.get("connection", "").lower() != "close" and headers.get("proxy-connection", "").lower() != "close"
    with site.lock:
        site.active += 1
        active = site.active
    try:
        status, body, extra = 404, b"not found\n", []
        rule = site.rule(host, path)
        held_until = time.time() + 120
        while rule and rule[0] == "hold" and time.time() < held_until:
            time.sleep(0.05)
            rule = site.rule(host, path)
        name = None
        if rule and rule[0] == "drop":
            site.log("t=%.3f conn=%d active=%d %s %s://%s%s status=drop bytes=0" %
                     (time.time() - T0, conn, active, method, scheme, host, target))
            return False
        if rule and rule[0].isdigit():
            status = int(rule[0])
            if status in (301, 302, 303, 307, 308) and len(rule) > 2:
                body, extra = b"", [("Location", rule[2])]
            else:
                body = b"status page\n"
        else:
            name = site.file_for(host, path, query)
            if name:
                data = open(name, "rb").read()
                status, body = 200, data
                extra = [("Content-Type", TYPES.get(os.path.splitext(name)[1].lower(), "application/octet-stream")),
                         ("Accept-Ranges", "bytes")]
                m = re.match(r"bytes=(\d+)-(\d*)$", headers.get("range", ""))
                if m:
                    first = int(m.group(1))
                    last = min(int(m.group(2)), len(data) - 1) if m.group(2) else len(data) - 1
                    if first >= len(data):
                        status, body, extra = 416, b"", [("Content-Range", "bytes */%d" % len(data))]
                    else:
                        status, body = 206, data[first:last + 1]
                        extra.append(("Content-Range", "bytes %d-%d/%d" % (first, last, len(data))))
        site.log("t=%.3f conn=%d active=%d %s %s://%s%s status=%d bytes=%d" %
                 (time.time() - T0, conn, active, method, scheme, host, target, status, len(body)))
        extra.append(("Content-Length", str(len(body))))
        if not keep:
            extra.append(("Connection", "close"))
        if method == "HEAD":
            body = b""
        if rule and rule[0] == "slow" and len(rule) > 2 and rule[2].isdigit() and body:
            # The head at once, the body in twentieths of a second's worth.
            step = max(1, int(rule[2]) // 20)
            send(sock, status, extra, body[:step])
            for i in range(step, len(body), step):
                time.sleep(0.05)
                sock.sendall(body[i:i + step])
        else:
            send(sock, status, extra, body)
        return keep
    finally:
        with site.lock:
            site.active -= 1


def control(sock, target):
    url = urllib.parse.urlsplit(target)
    q = urllib.parse.parse_qs(url.query)
    if url.path == "/open" and "root" in q:
        root = unix_path(q["root"][0])
        docroot = os.path.realpath(DOCROOT)
        if not root.startswith(docroot + os.sep) or not os.path.isdir(root):
            send(sock, 400, [("Content-Length", "12"), ("Connection", "close")], b"bad folder\r\n")
            return
        lst = Listener(Site(root))
        with listeners_lock:
            listeners[lst.port] = lst
        body = ("port=%d\n" % lst.port).encode()
    elif url.path == "/close" and "port" in q:
        with listeners_lock:
            lst = listeners.pop(int(q["port"][0]), None)
        if lst:
            lst.stop()
        body = b"closed\n"
    else:
        body = b"unknown\n"
    send(sock, 200, [("Content-Length", str(len(body))), ("Connection", "close")], body)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        site, is_control = self.server.site, self.server.is_control
        conn = site.next_conn()
        sock, tls_host = self.request, None
        rf = sock.makefile("rb")
        try:
            while True:
                got = read_head(rf)
                if got is None:
                    return
                line, headers = got
                if len(line) != 3:
                    send(sock, 400, [("Content-Length", "0"), ("Connection", "close")])
                    return
                method, target = line[0].upper(), line[1]
                if method == "CONNECT" and tls_host is None:
                    tls_host = target.rsplit(":", 1)[0].lower()
                    ctx = host_cert(tls_host)
                    sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    sock = ctx.wrap_socket(sock, server_side=True)
                    rf = sock.makefile("rb")
                    continue
                if tls_host:
                    scheme, host, rest = "https", tls_host, target
                elif target.lower().startswith("http://"):
                    scheme = "http"
                    host, _, rest = target[7:].partition("/")
                    host, rest = host.split(":")[0].lower(), "/" + rest
                elif is_control:
                    control(sock, target)
                    return
                else:
                    send(sock, 400, [("Content-Length", "0"), ("Connection", "close")])
                    return
                if not answer(sock, site, conn, method, scheme, host, rest, headers):
                    return
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


class Listener:
    def __init__(self, site, port=0, is_control=False):
        self.server = Server(("127.0.0.1", port), Handler)
        self.server.site, self.server.is_control = site, is_control
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def main():
    global STATE, CADIR, DOCROOT, CONTROL
    port = int(sys.argv[1])
    STATE, CADIR, DOCROOT = [os.path.abspath(a) for a in sys.argv[2:5]]
    default = os.path.join(DOCROOT, "sites")
    os.makedirs(default, exist_ok=True)
    CONTROL = Listener(Site(default), port, is_control=True)
    CONTROL.thread.join()


if __name__ == "__main__":
    main()
