#!/usr/bin/env python3
"""A stand-in for the online picture service's HTTP API, for tests: listens on 127.0.0.1,
records every request and answers as a script file says.

  recording_service.py STATE_DIR

Writes STATE_DIR/pid, then STATE_DIR/port once listening. Reads STATE_DIR/script.json on every request: an object
mapping "METHOD /path" to {"status": int, "body": text} (or "body_base64" for bytes, with
"type" for their content type); a path without an entry answers 404.
Appends one JSON line per request to STATE_DIR/requests.jsonl: method, path, headers (name and
value pairs in order), and for multipart bodies each part in order with its raw headers, its
name, file name, content type and content (text, or base64 for bytes that are not UTF-8).
Ends when its parent process ends.
"""
import base64
import http.server
import json
import os
import sys

import serving

state_dir = sys.argv[1]


def parse_disposition(value):
    params = {}
    for piece in value.split(";")[1:]:
        if "=" in piece:
            key, _, raw = piece.strip().partition("=")
            if raw.startswith('"') and raw.endswith('"'):
                raw = raw[1:-1]
            params[key] = raw
    return params


def split_multipart(body, content_type):
    boundary = None
    for piece in content_type.split(";")[1:]:
        key, _, value = piece.strip().partition("=")
        if key == "boundary":
            boundary = value.strip('"')
    if not boundary:
        return None
    delimiter = b"--" + boundary.encode()
    parts = []
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, content = chunk.partition(b"\r\n\r\n")
        if content.endswith(b"\r\n"):
            content = content[:-2]
        headers = [line.decode("latin-1") for line in head.split(b"\r\n") if line]
        part = {"headers": headers, "name": None, "filename": None, "content_type": None}
        for line in headers:
            name, _, value = line.partition(":")
            if name.lower() == "content-disposition":
                params = parse_disposition(value.strip())
                part["name"] = params.get("name")
                part["filename"] = params.get("filename")
            elif name.lower() == "content-type":
                part["content_type"] = value.strip()
        try:
            part["text"] = content.decode("utf-8")
        except UnicodeDecodeError:
            part["base64"] = base64.b64encode(content).decode()
        part["size"] = len(content)
        parts.append(part)
    return parts


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
        }
        content_type = self.headers.get("Content-Type") or ""
        if content_type.startswith("multipart/form-data"):
            record["parts"] = split_multipart(body, content_type)
        with open(os.path.join(state_dir, "requests.jsonl"), "a") as log:
            log.write(json.dumps(record) + "\n")
        try:
            with open(os.path.join(state_dir, "script.json")) as f:
                script = json.load(f)
        except (OSError, ValueError):
            script = {}
        answer = script.get(self.command + " " + self.path, {"status": 404, "body": "{}"})
        if "body_base64" in answer:
            payload = base64.b64decode(answer["body_base64"])
        else:
            payload = answer.get("body", "").encode()
        self.send_response(answer.get("status", 200))
        self.send_header("Content-Type", answer.get("type", "application/json"))
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = handle_any
    do_POST = handle_any


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
serving.stop_with_parent(server.shutdown)
serving.publish(state_dir, server.server_address[1])
server.serve_forever()
