"""Loopback servers for network tests (standard library only, 127.0.0.1, port 0).

    with HttpServer({"/latest": Reply(200, b'{"tag_name":"v1"}')}) as s:
        s.url("/latest")        # "http://127.0.0.1:PORT/latest"
        s.requests              # [(method, path, {lower-case header: value}), ...]
    with SilentServer() as s:   # accepts connections and never answers
        s.url("/x")

    with HttpServer(routes, tls=("srv.pem", "srv.key")) as s:   # HTTPS; s.url() "https://..."

Reply(trickle=(n, seconds)) sends a Content-Length body n bytes at a time, pausing between.
Every server stops when its block ends, and by itself after `lifetime` seconds.
Callers also set no_proxy (NO_PROXY_ENV) so nothing goes through a proxy.
"""

import http.server
import socket
import subprocess
import ssl
import threading
import time

NO_PROXY_ENV = {"no_proxy": "127.0.0.1,localhost", "NO_PROXY": "127.0.0.1,localhost"}


def free_port():
    """A port on 127.0.0.1 that was free a moment ago, for peers that cannot take port 0."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, name, limit=15):
    """Waits until a peer process accepts connections on 127.0.0.1:port; fails with its
    stderr when it exits first or does not listen within `limit` seconds."""
    deadline = time.time() + limit
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("%s did not start: %r" % (name, proc.stderr.read()))
            time.sleep(0.05)


class Reply:
    """One answer: status, body bytes, extra headers (a "Content-Length" among them replaces
    the body's own); chunked sends the body in chunks of `chunk` bytes without
    Content-Length; `total` with chunked streams that many bytes of "a" (generated as it
    goes) instead of `body`."""

    def __init__(self, status=200, body=b"", headers=None, chunked=False, chunk=65536, total=None,
                 trickle=None):
        self.status, self.body, self.headers = status, body, dict(headers or {})
        self.chunked, self.chunk, self.total = chunked, chunk, total
        self.trickle = trickle


def redirect(status, location):
    return Reply(status, b"moved", {"Location": location})


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        server = self.server.owner
        server.requests.append((self.command, self.path,
                                {k.lower(): v for k, v in self.headers.items()}))
        reply = server.routes.get(self.path) or Reply(404, b"not here")
        self.send_response(reply.status)
        for k, v in reply.headers.items():
            self.send_header(k, v)
        self.send_header("Connection", "close")
        if not reply.chunked:
            if "Content-Length" not in reply.headers:  # a reply may announce another length
                self.send_header("Content-Length", str(len(reply.body)))
            self.end_headers()
            try:
                if reply.trickle is None:
                    self.wfile.write(reply.body)
                    return
                step, pause = reply.trickle
                for at in range(0, len(reply.body), step):
                    if server.stopped:
                        return
                    self.wfile.write(reply.body[at:at + step])
                    self.wfile.flush()
                    time.sleep(pause)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            return
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            if reply.total is None:
                for at in range(0, len(reply.body), reply.chunk):
                    self._chunk(reply.body[at:at + reply.chunk])
            else:
                piece = b"a" * reply.chunk
                sent = 0
                while sent < reply.total and not server.stopped:
                    n = min(reply.chunk, reply.total - sent)
                    self._chunk(piece[:n])
                    sent += n
                server.streamed = sent
            self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def _chunk(self, data):
        self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")

    def log_message(self, *args):
        pass


class HttpServer:
    def __init__(self, routes, lifetime=120, tls=None):
        self.routes = routes
        self.scheme = "https" if tls else "http"
        self.requests = []
        self.stopped = False
        self.streamed = 0
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self._server.daemon_threads = True
        self._server.owner = self
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self.port = self._server.server_address[1]
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        self._timer = threading.Timer(lifetime, self.stop)
        self._timer.daemon = True
        self._timer.start()

    def url(self, path="/"):
        return "%s://127.0.0.1:%d%s" % (self.scheme, self.port, path)

    def stop(self):
        if not self.stopped:
            self.stopped = True
            self._timer.cancel()
            self._server.shutdown()
            self._server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


class ConnectionPeer:
    """Accepts connections on 127.0.0.1 one at a time, counts them, and hands each to
    talk(conn, stopping) (a threading.Event set when the peer stops), or without a talk
    holds them open, never answering, until it stops; stops by itself once `lifetime`
    seconds have passed."""

    def __init__(self, talk=None, lifetime=60):
        self._talk = talk
        self._held = []
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self.connections = 0
        self.stopping = threading.Event()
        self._deadline = time.monotonic() + lifetime
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        self._timer = threading.Timer(lifetime, self.stopping.set)
        self._timer.daemon = True
        self._timer.start()

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def _run(self):
        while not self.stopping.is_set() and time.monotonic() < self._deadline:
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            self.connections += 1
            if self._talk is None:
                self._held.append(conn)
                continue
            with conn:
                try:
                    self._talk(conn, self.stopping)
                except OSError:
                    pass
        for c in self._held:
            c.close()
        self._sock.close()

    def stop(self):
        self.stopping.set()
        self._timer.cancel()
        self._thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


def SilentServer(lifetime=60):
    """Accepts connections, reads nothing back, never answers."""
    return ConnectionPeer(None, lifetime)


def stop_process(proc):
    """Ends a peer process: TERM, then KILL if it has not gone within 10 s."""
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
