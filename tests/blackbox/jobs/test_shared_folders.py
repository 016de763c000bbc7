"""A shared folder (mode 1777) that another user can write into: the app runs as root, the
other user is a setpriv uid. What that user plants there must not reach outside the watched
folder, nor make cleanup delete the app user's files."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import NOBODY, Harness, poll_until  # noqa: E402

LIST = ".quorvex-generated.txt"
NOT_TRUSTED = "清理记录 .quorvex-generated.txt 不是当前用户自己的文件，或可被其他用户修改"
TOO_LARGE = "清理记录 .quorvex-generated.txt 超过 8 MB"


def outside(name):
    return "%s 指向的文件不在监视的文件夹内 / %s points outside the watched folder" % (name, name)


def as_other(*argv):
    """Runs argv as the other user."""
    subprocess.run(["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + list(argv),
                   check=True)


def png(path, colour="red"):
    subprocess.run(["/usr/bin/convert", "-size", "16x12", "xc:" + colour, path], check=True)


def aged(path, seconds):
    t = time.time() - seconds
    os.utime(path, (t, t), follow_symlinks=False)


def listing(top):
    """Every path below `top`, relative, sorted."""
    found = []
    for root, dirs, files in os.walk(top):
        for n in dirs + files:
            found.append(os.path.relpath(os.path.join(root, n), top))
    return sorted(found)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class SharedFolder(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.t = os.path.realpath(self.tmp.name)
        os.chmod(self.t, 0o755)
        self.private = os.path.join(self.t, "private")
        os.makedirs(self.private)
        os.chmod(self.private, 0o700)
        self.photo = os.path.join(self.private, "photo.png")
        png(self.photo, "blue")
        os.chmod(self.photo, 0o600)
        self.shared = os.path.join(self.t, "shared")
        os.makedirs(self.shared)
        os.chmod(self.shared, 0o1777)

    def tearDown(self):
        self.tmp.cleanup()

    # ---- the watcher ------------------------------------------------------------------------

    def watch(self, output):
        task = {"inputFolder": self.shared, "outputFolder": output, "mode": "manual", "quality": 80,
                "scale": 100, "format": "image/webp", "resize": False, "maxWidth": 1, "maxHeight": 1,
                "stripMetadata": True, "preventLarger": False}
        h = Harness()
        started = h.answer(h.call("start_watcher", {"settings": task}))
        self.assertTrue(started["ok"]["ok"], started)
        return h

    @staticmethod
    def events(h, kind):
        return [e["payload"] for e in h.events
                if e["event"] == "watcher:event" and e["payload"]["type"] == kind]

    def test_planted_links_reach_nothing_outside_the_watched_folder(self):
        for output in ("", "@same-folder"):
            with self.subTest(output=output):
                for p in os.listdir(self.shared):
                    shutil.rmtree(os.path.join(self.shared, p))
                # The other user's own folder inside the shared one, where links are followed
                # whatever the system's protection of links in sticky folders.
                drop = os.path.join(self.shared, "drop")
                as_other("mkdir", drop)
                pics = os.path.join(self.shared, "pics")
                os.makedirs(pics)
                png(os.path.join(pics, "real.png"))
                private_before = listing(self.private)
                with self.watch(output) as h:
                    as_other("ln", "-s", self.photo, os.path.join(drop, "grab.png"))
                    as_other("ln", "-s", self.private, os.path.join(drop, "priv"))
                    as_other("ln", "-s", "../pics/real.png", os.path.join(drop, "alias.png"))
                    h.wait_for(lambda: len(self.events(h, "error")) >= 2 and self.events(h, "success"), 30,
                               "two refusals and one success")
                    h.pump(1.5)  # no further job may follow
                    errors = sorted((e["file"], e["message"]) for e in self.events(h, "error"))
                    successes = self.events(h, "success")
                self.assertEqual(errors, [("grab.png", outside("grab.png")), ("photo.png", outside("photo.png"))])
                # A link whose target lies inside the tree is followed.
                self.assertEqual([s["file"] for s in successes], [os.path.join(pics, "real.png")])
                self.assertEqual(listing(self.private), private_before)
                written = listing(self.shared)
                out_dir = os.path.join(pics, "") if output else os.path.join(self.shared, "Quorvex", "")
                outputs = [p for p in written if os.path.join(self.shared, p).startswith(out_dir)]
                self.assertEqual(sorted(os.path.basename(p) for p in outputs), [LIST, "real-quorvex.webp"]
                                 if not output else [LIST, "real-quorvex.webp", "real.png"])

    def test_a_file_swapped_for_a_link_while_the_job_waits(self):
        drop = os.path.join(self.shared, "drop")
        as_other("mkdir", drop)
        planted = os.path.join(drop, "photo.png")
        with self.watch("") as h:
            # An empty file never settles, so its job waits with the path it resolved ...
            as_other("touch", planted)
            poll_until(lambda: h.dump()["watcherInFlight"], lambda v: planted in v, "the job in flight", 30)
            # ... while that file is replaced, in one rename, by a link to the private photo.
            as_other("sh", "-c", 'cd "$1" && ln -s "$2" .swap && mv -T .swap photo.png', "sh", drop, self.photo)
            poll_until(lambda: h.dump()["watcherInFlight"], lambda v: not v, "the job's end", 30)
            h.pump(1)  # the rename's own events
            errors = self.events(h, "error")
            successes = self.events(h, "success")
        self.assertEqual({(e["file"], e["message"]) for e in errors}, {("photo.png", outside("photo.png"))})
        self.assertEqual(successes, [])
        self.assertFalse(os.path.exists(os.path.join(self.shared, "Quorvex")))

    # ---- cleanup ----------------------------------------------------------------------------

    def clean(self, folder):
        with Harness() as h:
            return h.answer(h.call("cleanup_optimised_files", {"request": {
                "folder": folder, "suffix": "-quorvex", "olderThanSeconds": 60}}))

    def test_a_planted_list_makes_cleanup_delete_nothing(self):
        holiday = os.path.join(self.shared, "holiday.jpg")
        output = os.path.join(self.shared, "holiday-quorvex.webp")
        for f in (holiday, output):
            png(f)
            aged(f, 7200)
        # The other user cannot delete these (sticky folder), so they name them in a list.
        as_other("sh", "-c", 'printf "%%s\\n%%s\\n" "$1" "$2" > "$3"', "sh", holiday, output,
                 os.path.join(self.shared, LIST))
        planted = read(os.path.join(self.shared, LIST))
        # A subfolder with the app user's own list is cleaned as usual.
        sub = os.path.join(self.shared, "sub")
        os.makedirs(sub)
        old = os.path.join(sub, "old-quorvex.webp")
        png(old)
        aged(old, 7200)
        with open(os.path.join(sub, LIST), "w") as f:
            f.write(old + "\n")

        answer = self.clean(self.shared)
        self.assertEqual(answer.get("ok"), {"deleted": 1, "skipped": ["已跳过 %s：%s" % (self.shared, NOT_TRUSTED)]},
                         answer)
        self.assertTrue(os.path.exists(holiday))
        self.assertTrue(os.path.exists(output))
        self.assertEqual(read(os.path.join(self.shared, LIST)), planted)
        self.assertFalse(os.path.exists(old))

    def test_a_team_folder_under_a_group_writable_umask(self):
        # A setgid, sticky team folder of the other user's group; the app user works in it
        # with umask 002, as teams do, so the files it makes there are group-writable.
        team = os.path.join(self.t, "team")
        os.makedirs(team)
        os.chown(team, 0, NOBODY)
        os.chmod(team, 0o3775)
        photo = os.path.join(team, "holiday.png")
        lst = os.path.join(team, LIST)
        old = os.umask(0o002)
        try:
            png(photo)
            with Harness() as h:
                settings = {"quality": 80, "scale": 100, "format": "image/webp", "stripMetadata": True,
                            "preventLarger": False, "exportMode": "same-folder", "exportSuffix": "-quorvex"}
                answer = h.answer(h.call("quick_compress_paths", {"paths": [photo], "settings": settings}))
        finally:
            os.umask(old)
        output = os.path.join(team, "holiday-quorvex.webp")
        self.assertEqual(answer["ok"][0]["output"], output, answer)
        self.assertEqual((os.stat(photo).st_mode & 0o777, os.stat(photo).st_gid), (0o664, NOBODY))
        # The list itself is writable by its owner alone, so the team member cannot name the photo in it.
        self.assertEqual(os.stat(lst).st_mode & 0o777, 0o644)
        append = ["sh", "-c", 'printf "%s\\n" "$1" >> "$2"', "sh", photo, lst]
        member = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
        self.assertNotEqual(subprocess.run(member + append, capture_output=True).returncode, 0)
        self.assertEqual(read(lst), (output + "\n").encode())

        # A list left group-writable (by an older build, or by hand) is appended to, and then
        # not relied on: the folder is left alone, its own outputs included.
        os.chmod(lst, 0o664)
        as_other(*append)
        for f in (photo, output):
            aged(f, 7200)
        answer = self.clean(team)
        self.assertEqual(answer.get("ok"), {"deleted": 0, "skipped": ["已跳过 %s：%s" % (team, NOT_TRUSTED)]},
                         answer)
        self.assertTrue(os.path.exists(photo))
        self.assertTrue(os.path.exists(output))

    def test_lists_of_the_users_own_that_cannot_be_relied_on(self):
        # (case, how the list is made, the reason cleanup gives)
        def writable_by_others(path):
            with open(path, "w") as f:
                f.write(os.path.join(os.path.dirname(path), "kept.png") + "\n")
            os.chmod(path, 0o666)

        def too_large(path):
            with open(path, "w") as f:
                line = os.path.join(os.path.dirname(path), "kept.png") + "\n"
                f.write(line * ((8 << 20) // len(line) + 1))

        def a_link(path):
            os.symlink(os.path.join(self.t, "elsewhere.txt"), path)

        cases = [("writable by others", writable_by_others, NOT_TRUSTED),
                 ("over 8 MiB", too_large, TOO_LARGE),
                 ("a link", a_link, NOT_TRUSTED)]
        with open(os.path.join(self.t, "elsewhere.txt"), "w") as f:
            f.write(os.path.join(self.shared, "kept.png") + "\n")
        for n, (case, make, reason) in enumerate(cases):
            with self.subTest(case):
                d = os.path.join(self.shared, "d%d" % n)
                os.makedirs(d)
                kept = os.path.join(d, "kept.png")
                suffixed = os.path.join(d, "kept-quorvex.png")
                for f in (kept, suffixed):
                    png(f)
                    aged(f, 7200)
                lst = os.path.join(d, LIST)
                make(lst)
                before = (os.lstat(lst).st_ino, os.lstat(lst).st_size)
                answer = self.clean(d)
                self.assertEqual(answer.get("ok"), {"deleted": 0, "skipped": ["已跳过 %s：%s" % (d, reason)]},
                                 answer)
                self.assertTrue(os.path.exists(kept))
                self.assertTrue(os.path.exists(suffixed))
                self.assertEqual((os.lstat(lst).st_ino, os.lstat(lst).st_size), before)


if __name__ == "__main__":
    unittest.main()
