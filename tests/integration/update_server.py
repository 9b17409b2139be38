#!/usr/bin/python3
"""A small HTTPS update service for the tests.

usage: update_server.py CERT KEY ROUTES.json LOG PORT

Each request reads ROUTES.json afresh: {"/path": {"status": 200, "headers": {...},
"body_file": PATH | "body": TEXT, "content_length": "auto" | "omit" | TEXT,
"drip": BYTES_PER_SECOND}}; the
key is the path without its query. Requests are logged one per line as JSON:
{"path", "query", "user_agent", "accept"}. HTTP/1.0 responses, so a body without
Content-Length simply ends when the connection closes.
"""
import http.server
import json
import ssl
import sys
import time
import urllib.parse

cert, key, routes_path, log_path, port = sys.argv[1:6]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        with open(log_path, "a") as log:
            log.write(json.dumps({"path": url.path, "query": url.query,
                                  "user_agent": self.headers.get("User-Agent"),
                                  "accept": self.headers.get("Accept")}) + "\n")
        with open(routes_path) as f:
            routes = json.load(f)
        route = routes.get(url.path, {"status": 404, "body": "not here"})
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        self.send_response_only(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        length = route.get("content_length", "auto")
        if length == "auto":
            self.send_header("Content-Length", str(len(body)))
        elif length != "omit":
            self.send_header("Content-Length", length)
        self.end_headers()
        try:
            rate = route.get("drip")
            if rate:
                # A slow line: a tenth of a second's worth at a time.
                piece = max(1, int(rate) // 10)
                for i in range(0, len(body), piece):
                    self.wfile.write(body[i:i + piece])
                    self.wfile.flush()
                    time.sleep(piece / rate)
            else:
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
