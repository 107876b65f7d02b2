#!/usr/bin/python3
"""Whole-download throughput and CPU time of qavo_dl against aria2c and curl.

Serves a 512 MiB random file from loopback nginx (the server kit) and downloads it with
qavo_dl (1, 3 and 7 peers), aria2c (-x N -s N -k 1M, same N) and curl (one connection), once
with nginx limit_rate 16m per connection and once unlimited. Prints MB/s, CPU seconds per GiB
and the qavo/aria2c ratio, and checks every file's SHA-256. The wine-libcurl column is libcurl
alone under Wine (curlbase.exe, one connection): the platform's ceiling for qavo_dl.

  bench.py [--build DIR] [--size MIB] [--peers 1,3,7]
"""
import argparse, hashlib, os, resource, shutil, subprocess, sys, time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def proc_cpu(pid):
    """CPU seconds (user + system) a running process has used so far."""
    try:
        fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def wineserver_pids(prefix):
    pids = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            cmd = open("/proc/%s/cmdline" % d, "rb").read()
            env = open("/proc/%s/environ" % d, "rb").read()
        except OSError:
            continue
        if b"wineserver" in cmd and (b"WINEPREFIX=" + prefix.encode()) in env:
            pids.append(int(d))
    return pids


def run(cmd, env=None, server_pids=()):
    """Runs cmd; returns (seconds, cpu seconds of it and of the given server processes)."""
    before = sum(proc_cpu(p) for p in server_pids)
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    secs = time.monotonic() - t0
    cpu = ru.ru_utime + ru.ru_stime + sum(proc_cpu(p) for p in server_pids) - before
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s failed with %d" % (cmd[0], os.waitstatus_to_exitcode(status)))
    return secs, cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--size", type=int, default=512, help="file size in MiB")
    ap.add_argument("--peers", default="1,3,7")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    dl = os.path.join(build, "Qavo", "qavo_dl.exe")
    if not os.path.exists(dl):
        dl = os.path.join(build, "testbin", "qavo_dl.exe")
    if not os.path.exists(dl):
        sys.exit("bench: qavo_dl.exe not built in %s" % build)
    base = os.path.join(build, "testbin", "curlbase.exe")
    work = os.path.join(build, "bench")
    bed, state = os.path.join(work, "testbed"), os.path.join(work, "servers")
    # Downloads land in memory so disk write-back does not blur the numbers.
    out = "/dev/shm/qavo-bench-out" if os.path.isdir("/dev/shm") else os.path.join(work, "out")
    www = os.path.join(state, "www")
    os.makedirs(www, exist_ok=True)
    src = os.path.join(www, "big.bin")
    if not os.path.exists(src) or os.path.getsize(src) != a.size << 20:
        with open(src, "wb") as f:
            for _ in range(a.size):
                f.write(os.urandom(1 << 20))
    want = sha256(src)
    subprocess.run([os.path.join(TOP, "scripts", "testbed.sh"), "start", bed, os.path.join(build, "Qavo"),
                    os.path.join(build, "testbin")], check=True, stdout=subprocess.DEVNULL)
    env_text = subprocess.run(["/usr/bin/python3", os.path.join(TOP, "scripts", "servers.py"), "start", state],
                              check=True, capture_output=True, text=True).stdout
    servers = dict(l.split("=", 1) for l in env_text.splitlines())
    http = servers["QAVO_HTTP"].strip("'")
    env = dict(os.environ, QAVO_TESTBED_ENV=os.path.join(bed, "testbed.env"))
    prefix = os.path.join(bed, "prefix")
    wpids = wineserver_pids(prefix)
    gib = (a.size << 20) / float(1 << 30)
    mb = (a.size << 20) / 1e6
    rows = []
    try:
        for label, query in (("16m/conn", "?rate=16m"), ("unlimited", "")):
            url = http + "/big.bin" + query
            for n in [int(x) for x in a.peers.split(",")]:
                res = {}
                tools = {
                    "qavo": [os.path.join(TOP, "scripts", "wine-run.sh"), dl, "--peers", str(n), url,
                             "Z:" + os.path.join(out, "qavo.bin").replace("/", "\\")],
                    "aria2c": ["aria2c", "-q", "-x", str(n), "-s", str(n), "-k", "1M", "--file-allocation=none",
                               "--allow-overwrite=true", "-d", out, "-o", "aria2c.bin", url],
                }
                if n == 1:
                    tools["curl"] = ["curl", "-s", "-o", os.path.join(out, "curl.bin"), url]
                    if os.path.exists(base):
                        tools["curlbase"] = [os.path.join(TOP, "scripts", "wine-run.sh"), base, url,
                                             "Z:" + os.path.join(out, "curlbase.bin").replace("/", "\\")]
                for name, cmd in tools.items():
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)
                    secs, cpu = run(cmd, env, wpids if name in ("qavo", "curlbase") else ())
                    got = sha256(os.path.join(out, name + ".bin"))
                    res[name] = (mb / secs, cpu / gib, got == want)
                rows.append((label, n, res))
                print_row(label, n, res)
    finally:
        subprocess.run(["/usr/bin/python3", os.path.join(TOP, "scripts", "servers.py"), "stop", state])
        subprocess.run([os.path.join(TOP, "scripts", "testbed.sh"), "stop", bed], stdout=subprocess.DEVNULL)
    bad = [r for r in rows if not all(ok for _, _, ok in r[2].values())]
    shutil.rmtree(out, ignore_errors=True)
    print("sha256:", "all equal" if not bad else "MISMATCH")
    return 1 if bad else 0


HEADER_DONE = []


def print_row(label, n, res):
    if not HEADER_DONE:
        print("%-10s %2s  %-22s %-22s %-22s %-22s %s" % ("server", "N", "qavo MB/s cpu-s/GiB", "aria2c MB/s cpu-s/GiB",
                                                       "curl MB/s cpu-s/GiB", "wine-libcurl MB/s cpu", "qavo/aria2c"))
        HEADER_DONE.append(1)
    cell = lambda k: ("%8.1f %8.2f%s" % (res[k][0], res[k][1], "" if res[k][2] else " BAD")) if k in res else "-"
    ratio = res["qavo"][0] / res["aria2c"][0]
    print("%-10s %2d  %-22s %-22s %-22s %-22s %.2f" % (label, n, cell("qavo"), cell("aria2c"), cell("curl"),
                                                 cell("curlbase"), ratio))
    sys.stdout.flush()


if __name__ == "__main__":
    sys.exit(main())
