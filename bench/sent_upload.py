"""One upload_image through the dispatch harness the way the windows now hand it over: the
file's bytes sent as a body of their own (the harness's stand-in for the page's POST),
then the call naming their address. Exits 1 when the upload fails.

    sent_upload.py DISPATCH PAYLOAD.json DATA_FILE [--report]

With --report it prints the time of the sending and the call alone, the harness already
running: what a window that is open pays.
"""
import json
import subprocess
import sys
import time


def main(dispatch, payload_path, data_path, report=None):
    with open(payload_path) as f:
        payload = json.load(f)
    p = subprocess.Popen([dispatch], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    p.stdin.write(json.dumps({"id": 0, "call": "get_system_memory"}) + "\n")
    p.stdin.flush()
    p.stdout.readline()
    t0 = time.monotonic()
    p.stdin.write(json.dumps({"fake": "send", "window": "main", "path": data_path}) + "\n")
    p.stdin.flush()
    sent = json.loads(p.stdout.readline())
    if not sent.get("sent"):
        sys.exit("sending failed: %r" % sent)
    payload["dataAddress"] = sent["sent"]
    p.stdin.write(json.dumps({"id": 1, "call": "upload_image", "args": {"payload": payload}}) + "\n")
    p.stdin.flush()
    answers = [json.loads(p.stdout.readline())]
    elapsed = time.monotonic() - t0
    p.stdin.close()
    answers += [json.loads(line) for line in p.stdout]
    p.wait()
    if not any("ok" in a for a in answers if a.get("id") == 1):
        sys.exit("upload failed: %r" % answers)
    if report:
        print("sending and upload_image: %.3f s" % elapsed)


if __name__ == "__main__":
    main(*sys.argv[1:5])
