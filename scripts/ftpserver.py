#!/usr/bin/python3
"""FTP server for the tests (pyftpdlib): anonymous and user "qavo" (password "secret"),
read-only on the document root, with REST; files under a "slow" folder are sent at
256 KiB/s. Usage: ftpserver.py PORT ROOT LOG"""
import logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

port, root, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
logging.basicConfig(filename=log, level=logging.INFO, format="%(message)s")
auth = DummyAuthorizer()
auth.add_anonymous(root, perm="elr")
auth.add_user("qavo", "secret", root, perm="elr")


class Handler(FTPHandler):
    # Like vsftpd and most servers, the reply that opens a RETR transfer names the file's
    # size, which is how FTP clients learn it without a SIZE command.
    def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
        if cmd != "RETR" or file is None:
            return FTPHandler.push_dtp_data(self, data, isproducer, file, cmd)
        size = os.fstat(file.fileno()).st_size
        respond = self.respond

        def named(line, *args, **kw):
            code = line[:4]
            if code in ("125 ", "150 "):
                line = code + "Opening BINARY mode data connection (%d bytes)." % size
            return respond(line, *args, **kw)

        self.respond = named
        try:
            return FTPHandler.push_dtp_data(self, data, isproducer, file, cmd)
        finally:
            self.respond = respond


class SlowDTP(ThrottledDTPHandler):
    # Files under a folder named "slow" go out at 256 KiB/s per connection, so that a
    # transfer lasts long enough for parallel connections, stops and resumes.
    @property
    def write_limit(self):
        f = getattr(self, "file_obj", None)
        return 256 * 1024 if f is not None and "/slow/" in getattr(f, "name", "") else 0


handler = Handler
handler.dtp_handler = SlowDTP
handler.authorizer = auth
handler.passive_ports = None
server = FTPServer(("127.0.0.1", port), handler)
server.max_cons = 64
server.serve_forever()
