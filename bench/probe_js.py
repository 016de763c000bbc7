"""Runs an async script body in the probe page through WebKitWebDriver, for the interface
benchmarks: the body gets the call's arguments as `arguments`; its value comes back, a
thrown error ends the benchmark with the page's stack."""


def run(driver, script, *args, limit=600):
    driver.call("POST", "/timeouts", {"script": limit * 1000})
    body = ("const done = arguments[arguments.length - 1];"
            "(async () => {" + script + "})(...Array.from(arguments).slice(0, -1))"
            ".then(v => done({ok: v}), e => done({jsError: String(e && e.stack || e)}));")
    r = driver.request("POST", f"/session/{driver.session}/execute/async", {"script": body, "args": list(args)},
                       timeout=limit + 5)
    if "jsError" in r:
        raise SystemExit(r["jsError"])
    return r["ok"]
