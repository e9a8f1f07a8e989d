#!/usr/bin/env python3
"""An update host for tests: an HTTPS server on 127.0.0.1 serving the files of a folder.

  update_server.py STATE_DIR [PORT]

Serves STATE_DIR/www over TLS with the certificate STATE_DIR/server.pem and its key
STATE_DIR/server.key (made by the test with its own certificate authority). A missing file
answers 404. When STATE_DIR/www/NAME.cut holds a number N, NAME is announced at its full length
but only its first N bytes are sent before the connection is closed. Every answer allows the
page's origin (cresk://app) to read it. Each request's path and query are appended as a line to
STATE_DIR/requests.log. Writes STATE_DIR/pid, then STATE_DIR/port once listening (on PORT, or
on any free port); ends when its parent process ends.
"""
import http.server
import os
import ssl
import sys
import urllib.parse

import serving

state_dir = sys.argv[1]
port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
www = os.path.join(state_dir, "www")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(state_dir, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        name = urllib.parse.urlsplit(self.path).path.lstrip("/")
        path = os.path.realpath(os.path.join(www, name))
        if not path.startswith(os.path.realpath(www) + os.sep) or not os.path.isfile(path):
            body = b"not found"
            self.send_response(404)
            self.send_header("Access-Control-Allow-Origin", "cresk://app")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(path, "rb") as f:
            body = f.read()
        sent = len(body)
        try:
            with open(path + ".cut") as f:
                sent = int(f.read())
        except OSError:
            pass
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "cresk://app")
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[:sent])
        if sent < len(body):
            self.close_connection = True


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(state_dir, "server.pem"), os.path.join(state_dir, "server.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
serving.stop_with_parent(server.shutdown)
serving.publish(state_dir, server.server_address[1])
server.serve_forever()
