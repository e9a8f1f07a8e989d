#!/usr/bin/env python3
"""A real FTP server (pyftpdlib) on 127.0.0.1 for the publishing tests, with faults to inject.

  ftp_server.py STATE_DIR ROOT USER PASSWORD [--deny-read NAME]... [--deny-rmdir NAME]...
                [--quota BYTES]

Serves ROOT to USER with full rights. The greeting spans several lines; passive replies name
an address that is not the server's (10.255.255.1), so a client must connect to the address it
already talks to. Faults: a file named NAME cannot be read (--deny-read), a folder named NAME
cannot be removed (--deny-rmdir), and uploads fail with "No space left on device" once BYTES
have been written in all (--quota). Writes STATE_DIR/pid, then STATE_DIR/port once listening.
Ends when its parent process ends.
"""
import argparse
import errno
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

import serving

parser = argparse.ArgumentParser()
parser.add_argument("state_dir")
parser.add_argument("root")
parser.add_argument("user")
parser.add_argument("password")
parser.add_argument("--deny-read", action="append", default=[])
parser.add_argument("--deny-rmdir", action="append", default=[])
parser.add_argument("--quota", type=int, default=None)
args = parser.parse_args()
written = [0]


class QuotaFile:
    """A file being uploaded that fails as a full disk does once the quota is spent."""

    def __init__(self, inner):
        self._inner = inner

    def write(self, data):
        if written[0] + len(data) > args.quota:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        written[0] += len(data)
        return self._inner.write(data)

    def __getattr__(self, name):
        return getattr(self._inner, name)


class FaultyFS(AbstractedFS):
    def open(self, filename, mode):
        if "r" in mode and os.path.basename(filename) in args.deny_read:
            raise PermissionError(errno.EACCES, os.strerror(errno.EACCES))
        opened = super().open(filename, mode)
        if "w" in mode and args.quota is not None:
            return QuotaFile(opened)
        return opened

    def rmdir(self, path):
        if os.path.basename(path) in args.deny_rmdir:
            raise PermissionError(errno.EACCES, os.strerror(errno.EACCES))
        return super().rmdir(path)


authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
handler = FTPHandler
handler.authorizer = authorizer
handler.abstracted_fs = FaultyFS
handler.masquerade_address = "10.255.255.1"
handler.banner = (
    "Brivella test FTP server, ready for the publishing tests of the website builder.\r\n"
    "A second line, so that the greeting is a multi-line reply"
)

server = FTPServer(("127.0.0.1", 0), handler)


serving.stop_with_parent(lambda: os._exit(0))
serving.publish(args.state_dir, server.address[1])
server.serve_forever()
