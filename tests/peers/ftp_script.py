"""Scripted FTP fake for the FTP upload tests: answers each command from a table, logs every
received line, and opens its passive listener on 127.0.0.1 (it only ever announces 127.0.0.x).

    with ScriptedFtp({"USER": "230 ok"}) as ftp:      # the rest answers a good upload
        ftp.port; ftp.lines; ftp.stored
    ScriptedFtp({"greeting": b"22", "close_after_greeting": True})
    ScriptedFtp({"CWD": ["550 no", "550 still no"], "MKD": "257 made"})   # one per use
    ScriptedFtp({"close_after_226": True})

A reply is text (CR LF added) or bytes (sent as they are); a list is used one entry per
command, the last one repeated. "PASV" may name a port nothing listens on with
{"pasv_port": N}. A reply may also be a function f(send, stopping) that talks for as long as
it likes (send(bytes) raises OSError once the client is gone, stopping is set when the
peer's lifetime ends); the conversation ends after it. Standard library only.

    ScriptedFtp({"greeting": endless_line})
"""

import socket
import threading

DEFAULTS = {
    "greeting": "220 scripted ready",
    "USER": "331 send password",
    "PASS": "230 in",
    "TYPE": "200 binary",
    "CWD": "250 there",
    "MKD": "257 made",
    "STOR": "150 go ahead",
    "completion": "226 Transfer complete.",
    "QUIT": "221 bye",
}


class ScriptedFtp:
    def __init__(self, script=None, lifetime=60):
        self.script = dict(DEFAULTS)
        self.script.update(script or {})
        self.lines = []
        self.stored = None
        self.used = {}
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.passive = socket.create_server(("127.0.0.1", 0))
        self.passive.settimeout(10)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        self.timer = threading.Timer(lifetime, self.stop)
        self.timer.daemon = True
        self.timer.start()

    def _reply(self, name):
        entry = self.script[name]
        if isinstance(entry, list):
            i = self.used.get(name, 0)
            self.used[name] = i + 1
            entry = entry[min(i, len(entry) - 1)]
        return entry if isinstance(entry, bytes) else (entry + "\r\n").encode()

    def _serve(self):
        self.listener.settimeout(0.1)
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            with conn:
                conn.settimeout(30)
                try:
                    self._talk(conn)
                except OSError:
                    pass

    def _stream(self, name, conn):
        """Runs a function reply; True when `name` has one."""
        entry = self.script[name]
        if not callable(entry):
            return False
        entry(conn.sendall, self.stopping)
        return True

    def _talk(self, conn):
        if self._stream("greeting", conn):
            return
        conn.sendall(self._reply("greeting"))
        if self.script.get("close_after_greeting"):
            return
        reader = conn.makefile("rb")
        for raw in reader:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            self.lines.append(line)
            verb = line.split(" ", 1)[0].upper()
            if verb == "PASV":
                if "PASV" in self.script:
                    conn.sendall(self._reply("PASV"))
                    continue
                port = self.script.get("pasv_port", self.passive.getsockname()[1])
                conn.sendall(b"227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n" % (port // 256, port % 256))
            elif verb == "STOR":
                reply = self._reply("STOR")
                if not reply.startswith((b"150", b"125")):
                    conn.sendall(reply)
                    continue
                data, _ = self.passive.accept()
                conn.sendall(reply)
                with data:
                    chunks = []
                    while True:
                        chunk = data.recv(65536)
                        if not chunk:
                            break
                        chunks.append(chunk)
                    self.stored = b"".join(chunks)
                conn.sendall(self._reply("completion"))
                if self.script.get("close_after_226"):
                    return
            elif verb in self.script:
                if self._stream(verb, conn):
                    return
                conn.sendall(self._reply(verb))
                if verb == "QUIT":
                    return
            else:
                conn.sendall(b"502 not scripted\r\n")

    def stop(self):
        self.timer.cancel()
        self.stopping.set()
        for s in (self.listener, self.passive):
            try:
                s.close()
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        self.thread.join(5)
