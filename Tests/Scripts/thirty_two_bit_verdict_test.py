#!/usr/bin/env python3
"""scripts/test-32bit's closing line and exit status, judged on what a real ctest printed: a small
CMake project whose tests print what GoogleTest prints for a test that passed, failed or skipped,
and carry the skip expression gtest_discover_tests gives every test. ctest ends with status 0 where
every test was skipped; the script must not call that passed."""
import pathlib
import subprocess
import tempfile
import textwrap
import unittest

REPOSITORY = pathlib.Path(__file__).resolve().parent.parent.parent
SCRIPT = REPOSITORY / "scripts" / "test-32bit"
REASON = "this machine runs no 32-bit code"

# Each test prints its GoogleTest output; the labels pick the runs below.
PROJECT = textwrap.dedent(r"""
    cmake_minimum_required(VERSION 3.16)
    project(verdict NONE)
    enable_testing()
    function(gtest_like name outcome labels)
      if(outcome STREQUAL "skipped")
        set(text "[ RUN      ] ${name}\n/src/Tests/T.cpp:12: Skipped\n@REASON@\n[  SKIPPED ] ${name} (0 ms)\n")
        set(status 0)
      elseif(outcome STREQUAL "failed")
        set(text "[ RUN      ] ${name}\n/src/Tests/T.cpp:14: Failure\n[  FAILED  ] ${name} (1 ms)\n")
        set(status 1)
      else()
        set(text "[ RUN      ] ${name}\n[       OK ] ${name} (1 ms)\n")
        set(status 0)
      endif()
      add_test(NAME ${name} COMMAND sh -c "printf '%s' \"$1\"; exit ${status}" sh "${text}")
      set_tests_properties(${name} PROPERTIES LABELS "${labels}" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    endfunction()
    gtest_like(Roads.First skipped "none;some")
    gtest_like(Roads.Second skipped "none")
    gtest_like(Roads.Third passed "some;all")
    gtest_like(Roads.Fourth passed "all;failing")
    gtest_like(Roads.Fifth failed "failing")
    """).replace("@REASON@", REASON)


class ThirtyTwoBitVerdictTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="kw-verdict-")
        root = pathlib.Path(cls.folder.name)
        (root / "src").mkdir()
        (root / "src" / "CMakeLists.txt").write_text(PROJECT)
        cls.build = root / "build"
        subprocess.run(["cmake", "-S", str(root / "src"), "-B", str(cls.build)], check=True,
                       stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def verdict(self, label):
        """Runs ctest as the script does on the tests of one label, then the script's judgement."""
        ran = subprocess.run(["ctest", "--test-dir", str(self.build), "--output-on-failure", "--no-tests=error",
                              "-L", f"^{label}$"], capture_output=True, text=True)
        output = pathlib.Path(self.folder.name) / f"{label}.out"
        output.write_text(ran.stdout + ran.stderr)
        log = self.build / "Testing" / "Temporary" / "LastTest.log"
        judged = subprocess.run([str(SCRIPT), "--verdict", "natively", str(ran.returncode), str(output), str(log)],
                                capture_output=True, text=True)
        return ran.returncode, judged.returncode, judged.stdout.strip().splitlines()[-1]

    def test_every_test_skipped_is_a_failure_that_says_why(self):
        ctest_status, status, line = self.verdict("none")
        self.assertEqual(ctest_status, 0, "ctest itself calls a run of skipped tests a success")
        self.assertEqual(status, 1)
        self.assertEqual(line, "==> 32-bit Windows programs (natively): FAILED: not one of the 2 tests ran, "
                               f"each was skipped: {REASON}")

    def test_some_skipped_names_them(self):
        ctest_status, status, line = self.verdict("some")
        self.assertEqual((ctest_status, status), (0, 1))
        self.assertIn("FAILED: 1 of the 2 tests did not run", line)
        self.assertTrue(line.endswith(": Roads.First"), line)
        self.assertNotIn("Roads.Third", line)

    def test_every_test_ran_and_passed(self):
        self.assertEqual(self.verdict("all"), (0, 0, "==> 32-bit Windows programs (natively): passed (2 tests)"))

    def test_a_failure_keeps_ctests_status(self):
        ctest_status, status, line = self.verdict("failing")
        self.assertNotEqual(ctest_status, 0)
        self.assertEqual(status, ctest_status)
        self.assertEqual(line, "==> 32-bit Windows programs (natively): FAILED")

    def test_nothing_run_at_all_is_a_failure(self):
        ctest_status, status, line = self.verdict("nonexistent")
        self.assertNotEqual(status, 0)
        self.assertIn("FAILED", line)


if __name__ == "__main__":
    unittest.main()
