"""Files and folders under one watched root, roots that cannot be added, two streams."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from fsnotify_probe import PROBE, Probe, event, make_png, run_all, temp_root  # noqa: E402


def test_files_and_folders():
    T = temp_root()
    w, outside = f"{T}/w", f"{T}/outside"
    os.makedirs(w)
    os.makedirs(outside)
    make_png(f"{T}/a.png")
    p = Probe(w)
    p.wait_ready()

    # Files.
    shutil.copyfile(f"{T}/a.png", f"{w}/x.png")
    created = p.wait(event("create", paths=[f"{w}/x.png"]), what="create x.png")
    assert created["sub"] is None, created
    p.wait(event("modify", "data", [f"{w}/x.png"]), what="modify/data x.png")
    os.chmod(f"{w}/x.png", 0o600)
    p.wait(event("modify", "metadata", [f"{w}/x.png"]), what="modify/metadata")
    m = p.mark()
    os.rename(f"{w}/x.png", f"{w}/y.png")
    p.wait(event("modify", "name", [f"{w}/x.png", f"{w}/y.png"]), what="rename pair")
    os.remove(f"{w}/y.png")
    p.wait(event("remove", paths=[f"{w}/y.png"]), what="remove")
    names = [l for l in p.since(m) if l.get("sub") == "name"]
    assert len(names) == 1, names

    # A folder with content moved in is announced as created.
    os.makedirs(f"{T}/st/t/u")
    shutil.copyfile(f"{T}/a.png", f"{T}/st/t/u/y.png")
    m = p.mark()
    shutil.move(f"{T}/st/t", f"{w}/")
    p.wait(event("create", paths=[f"{w}/t"]), what="create of the moved-in folder")
    assert not any(l.get("kind") == "modify" and l["paths"] == [f"{w}/t"] for l in p.since(m))
    shutil.copyfile(f"{T}/a.png", f"{w}/t/u/z.png")
    p.wait(event("create", paths=[f"{w}/t/u/z.png"]), what="create inside the moved-in folder")

    # A tree created with a file in it at once.
    subprocess.run(["sh", "-c", f'mkdir -p "{w}/n1/n2" && cp "{T}/a.png" "{w}/n1/n2/f.png"'], check=True)
    p.wait(event("create", paths=[f"{w}/n1"]), what="create n1")
    shutil.copyfile(f"{T}/a.png", f"{w}/n1/n2/g.png")
    p.wait(event("create", paths=[f"{w}/n1/n2/g.png"]), what="create in n2")

    # A folder renamed inside the root.
    m = p.mark()
    os.rename(f"{w}/t", f"{w}/t2")
    p.wait(event("modify", "name", [f"{w}/t", f"{w}/t2"]), what="folder rename")
    shutil.copyfile(f"{T}/a.png", f"{w}/t2/u/v.png")
    p.wait(lambda l: f"{w}/t2/u/v.png" in l.get("paths", []), what="file in the renamed folder")
    after = p.since(m)
    assert not any(l.get("kind") == "create" and l["paths"] == [f"{w}/t2"] for l in after), after
    assert not any(f"{w}/t/u/" in path for l in after for path in l.get("paths", [])), after

    # A folder moved out.
    shutil.move(f"{w}/t2", f"{outside}/")
    p.wait(event("modify", "name", [f"{w}/t2"]), what="move out")
    m = p.mark()
    shutil.copyfile(f"{T}/a.png", f"{outside}/t2/u/q.png")
    time.sleep(1)
    stray = [l for l in p.since(m) if "outside" in str(l) or "q.png" in str(l)]
    assert not stray, stray

    rc, took = p.close()
    assert rc == 0, rc
    shutil.rmtree(T)


def test_roots_that_cannot_be_added():
    T = temp_root()
    make_png(f"{T}/a.png")
    for root, error in [(f"{T}/missing", "No such file or directory (os error 2)"),
                        (f"{T}/a.png", "Not a directory (os error 20)")]:
        out = subprocess.run([PROBE, root], stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, timeout=10)
        lines = out.stdout.splitlines()
        assert lines[0] == '{"root":"%s","error":"%s"}' % (root, error), lines
        assert lines[1] == '{"ready":true}', lines
    shutil.rmtree(T)


def test_two_streams_on_one_root():
    T = temp_root()
    os.makedirs(f"{T}/w")
    a, b = Probe(f"{T}/w"), Probe(f"{T}/w")
    a.wait_ready()
    b.wait_ready()
    open(f"{T}/w/new.png", "w").close()
    for p in (a, b):
        p.wait(event("create", paths=[f"{T}/w/new.png"]), what="create in both streams")
    # Dropping one leaves the other running, as after a watcher restart.
    assert a.close()[0] == 0
    open(f"{T}/w/later.png", "w").close()
    b.wait(event("create", paths=[f"{T}/w/later.png"]), what="create after the other stopped")
    assert b.close()[0] == 0
    shutil.rmtree(T)


def test_unreadable_subfolder_is_skipped():
    # Permissions only hold for an unprivileged user: run the probe as nobody.
    if os.geteuid() != 0:
        print("skip: needs root to switch to nobody")
        return
    T = temp_root()
    os.chmod(T, 0o755)
    shutil.copy(PROBE, f"{T}/probe")
    os.chmod(f"{T}/probe", 0o755)
    w = f"{T}/w"
    os.makedirs(f"{w}/locked/inner")
    os.makedirs(f"{w}/open")
    os.chown(w, 65534, 65534)
    os.chown(f"{w}/open", 65534, 65534)
    os.chmod(f"{w}/locked", 0o000)
    p = Probe(w, probe=f"{T}/probe",
              prefix=["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"])
    p.wait_ready()
    assert not any("error" in l for l in p.lines), p.lines
    open(f"{w}/open/f.png", "w").close()
    p.wait(event("create", paths=[f"{w}/open/f.png"]), what="create beside an unreadable folder")
    assert p.close()[0] == 0
    shutil.rmtree(T)


if __name__ == "__main__":
    run_all([test_files_and_folders, test_roots_that_cannot_be_added, test_two_streams_on_one_root,
             test_unreadable_subfolder_is_skipped])
