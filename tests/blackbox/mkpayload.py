"""Builds an upload_image payload: every text field empty, port 0, data from a file.

    P = make_payload("a.png", provider="webdav", endpoint="http://127.0.0.1:8080/")
    text = payload_text(P)            # compact JSON; data as a number array

Command line: mkpayload.py DATA_FILE key=value ... (prints the payload JSON).
"""

import json
import sys

FIELDS = ["provider", "endpoint", "bucket", "region", "accessKey", "username", "port",
          "remotePath", "publicBaseUrl", "keyPath", "pathStyle", "secret", "fileName",
          "mimeType", "data"]


def make_payload(data_path=None, data=None, **fields):
    if data is None:
        with open(data_path, "rb") as f:
            data = f.read()
    p = {k: "" for k in FIELDS}
    p["port"] = 0
    p["pathStyle"] = True
    p["data"] = list(data)
    for k, v in fields.items():
        p[k] = v
    return p


def payload_text(p):
    return json.dumps(p, ensure_ascii=False, separators=(",", ":"))


if __name__ == "__main__":
    extra = dict(a.split("=", 1) for a in sys.argv[2:])
    print(payload_text(make_payload(sys.argv[1], **extra)))
