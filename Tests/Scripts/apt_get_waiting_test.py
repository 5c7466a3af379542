#!/usr/bin/env python3
"""scripts/apt-get-waiting, the apt-get that scripts/bootstrap and scripts/test-32bit use: while
another process holds the package lists' lock it waits, says so once, and goes on when the lock is
free, within its bound; past the bound, and on any other failure, it fails with apt-get's words.
apt-get runs for real, on package lists and sources of a folder of the test's own (no source, so
nothing is fetched), and the test holds that folder's lock as another apt would (an fcntl lock)."""
import fcntl
import os
import pathlib
import subprocess
import tempfile
import threading
import time
import unittest

REPOSITORY = pathlib.Path(__file__).resolve().parent.parent.parent
SCRIPT = REPOSITORY / "scripts" / "apt-get-waiting"
WAITING = "Another package manager is at work"


class AptGetWaitingTests(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="kw-apt-")
        root = pathlib.Path(self.folder.name)
        for folder in ("lists/partial", "cache/archives/partial", "sources.list.d"):
            (root / folder).mkdir(parents=True)
        (root / "sources.list").write_text("")
        self.options = ["-o", f"Dir::State::Lists={root / 'lists'}", "-o", f"Dir::Cache={root / 'cache'}",
                        "-o", f"Dir::Etc::sourcelist={root / 'sources.list'}",
                        "-o", f"Dir::Etc::sourceparts={root / 'sources.list.d'}"]
        self.lock = open(root / "lists" / "lock", "a+")

    def tearDown(self):
        self.lock.close()
        self.folder.cleanup()

    def run_script(self, bound, *arguments):
        started = time.monotonic()
        done = subprocess.run([str(SCRIPT), *self.options, *arguments], capture_output=True, text=True,
                              env={**os.environ, "KW_APT_LOCK_WAIT": str(bound)}, timeout=120)
        return done, time.monotonic() - started

    def test_waits_for_a_held_lock_and_goes_on_when_it_is_free(self):
        fcntl.lockf(self.lock, fcntl.LOCK_EX)
        release = threading.Timer(2, lambda: fcntl.lockf(self.lock, fcntl.LOCK_UN))
        release.start()
        try:
            done, took = self.run_script(60, "update", "-qq")
        finally:
            release.join()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.count(WAITING), 1, done.stderr)
        self.assertIn("lists/lock", done.stderr)
        self.assertGreaterEqual(took, 2)

    def test_gives_up_at_its_bound_with_apts_words(self):
        fcntl.lockf(self.lock, fcntl.LOCK_EX)
        done, took = self.run_script(1, "update", "-qq")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("Could not get lock", done.stderr)
        self.assertIn("Gave up after waiting 1 s", done.stderr)
        self.assertLess(took, 30)

    def test_any_other_failure_is_at_once(self):
        done, took = self.run_script(60, "-s", "install", "kw-no-such-package")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("Unable to locate package kw-no-such-package", done.stderr)
        self.assertNotIn(WAITING, done.stderr)
        self.assertLess(took, 30)


if __name__ == "__main__":
    unittest.main()
