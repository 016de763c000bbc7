"""Start-up of the MCP mode: from the start of the process to the answer of `initialize`,
and to the answer of the first `tools/list`, the median of RUNS (20) starts each, beside a
minimal stdio server in C that answers each line at once (the floor of starting any
process and talking to it through pipes). Usage: mcp_startup.py BUILD_DIR [OTHER_QUORVEX]
where OTHER_QUORVEX is an older executable to show beside it. The allocator's variable is
taken out of the environment, so a setting of the host cannot spare a program its work."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("RUNS", "20"))
INIT = b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}}\n'
LIST = b'{"jsonrpc":"2.0","id":2,"method":"tools/list"}\n'

ECHO_C = r"""
#include <stdio.h>
int main(void) {
    char line[65536];
    while (fgets(line, sizeof line, stdin)) {
        fputs("{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n", stdout);
        fflush(stdout);
    }
    return 0;
}
"""


def once(command, env):
    t0 = time.perf_counter()
    p = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    p.stdin.write(INIT)
    p.stdin.flush()
    if not p.stdout.readline():
        raise SystemExit(f"{command[0]}: no answer to initialize")
    t1 = time.perf_counter()
    p.stdin.write(LIST)
    p.stdin.flush()
    if not p.stdout.readline():
        raise SystemExit(f"{command[0]}: no answer to tools/list")
    t2 = time.perf_counter()
    p.stdin.close()
    p.wait()
    return (t1 - t0) * 1000, (t2 - t0) * 1000


def report(name, command, env):
    once(command, env)  # warm the page cache
    runs = [once(command, env) for _ in range(RUNS)]
    init = statistics.median(r[0] for r in runs)
    listed = statistics.median(r[1] for r in runs)
    print(f"{name:<28} initialize {init:7.1f} ms   first tools/list {listed:7.1f} ms   (median of {RUNS})")


def main():
    build = sys.argv[1]
    env = {k: v for k, v in os.environ.items() if k != "GLIBC_TUNABLES"}
    with tempfile.TemporaryDirectory() as t:
        echo = os.path.join(t, "echo")
        with open(echo + ".c", "w") as f:
            f.write(ECHO_C)
        subprocess.run(["cc", "-O2", "-o", echo, echo + ".c"], check=True)
        report("minimal stdio server (C)", [echo], env)
        report("quorvex --mcp", [os.path.join(build, "quorvex"), "--mcp"], env)
        if len(sys.argv) > 2:
            report("other quorvex --mcp", [sys.argv[2], "--mcp"], env)
    with open("/proc/loadavg") as f:
        print("load average:", " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    main()
