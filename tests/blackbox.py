#!/usr/bin/env python3
"""Runs the built envfill program and checks its output bytes, what it prints
and its exit status.

    blackbox.py --program build/native/envfill
    blackbox.py --program build/win32/envfill.exe --wine
    blackbox.py --program build/native/envfill --valgrind -k FailureTest

Every case runs in a fresh temporary directory, with paths relative to it and
an environment that holds only what the case gives. Cases that need POSIX
files (standard input and output named by path, file modes) are marked and
skipped when the program runs under Wine. Under Wine the current directory is
on the drive that maps the Unix root, so absolute Unix paths work there too.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None
WINE = False
# Runs the program under valgrind's memcheck: any error or leak fails it.
VALGRIND = ["valgrind", "--quiet", "--error-exitcode=99", "--leak-check=full",
            "--show-leak-kinds=all", "--errors-for-leak-kinds=all"]
UNDER_VALGRIND = False


def posix_only(test):
    """Marks a case that a Windows program cannot express: it is skipped
    under Wine."""
    def run_unless_wine(self, *arguments):
        if WINE:
            self.skipTest("POSIX only")
        return test(self, *arguments)
    run_unless_wine.__name__ = test.__name__
    run_unless_wine.__doc__ = test.__doc__
    return run_unless_wine


def report(message):
    module = "envfill.exe" if WINE else "envfill"
    return (f"Exception EInOutError in module {module} at 0040A1B2.\n"
            f"{message}\r\n").encode()


class Run:
    def __init__(self, completed):
        self.status = completed.returncode
        self.stdout = completed.stdout


class EnvfillTestCase(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="envfill-")
        self.addCleanup(shutil.rmtree, self.directory, True)

    def path(self, name):
        return os.path.join(self.directory, name)

    def write(self, name, content):
        with open(self.path(name), "wb") as file:
            file.write(content)

    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def exists(self, name):
        return os.path.lexists(self.path(name))

    def run_envfill(self, *arguments, environment=None, stdin=None,
                    unprivileged=False):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        command = []
        if unprivileged and os.geteuid() == 0:
            # Root passes every permission check; nobody does not.
            os.chmod(self.directory, 0o777)
            command = ["setpriv", "--reuid=65534", "--regid=65534",
                       "--clear-groups", "--"]
        if WINE:
            for name in ("WINEPREFIX", "WINEDEBUG", "HOME", "WINEARCH"):
                if name in os.environ:
                    env[name] = os.environ[name]
            command += ["wine", PROGRAM]
        else:
            command += (VALGRIND if UNDER_VALGRIND else []) + [PROGRAM]
        env.update(environment or {})
        completed = subprocess.run(
            command + list(arguments), cwd=self.directory, env=env,
            input=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            timeout=120)
        return Run(completed)

    def assert_expands(self, template, expected, environment=None):
        self.write("in.txt", template)
        run = self.run_envfill("in.txt", "out.txt", environment=environment)
        self.assertEqual((run.status, run.stdout), (0, b""))
        self.assertEqual(self.read("out.txt"), expected)

    def assert_fails(self, arguments, message, environment=None,
                     unprivileged=False):
        run = self.run_envfill(*arguments, environment=environment,
                               unprivileged=unprivileged)
        self.assertEqual(run.stdout, report(message))
        self.assertEqual(run.status, 1)


class ExpansionTest(EnvfillTestCase):
    def test_worked_example(self):
        self.assert_expands(
            b"[Setup]\r\nSource=%CD%install\r\nWindows=%envfill_root%\\system32\r\n"
            b"User=%EnvFill_User%\r\nLeft=%NotDefinedAnywhere%\r\n",
            b"[Setup]\r\nSource=install\r\nWindows=C:\\\\WINNT\\system32\r\n"
            b"User=jane\r\nLeft=%NotDefinedAnywhere%\r\n",
            {"ENVFILL_ROOT": "C:\\WINNT", "ENVFILL_USER": "jane"})

    def test_line_ends(self):
        cases = [
            (b"", b""),
            (b"a\r\nb", b"a\r\nb\r\n"),
            (b"a\rb\r\n", b"a\r\nb\r\n"),
            (b"a\nb\n", b"a\nb\n\r\n"),
            (b"a\r\n\x1amore\r\n", b"a\r\n"),
            (b"\r\n\r\n", b"\r\n\r\n"),
            (b"nul\x00%ENVFILL_A%\r\n%ENVFILL_A%\x00\r", b"nul\x00%ENVFILL_A%\r\n1\x00\r\n"),
        ]
        for template, expected in cases:
            with self.subTest(template=template):
                self.assert_expands(template, expected, {"ENVFILL_A": "1"})

    def test_values_expand_in_table_order(self):
        self.assert_expands(
            b"%ENVFILL_A%|%envfill_b%|%ENVFILL_A%%ENVFILL_B%|%ENVFILL_X%ENVFILL_B%|100%\r\n",
            b"x=\\\\y|%ENVFILL_A%|x=\\\\y%ENVFILL_A%|%ENVFILL_X%ENVFILL_A%|100%\r\n",
            {"ENVFILL_A": "x=\\y", "ENVFILL_B": "%ENVFILL_A%"})

    def test_empty_value_removes_placeholders(self):
        self.assert_expands(b"[%ENVFILL_E%]\r\n", b"[]\r\n", {"ENVFILL_E": ""})

    def test_long_lines(self):
        for length in (1000, 5 * 1024 * 1024):
            with self.subTest(length=length):
                line = (b"%ENVFILL_A%" + b"x" * length + b"%ENVFILL_A%")
                self.assert_expands(line + b"\r\n" + line,
                                    (b"v" + b"x" * length + b"v\r\n") * 2,
                                    {"ENVFILL_A": "v"})

    def test_quoted_path_with_spaces(self):
        self.write("my template.txt", b"%ENVFILL_A%")
        run = self.run_envfill("my template.txt", "my output.txt",
                               environment={"ENVFILL_A": "v"})
        self.assertEqual((run.status, run.stdout), (0, b""))
        self.assertEqual(self.read("my output.txt"), b"v\r\n")

    def test_arguments_beyond_the_second_are_ignored(self):
        self.write("in.txt", b"a")
        run = self.run_envfill("in.txt", "out.txt", "third.txt")
        self.assertEqual((run.status, run.stdout), (0, b""))
        self.assertEqual(self.read("out.txt"), b"a\r\n")
        self.assertFalse(self.exists("third.txt"))


class MissingArgumentsTest(EnvfillTestCase):
    def test_nothing_is_opened_or_created(self):
        self.write("in.txt", b"a")
        for arguments in ([], ["in.txt"], ["in.txt", ""], ["", "out.txt"]):
            with self.subTest(arguments=arguments):
                run = self.run_envfill(*arguments)
                self.assertEqual((run.status, run.stdout), (0, b""))
                self.assertEqual(sorted(os.listdir(self.directory)), ["in.txt"])


class FailureTest(EnvfillTestCase):
    def test_missing_template_keeps_existing_output(self):
        self.write("out.txt", b"precious")
        self.assert_fails(["missing.txt", "out.txt"], "File not found.")
        self.assertEqual(self.read("out.txt"), b"precious")

    def test_missing_template_creates_no_output(self):
        self.assert_fails(["missing.txt", "out.txt"], "File not found.")
        self.assertFalse(self.exists("out.txt"))

    def test_missing_directory(self):
        self.write("in.txt", b"a")
        for arguments in (["nodir/in.txt", "out.txt"], ["in.txt", "nodir/out.txt"]):
            with self.subTest(arguments=arguments):
                self.assert_fails(arguments, "Invalid filename.")
        self.assertFalse(self.exists("out.txt"))

    def test_directory_as_output(self):
        self.write("in.txt", b"a")
        os.mkdir(self.path("sub"))
        self.assert_fails(["in.txt", "sub"], "File access denied.")

    def test_directory_as_template(self):
        os.mkdir(self.path("sub"))
        self.assert_fails(["sub", "out.txt"], "File access denied.")
        self.assertFalse(self.exists("out.txt"))

    def test_same_file_as_template_and_output(self):
        self.write("in.txt", b"%ENVFILL_A%\r\n")
        for output in ("in.txt", "./in.txt"):
            with self.subTest(output=output):
                self.assert_fails(["in.txt", output], "I/O error 32.")
                self.assertEqual(self.read("in.txt"), b"%ENVFILL_A%\r\n")

    def test_same_file_through_links(self):
        self.write("in.txt", b"%ENVFILL_A%\r\n")
        os.symlink("in.txt", self.path("symbolic.txt"))
        os.link(self.path("in.txt"), self.path("hard.txt"))
        for output in ("symbolic.txt", "hard.txt"):
            with self.subTest(output=output):
                self.assert_fails(["in.txt", output], "I/O error 32.")
                self.assertEqual(self.read("in.txt"), b"%ENVFILL_A%\r\n")

    @posix_only
    def test_refused_access(self):
        self.write("in.txt", b"a")
        self.write("read-only.txt", b"old")
        os.chmod(self.path("read-only.txt"), 0o444)
        self.write("unreadable.txt", b"secret")
        os.chmod(self.path("unreadable.txt"), 0o200)
        for arguments in (["in.txt", "read-only.txt"], ["unreadable.txt", "out.txt"]):
            with self.subTest(arguments=arguments):
                self.assert_fails(arguments, "File access denied.", unprivileged=True)
        self.assertEqual(self.read("read-only.txt"), b"old")
        self.assertFalse(self.exists("out.txt"))

    def test_full_disk(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        self.write("in.txt", b"%ENVFILL_A%\r\n" * 100000)
        self.assert_fails(["in.txt", "/dev/full"], "Disk full.",
                          {"ENVFILL_A": "v"})
        self.assertEqual(self.read("in.txt"), b"%ENVFILL_A%\r\n" * 100000)


class StreamTest(EnvfillTestCase):
    @posix_only
    def test_pipes_in_and_out(self):
        template = b"%ENVFILL_A%\n1\r2\r\n" * 50000
        run = self.run_envfill("/dev/stdin", "/dev/stdout", stdin=template,
                               environment={"ENVFILL_A": "v"})
        self.assertEqual(run.status, 0)
        self.assertEqual(run.stdout, b"v\n1\r\n2\r\n" * 50000)

    def test_fifo_template(self):
        os.mkfifo(self.path("fifo"))
        writer = subprocess.Popen(
            ["sh", "-c", "printf 'a\\r\\nb' > fifo"], cwd=self.directory)
        run = self.run_envfill("fifo", "out.txt")
        writer.wait(timeout=60)
        self.assertEqual((run.status, run.stdout), (0, b""))
        self.assertEqual(self.read("out.txt"), b"a\r\nb\r\n")

    def test_null_device_output(self):
        self.write("in.txt", b"a\r\n" * 1000)
        run = self.run_envfill("in.txt", "/dev/null")
        self.assertEqual((run.status, run.stdout), (0, b""))


def main():
    global PROGRAM, WINE, UNDER_VALGRIND
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--valgrind", action="store_true")
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(options.program)
    WINE = options.wine
    UNDER_VALGRIND = options.valgrind
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
