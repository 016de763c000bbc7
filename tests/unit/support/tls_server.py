# HTTPS server on 127.0.0.1 for client tests: prints its port, answers "tls ok" to GET /,
# and stops by itself after its first answer or 20 seconds. Usage: tls_server.py CERT KEY
import http.server
import ssl
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"tls ok"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        threading.Thread(target=self.server.shutdown).start()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
timer = threading.Timer(20, server.shutdown)
timer.daemon = True
timer.start()
print(server.server_address[1], flush=True)
server.serve_forever()
