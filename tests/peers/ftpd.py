"""pyftpdlib peer for the FTP upload tests (run with /usr/bin/python3, under timeout):

    ftpd.py PORT ROOT PASSIVE_LOW PASSIVE_HIGH LOG

User u/p may do everything, anonymous may list, read and write but not make folders. PASV
announces 127.0.0.2, where nothing listens: a client must use the control connection's
peer address. Every received command line is appended to LOG (PASS included, as sent).
"""

import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    port, root, low, high, log = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    authorizer = DummyAuthorizer()
    authorizer.add_user("u", "p", root, perm="elradfmwMT")
    authorizer.add_anonymous(root, perm="elrw")
    out = open(log, "a", buffering=1)

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            out.write(line + "\n")
            return super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    Handler.passive_ports = range(low, high + 1)
    Handler.masquerade_address = "127.0.0.2"
    server = FTPServer(("127.0.0.1", port), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
