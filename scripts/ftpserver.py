#!/usr/bin/python3
"""FTP server for the tests (pyftpdlib): anonymous and user "qavo" (password "secret"),
read-only on the document root, with REST. Usage: ftpserver.py PORT ROOT LOG"""
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

port, root, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
logging.basicConfig(filename=log, level=logging.INFO, format="%(message)s")
auth = DummyAuthorizer()
auth.add_anonymous(root, perm="elr")
auth.add_user("qavo", "secret", root, perm="elr")
handler = FTPHandler
handler.authorizer = auth
handler.passive_ports = None
server = FTPServer(("127.0.0.1", port), handler)
server.max_cons = 64
server.serve_forever()
