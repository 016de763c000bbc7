"""Logging peer for the HTTP upload tests: answers every PUT (200 by default) and records
the request line, the headers in the order they came and the sha256 of the body. Also
usable as an HTTP proxy target: a request line with an absolute URL is recorded as sent.

    with LogPeer() as peer:                       # 127.0.0.1, free port, stops by itself
        peer.port
        peer.requests   # [Recorded(line, headers, body_sha256), ...]
    LogPeer(status=403, body=b"...")              # another answer
    LogPeer(announce=10**9)                       # 200 announcing a body it never sends

Standard library only.
"""

import hashlib
import http.server
import threading


class Recorded:
    """One request as a peer saw it: `line`, `headers` [(name, value), ...] in order."""

    def __init__(self, line, headers, **facts):
        self.line, self.headers = line, headers
        self.__dict__.update(facts)

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def names(self):
        return [k for k, _ in self.headers]


class LoopbackPeer:
    """A threaded HTTP server on 127.0.0.1 that stops when its block ends or after
    `lifetime` seconds; subclasses call serve(handler_class, lifetime)."""

    def serve(self, handler, lifetime):
        self.requests = []
        self.stopping = threading.Event()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.timer = threading.Timer(lifetime, self.stop)
        self.timer.daemon = True
        self.timer.start()

    def stop(self):
        self.timer.cancel()
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class LogPeer(LoopbackPeer):
    def __init__(self, status=200, body=b"", announce=None, lifetime=120):
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_PUT(self):
                n = int(self.headers.get("Content-Length") or 0)
                digest = hashlib.sha256()
                while n > 0:
                    chunk = self.rfile.read(min(n, 1 << 20))
                    if not chunk:
                        break
                    digest.update(chunk)
                    n -= len(chunk)
                owner.requests.append(Recorded(self.requestline, list(self.headers.items()),
                                               body_sha256=digest.hexdigest()))
                self.send_response(status)
                if announce is not None:
                    # A body announced and held back: a client that waits for it hangs.
                    self.send_header("Content-Length", str(announce))
                    self.end_headers()
                    self.wfile.flush()
                    owner.stopping.wait(lifetime)
                    self.close_connection = True
                    return
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        self.serve(Handler, lifetime)
