#!/usr/bin/python3
"""The site proxy fixture of the server kit, spoken to the way libcurl speaks to it:
absolute-form HTTP, CONNECT with TLS for the fixture host, keep-alive, Range, the rules
file and the access log."""
import http.client, os, shutil, socket, ssl, sys, time, unittest, urllib.request


def kit_env():
    env = {}
    path = os.path.join(os.environ["QAVO_TESTBED"], "servers", "servers.env")
    for line in open(path):
        k, _, v = line.strip().partition("=")
        env[k] = v.strip("'")
    return env


ENV = kit_env()
HOST, PORT = ENV["QAVO_SITEPROXY"].split(":")


def control(path, port=PORT):
    c = http.client.HTTPConnection(HOST, int(port), timeout=10)
    c.request("GET", path)
    r = c.getresponse()
    return r.status, r.read().decode()


class SiteProxy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = os.path.join(ENV["QAVO_WWW"], "siteproxy_test")
        shutil.rmtree(cls.root, ignore_errors=True)
        os.makedirs(os.path.join(cls.root, "site.example", "watch"))
        os.makedirs(os.path.join(cls.root, "www.site.example"))
        cls.page = b"<html><title>one</title></html>"
        cls.video = bytes(range(256)) * 40
        open(os.path.join(cls.root, "site.example", "watch", "1.html"), "wb").write(cls.page)
        open(os.path.join(cls.root, "site.example", "watch", "1.html@q=2"), "wb").write(b"second stage")
        open(os.path.join(cls.root, "site.example", "v.mp4"), "wb").write(cls.video)
        open(os.path.join(cls.root, "www.site.example", "index.html"), "wb").write(b"front page")
        open(os.path.join(cls.root, "proxy.rules"), "w").write(
            "404 site.example/gone\n"
            "drop site.example/cut*\n"
            "302 site.example/moved http://site.example/v.mp4\n"
            "slow site.example/slow/* 20000\n")
        os.makedirs(os.path.join(cls.root, "site.example", "slow"))
        open(os.path.join(cls.root, "site.example", "slow", "v.mp4"), "wb").write(cls.video)
        status, text = control("/open?root=" + urllib.request.quote(cls.root))
        assert status == 200, text
        cls.port = int(text.split("=")[1])
        cls.log = os.path.join(cls.root, "proxy.log")

    @classmethod
    def tearDownClass(cls):
        control("/close?port=%d" % cls.port)

    def conn(self):
        return http.client.HTTPConnection(HOST, self.port, timeout=10)

    def get(self, c, url, headers=None):
        c.request("GET", url, headers=headers or {})
        r = c.getresponse()
        return r.status, r.read(), r

    def log_lines(self):
        return open(self.log).read().splitlines()

    def test_absolute_form_keep_alive_range_and_query(self):
        c = self.conn()
        self.assertEqual(self.get(c, "http://site.example/watch/1.html")[:2], (200, self.page))
        status, body, r = self.get(c, "http://SITE.example/v.mp4", {"Range": "bytes=10-19"})
        self.assertEqual((status, body), (206, self.video[10:20]))
        self.assertEqual(r.getheader("Content-Range"), "bytes 10-19/%d" % len(self.video))
        self.assertEqual(self.get(c, "http://site.example/watch/1.html?q=2")[:2], (200, b"second stage"))
        self.assertEqual(self.get(c, "http://www.site.example/")[:2], (200, b"front page"))
        c.close()
        mine = [l for l in self.log_lines() if "site.example/v.mp4" in l and "GET http://site.example" in l]
        self.assertTrue(mine)
        lines = [l for l in self.log_lines() if "watch/1.html" in l or "www.site.example/" in l]
        conns = {l.split()[1] for l in lines[-3:]}
        self.assertEqual(len(conns), 1, lines)  # one connection for the keep-alive requests

    def test_connect_tunnel_with_certificate_for_the_host(self):
        ctx = ssl.create_default_context(cafile=os.path.join(os.environ["QAVO_TESTBED"], "servers", "ca", "ca.crt"))
        c = http.client.HTTPSConnection(HOST, self.port, timeout=10, context=ctx)
        c.set_tunnel("site.example", 443)
        status, body, _ = self.get(c, "/watch/1.html")
        self.assertEqual((status, body), (200, self.page))
        c.close()
        self.assertIn("GET https://site.example/watch/1.html status=200", self.log_lines()[-1])

    def test_rules_missing_files_and_traversal(self):
        c = self.conn()
        self.assertEqual(self.get(c, "http://site.example/gone")[0], 404)
        self.assertEqual(self.get(c, "http://site.example/nothing.html")[0], 404)
        self.assertEqual(self.get(c, "http://site.example/../siteproxy_test/proxy.rules")[0], 404)
        status, _, r = self.get(c, "http://site.example/moved")
        self.assertEqual((status, r.getheader("Location")), (302, "http://site.example/v.mp4"))
        c.close()
        c = self.conn()
        c.request("GET", "http://site.example/cut/1")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            c.getresponse()
        self.assertIn("site.example/cut/1 status=drop", self.log_lines()[-1])

    def test_slow_rule_paces_the_body(self):
        c = self.conn()
        start = time.time()
        status, body, _ = self.get(c, "http://site.example/slow/v.mp4")
        took = time.time() - start
        c.close()
        self.assertEqual((status, body), (200, self.video))
        self.assertGreater(took, 0.25)  # 10240 bytes at 20000 a second, in 1000-byte steps

    def test_hold_rule_answers_once_the_rule_is_gone(self):
        rules = os.path.join(self.root, "proxy.rules")
        rule = "hold site.example/watch/held\n"
        open(os.path.join(self.root, "site.example", "watch", "held"), "wb").write(b"held page")
        open(rules, "a").write(rule)
        c = self.conn()
        c.request("GET", "http://site.example/watch/held")
        # Another connection's request is answered while the held one is still inside the
        # proxy (it counts among the active requests) without an answer.
        inside, end = False, time.time() + 30
        while not inside and time.time() < end:
            other = self.conn()
            self.assertEqual(self.get(other, "http://site.example/watch/1.html")[0], 200)
            other.close()
            inside = "active=2 " in self.log_lines()[-1]
        self.assertTrue(inside)
        self.assertFalse([l for l in self.log_lines() if "watch/held" in l])
        text = open(rules).read()
        open(rules, "w").write(text.replace(rule, ""))
        r = c.getresponse()
        self.assertEqual((r.status, r.read()), (200, b"held page"))
        c.close()
        self.assertIn("GET http://site.example/watch/held status=200", self.log_lines()[-1])

    def test_folders_outside_the_document_root_are_refused(self):
        self.assertEqual(control("/open?root=/etc")[0], 400)
        self.assertEqual(control("/open?root=" + urllib.request.quote(self.root + "/../.."))[0], 400)


if __name__ == "__main__":
    unittest.main(verbosity=2)
