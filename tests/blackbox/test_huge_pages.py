# Both programs restart themselves once at start with the allocator's huge pages turned on,
# when the system hands them out on request only: same process, same arguments, same pipes,
# and the user's own allocator settings kept.
# ctest-labels: blackbox
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Harness, build_dir  # noqa: E402

SETTING = "glibc.malloc.hugetlb=1"


def on_request_only():
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as f:
            return "[madvise]" in f.read()
    except OSError:
        return False


def tunables_of(pid):
    """The variable as the program was started with it. The allocator cuts it in place at
    each value's end as it reads it, so the pieces after it are joined back."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        items = f.read().split(b"\0")
    for i, item in enumerate(items):
        if item.startswith(b"GLIBC_TUNABLES="):
            parts = [item.split(b"=", 1)[1]]
            j = i + 1
            while j < len(items) and items[j].startswith(b"glibc."):
                parts.append(items[j])
                j += 1
            return b":".join(parts).decode()
    return None


def name_of(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


class HugePages(unittest.TestCase):
    def expected(self, before):
        if not on_request_only() or (before and "glibc.malloc.hugetlb" in before):
            return before
        return f"{SETTING}:{before}" if before else SETTING

    def test_harness_restarts_in_place(self):
        for before in (None, "glibc.malloc.arena_max=4", "glibc.malloc.hugetlb=0"):
            with self.subTest(before=before), Harness(env={"GLIBC_TUNABLES": before}) as h:
                # An answer proves the restarted program still reads the same pipe.
                self.assertIs(h.ok(h.call("get_clipboard_monitor_paused")), False)
                self.assertEqual(tunables_of(h.proc.pid), self.expected(before))
                self.assertEqual(name_of(h.proc.pid), "quorvex-dispatc")  # the kernel keeps 15 bytes

    def test_mcp_mode_restarts_in_place(self):
        env = {k: v for k, v in os.environ.items() if k != "GLIBC_TUNABLES"}
        runtime = tempfile.mkdtemp(prefix="quorvex-hp-")
        os.chmod(runtime, 0o700)
        env.update(XDG_RUNTIME_DIR=runtime, HOME=runtime)
        p = subprocess.Popen([os.path.join(build_dir(), "quorvex"), "--mcp"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        try:
            p.stdin.write(b'{"jsonrpc":"2.0","id":1,"method":"initialize",'
                          b'"params":{"protocolVersion":"2024-11-05"}}\n')
            p.stdin.flush()
            line = p.stdout.readline()
            self.assertIn(b'"id":1', line)
            self.assertIn(b"serverInfo", line)
            self.assertEqual(tunables_of(p.pid), self.expected(None))
            # Still called what the user started, for ps, top and pgrep.
            self.assertEqual(name_of(p.pid), "quorvex")
        finally:
            p.stdin.close()
            self.assertEqual(p.wait(timeout=30), 0)
            p.stdout.close()
            p.stderr.close()


if __name__ == "__main__":
    unittest.main()
