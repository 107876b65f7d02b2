#!/usr/bin/python3
"""Server kit for the tests: nginx (HTTP, HTTPS with the trusted test CA, HTTPS with an
untrusted certificate) and an FTP server with REST, all on free loopback ports.

  servers.py start STATE [--root DIR]   starts them, writes STATE/servers.env, prints it
  servers.py stop STATE                 stops them

STATE/servers.env holds shell assignments: QAVO_HTTP, QAVO_HTTPS, QAVO_HTTPS_UNTRUSTED,
QAVO_FTP (base URLs), QAVO_WWW (the document root) and QAVO_WWW_WIN (the same as a Wine
path), QAVO_HTTP_LOG and QAVO_FTP_LOG (access logs). Extra servers add their own lines:
QAVO_FAULT (the fault server) with QAVO_FAULT_LOG (its log of requests and bytes sent), QAVO_SITEPROXY (host:port of the site proxy fixture, see
siteproxy.py) with QAVO_SITES and QAVO_SITES_WIN (its default fixture folder).
"""
import argparse, os, signal, socket, subprocess, sys, time

HERE = os.path.dirname(os.path.abspath(__file__))

NGINX_CONF = r"""
worker_processes 2;
pid {state}/nginx.pid;
error_log {state}/nginx-error.log warn;
{user}
events {{ worker_connections 256; }}
http {{
    access_log off;
    log_format qavo '$remote_addr "$request" $status range="$http_range" sent=$body_bytes_sent';
    default_type application/octet-stream;
    sendfile on;
    client_body_temp_path {state}/tmp/body;
    proxy_temp_path {state}/tmp/proxy;
    fastcgi_temp_path {state}/tmp/fastcgi;
    uwsgi_temp_path {state}/tmp/uwsgi;
    scgi_temp_path {state}/tmp/scgi;
    server {{
        listen 127.0.0.1:{http};
        listen 127.0.0.1:{https} ssl;
        ssl_certificate {ca}/server.crt;
        ssl_certificate_key {ca}/server.key;
{common}
    }}
    server {{
        listen 127.0.0.1:{untrusted} ssl;
        ssl_certificate {ca}/untrusted.crt;
        ssl_certificate_key {ca}/untrusted.key;
{common}
    }}
}}
"""

COMMON = r"""
        root {root};
        access_log {state}/http-access.log qavo;
        # ?rate=50k slows the response down (per connection), evenly: without a bound on one
        # send, nginx sends each second's allowance at once and runs that far ahead of a client.
        if ($arg_rate) {{ set $limit_rate $arg_rate; }}
        sendfile_max_chunk 16k;
        # /r/PATH answers 302 to /PATH; /loop redirects to itself.
        location /r/ {{ rewrite ^/r/(.*)$ /$1 redirect; }}
        location = /loop {{ return 302 /loop; }}
        location = /status/500 {{ return 500 "server error page\n"; }}
        location = /status/403 {{ return 403 "forbidden page\n"; }}
        # Sets a cookie and echoes the cookies a client sends.
        location = /setcookie {{ add_header Set-Cookie "qsession=c00k1e; Path=/"; return 200 "cookie set\n"; }}
        location = /echocookie {{ return 200 "cookie=[$http_cookie]\n"; }}
        location = /echoagent {{ return 200 "agent=[$http_user_agent]\n"; }}
"""


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, timeout=15.0):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def win_path(path):
    return "Z:" + path.replace("/", "\\")


def stop(state):
    for name in ("nginx.pid", "ftp.pid"):
        p = os.path.join(state, name)
        if os.path.exists(p):
            try:
                pid = int(open(p).read().strip())
                os.kill(pid, signal.SIGQUIT if name == "nginx.pid" else signal.SIGTERM)
                for _ in range(100):
                    os.kill(pid, 0)
                    time.sleep(0.05)
            except (OSError, ValueError):
                pass
            if os.path.exists(p):
                os.remove(p)
    extra = os.path.join(state, "extra.pids")
    if os.path.exists(extra):
        for line in open(extra):
            try:
                os.kill(int(line), signal.SIGTERM)
            except (OSError, ValueError):
                pass
        os.remove(extra)
    env = os.path.join(state, "servers.env")
    if os.path.exists(env):
        os.remove(env)


def start_extra(state, script, name, args):
    """Starts one of the kit's own Python servers on a free port, when the script is there;
    its pid goes to extra.pids. Returns the port, or None."""
    path = os.path.join(HERE, script)
    if not os.path.exists(path):
        return None
    port = free_port()
    p = subprocess.Popen(["/usr/bin/python3", path] + args(port),
                         stdin=subprocess.DEVNULL, stdout=open(os.path.join(state, name + ".out"), "w"),
                         stderr=subprocess.STDOUT, start_new_session=True)
    open(os.path.join(state, "extra.pids"), "a").write("%d\n" % p.pid)
    if not wait_port(port):
        sys.exit("servers: %s did not open" % script)
    return port


def start(state, root):
    stop(state)
    os.makedirs(os.path.join(state, "tmp"), exist_ok=True)
    os.makedirs(root, exist_ok=True)
    ca = os.path.join(state, "ca")
    subprocess.run([os.path.join(HERE, "testca.sh"), ca], check=True)
    ports = dict(http=free_port(), https=free_port(), untrusted=free_port())
    user = "user root;" if os.geteuid() == 0 else ""
    common = COMMON.format(root=root, state=state)
    conf = NGINX_CONF.format(state=state, user=user, ca=ca, common=common, **ports)
    conf_path = os.path.join(state, "nginx.conf")
    open(conf_path, "w").write(conf)
    subprocess.run(["/usr/sbin/nginx", "-p", state, "-e", os.path.join(state, "nginx-error.log"),
                    "-c", conf_path], check=True, stdin=subprocess.DEVNULL)
    ftp_port = free_port()
    ftp_log = os.path.join(state, "ftp-access.log")
    ftp = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "ftpserver.py"), str(ftp_port), root, ftp_log],
                           stdin=subprocess.DEVNULL, stdout=open(os.path.join(state, "ftp.out"), "w"),
                           stderr=subprocess.STDOUT, start_new_session=True)
    open(os.path.join(state, "ftp.pid"), "w").write(str(ftp.pid))
    for p in list(ports.values()) + [ftp_port]:
        if not wait_port(p):
            sys.exit("servers: port %d did not open" % p)
    env = {
        "QAVO_HTTP": "http://127.0.0.1:%d" % ports["http"],
        "QAVO_HTTPS": "https://127.0.0.1:%d" % ports["https"],
        "QAVO_HTTPS_UNTRUSTED": "https://127.0.0.1:%d" % ports["untrusted"],
        "QAVO_FTP": "ftp://127.0.0.1:%d" % ftp_port,
        "QAVO_WWW": root,
        "QAVO_WWW_WIN": win_path(root),
        "QAVO_HTTP_LOG": os.path.join(state, "http-access.log"),
        "QAVO_FTP_LOG": ftp_log,
    }
    fport = start_extra(state, "faultserver.py", "fault", lambda port: [str(port), root])
    if fport:
        env["QAVO_FAULT"] = "http://127.0.0.1:%d" % fport
        env["QAVO_FAULT_LOG"] = os.path.join(state, "fault.out")
    pport = start_extra(state, "siteproxy.py", "siteproxy", lambda port: [str(port), state, ca, root])
    if pport:
        env["QAVO_SITEPROXY"] = "127.0.0.1:%d" % pport
        env["QAVO_SITES"] = os.path.join(root, "sites")
        env["QAVO_SITES_WIN"] = win_path(env["QAVO_SITES"])
    text = "".join("%s='%s'\n" % kv for kv in env.items())
    tmp = os.path.join(state, "servers.env.tmp")
    open(tmp, "w").write(text)
    os.replace(tmp, os.path.join(state, "servers.env"))
    sys.stdout.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cmd", choices=["start", "stop"])
    ap.add_argument("state")
    ap.add_argument("--root")
    a = ap.parse_args()
    state = os.path.abspath(a.state)
    os.makedirs(state, exist_ok=True)
    if a.cmd == "stop":
        stop(state)
    else:
        start(state, os.path.abspath(a.root or os.path.join(state, "www")))


if __name__ == "__main__":
    main()
