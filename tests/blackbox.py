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
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROGRAM = None
WINE = False
# Runs the program under valgrind's memcheck: any error or leak fails it.
VALGRIND = ["valgrind", "--quiet", "--error-exitcode=99", "--leak-check=full",
            "--show-leak-kinds=all", "--errors-for-leak-kinds=all"]
UNDER_VALGRIND = False
# A sanitized program needs far more memory than it would; its peaks say
# nothing then.
SANITIZED = False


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
            if subprocess.run(command + ["test", "-x", PROGRAM]).returncode != 0:
                self.skipTest("nobody cannot run the program where it was built")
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
    def test_long_paths(self):
        # A path is never cut short: a long one names the file it spells.
        deep = os.path.join(*(["d" * 50] * 8))
        os.makedirs(self.path(deep))
        self.write(os.path.join(deep, "in.txt"), b"%ENVFILL_A%")
        run = self.run_envfill(os.path.join(deep, "in.txt"), os.path.join(deep, "out.txt"),
                               environment={"ENVFILL_A": "v"})
        self.assertEqual((run.status, run.stdout), (0, b""))
        self.assertEqual(self.read(os.path.join(deep, "out.txt")), b"v\r\n")
        self.write("in.txt", b"a")
        self.assert_fails(["in.txt", "o" * 300], "Invalid filename.")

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

    def test_fifo_template_whose_writer_closes_early(self):
        # The lines that arrived are written; the last one gets its CR LF.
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


def model_lines(data):
    """The template's lines: the text ends at SUB, a line at CR, and an LF
    right after a CR belongs to the line end."""
    data = data.split(b"\x1a")[0]
    lines = []
    while data:
        cr = data.find(b"\r")
        if cr < 0:
            lines.append(data)
            break
        lines.append(data[:cr])
        data = data[cr + 1:]
        if data.startswith(b"\n"):
            data = data[1:]
    return lines


def model_expand(line, table):
    """Every entry in turn replaces its placeholder, ignoring ASCII case, up
    to the first zero byte, with its value's backslashes doubled."""
    def upper(text):
        return bytes(c - 32 if 97 <= c <= 122 else c for c in text)
    for entry in table:
        name, equals, value = entry.partition(b"=")
        if not equals:
            name, value = b"", entry
        pattern = upper(b"%" + name + b"%")
        value = value.replace(b"\\", b"\\\\")
        end = line.find(b"\0")
        search = upper(line if end < 0 else line[:end])
        pieces, copied = [], 0
        while True:
            found = search.find(pattern, copied)
            if found < 0:
                break
            pieces += [line[copied:found], value]
            copied = found + len(pattern)
        line = b"".join(pieces) + line[copied:]
    return line


def model_output(template, environment):
    table = [b"cd="] + [name.encode() + b"=" + value.encode()
                        for name, value in environment.items()]
    return b"".join(model_expand(line, table) + b"\r\n"
                    for line in model_lines(template))


class BadInputTest(EnvfillTestCase):
    """Input that must just work: the output is what the line rules and the
    expansion give, and the template stays as it was."""

    @posix_only
    def test_binary_templates(self):
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                       "ENVFILL_A": "a\\b", "envfill_b": "%ENVFILL_A%",
                       "ENVFILL_C": ""}
        rng = random.Random(5)
        templates = [
            bytes(range(256)) * 4,
            b"\0" * 100000 + b"%ENVFILL_A%\r\n" + b"\0" * 100000,
            b"%ENVFILL_A%\x1a%ENVFILL_A%\r\n",
            b"\r\x1a\n",
            b"\x1a",
        ]
        pieces = [b"%", b"%", b"ENVFILL_A", b"envfill_B", b"%ENVFILL_C%", b"\r", b"\n",
                  b"\r\n", b"\0", b"\\", b"x", bytes([rng.randrange(256)])]
        for _ in range(20):
            templates.append(b"".join(rng.choice(pieces) for _ in range(3000)))
        for template in templates:
            with self.subTest(template=template[:40]):
                self.write("in.bin", template)
                run = self.run_envfill("in.bin", "out.bin", environment=environment)
                self.assertEqual((run.status, run.stdout), (0, b""))
                self.assertEqual(self.read("out.bin"),
                                 model_output(template, environment))
                self.assertEqual(self.read("in.bin"), template)

    @posix_only
    def test_large_environment_and_values(self):
        environment = {f"ENVFILL_VAR_{index:05d}": f"value{index}"
                       for index in range(10000)}
        # Linux takes no environment string over 128 KiB.
        environment["ENVFILL_BIG"] = "\\" + "v" * (128 * 1024 - 20)
        template = b"%envfill_var_09999%|%ENVFILL_VAR_00000%|" + b"%ENVFILL_BIG%" * 8
        self.assert_expands(template, b"value9999|value0|" +
                            (b"\\\\" + b"v" * (128 * 1024 - 20)) * 8 + b"\r\n",
                            environment)

    @posix_only
    def test_names_with_odd_bytes(self):
        environment = {"ENVFILL%PCT": "pct", "ENVFILL\\BS": "bs",
                         "ENVFILL_\u00c9": "e-acute"}
        template = ("%envfill%pct%|%ENVFILL\\bs%|%ENVFILL_\u00c9%|%envfill_\u00e9%\r\n"
                    .encode())
        self.assert_expands(template, "pct|bs|e-acute|%envfill_\u00e9%\r\n".encode(),
                            environment)


class FaultTest(EnvfillTestCase):
    """Faults of the system, each with its expected end: one report or the
    lines that arrived, and the template unchanged."""

    @posix_only
    def test_disk_full_in_the_middle_of_a_file(self):
        disk = self.path("disk")
        os.mkdir(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk],
                                 stderr=subprocess.PIPE)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a small tmpfs here: " +
                          mounted.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", disk])
        template = b"%ENVFILL_A%\r\n" * 200000
        self.write("in.txt", template)
        self.assert_fails(["in.txt", "disk/out.txt"], "Disk full.",
                          {"ENVFILL_A": "value"})
        self.assertEqual(self.read("in.txt"), template)
        written = self.read("disk/out.txt")
        self.assertGreater(len(written), 0)
        self.assertEqual(written, (b"value\r\n" * 200000)[:len(written)])

    @posix_only
    def test_memory_exhausted(self):
        if SANITIZED or UNDER_VALGRIND:
            self.skipTest("the sanitizers need memory of their own")
        import resource

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (64 << 20, 64 << 20))
        # One line of 200 MB cannot be held in 64 MB.
        template = self.path("fifo")
        os.mkfifo(template)
        process = subprocess.Popen([PROGRAM, "fifo", "out.txt"], cwd=self.directory,
                                   env={}, stdout=subprocess.PIPE, preexec_fn=limit_memory)
        try:
            with open(template, "wb") as fifo:
                for _ in range(200):
                    fifo.write(b"x" * (1 << 20))
        except BrokenPipeError:
            pass  # it gave up before the line was over
        output, _ = process.communicate(timeout=120)
        self.assertEqual(output, b"Exception EOutOfMemory in module envfill at 0040A1B2.\n"
                                 b"Out of memory.\r\n")
        self.assertEqual(process.returncode, 1)

    def locked_for_writing(self, name):
        inode = os.stat(self.path(name)).st_ino
        with open("/proc/locks") as locks:
            return any(line.split()[3] == "WRITE" and
                       line.split()[5].endswith(f":{inode}") for line in locks)

    @posix_only
    def test_two_at_once_on_one_output(self):
        if not os.path.exists("/proc/locks"):
            self.skipTest("no /proc/locks to see the lock with")
        os.mkfifo(self.path("fifo"))
        self.write("other.txt", b"other\r\n")
        first = subprocess.Popen([PROGRAM, "fifo", "out.txt"], cwd=self.directory,
                                 stdout=subprocess.PIPE)
        with open(self.path("fifo"), "wb") as fifo:
            fifo.write(b"first line\r\n")
            fifo.flush()
            deadline = time.monotonic() + 60
            while not (self.exists("out.txt") and self.locked_for_writing("out.txt")):
                self.assertLess(time.monotonic(), deadline, "the first run never locked")
                time.sleep(0.01)
            # The first run holds the output while its template is open.
            self.assert_fails(["other.txt", "out.txt"], "I/O error 32.")
            self.assert_fails(["out.txt", "copy.txt"], "I/O error 32.")
            fifo.write(b"second line\r\n")
        output, _ = first.communicate(timeout=60)
        self.assertEqual((first.returncode, output), (0, b""))
        self.assertEqual(self.read("out.txt"), b"first line\r\nsecond line\r\n")
        self.assertFalse(self.exists("copy.txt"))


class LargeInputTest(EnvfillTestCase):
    """Templates far larger than memory needs to be: streamed through pipes,
    checked piece by piece, with the peak memory of the run."""

    def stream(self, chunk, count, expected_chunk, tail, environment):
        """Sends `chunk` `count` times and checks that what comes out is
        `expected_chunk` as often, then `tail`. Answers the peak memory in
        bytes, or None without GNU time."""
        command = [PROGRAM, "/dev/stdin", "/dev/stdout"]
        memory = self.path("memory")
        if os.access("/usr/bin/time", os.X_OK) and not SANITIZED:
            command = ["/usr/bin/time", "-f", "%M", "-o", memory] + command
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **environment}
        process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE)

        def feed():
            with process.stdin:
                for _ in range(count):
                    process.stdin.write(chunk)
        feeder = threading.Thread(target=feed)
        feeder.start()
        body = len(expected_chunk) * count
        repeated = expected_chunk * max(1, (1 << 20) // len(expected_chunk))
        received = b""
        total = 0
        with process.stdout:
            while total < body:
                want = min(len(repeated), body - total)
                piece = process.stdout.read(want)
                self.assertTrue(piece, f"output ends at byte {total} of {body}")
                self.assertEqual(piece, repeated[:len(piece)], f"at byte {total}")
                total += len(piece)
                # Pieces that end mid-chunk would shift the comparison.
                self.assertEqual(len(piece) % len(expected_chunk), 0)
            received = process.stdout.read()
        feeder.join()
        self.assertEqual(process.wait(timeout=600), 0)
        self.assertEqual(received, tail)
        if not os.path.exists(memory):
            return None
        with open(memory) as file:
            return int(file.read().split()[-1]) * 1024

    @posix_only
    def test_a_gigabyte_of_short_lines(self):
        chunk = b"key=%ENVFILL_A%\\x\r\n" * 50000
        expected = b"key=C:\\\\A\\x\r\n" * 50000
        peak = self.stream(chunk, (1 << 30) // len(chunk), expected, b"",
                           {"ENVFILL_A": "C:\\A"})
        if peak is not None:
            self.assertLessEqual(peak, 16 << 20)

    @posix_only
    def test_one_line_of_a_hundred_megabytes(self):
        piece = b"x%ENVFILL_A%" * 100000
        count = (100 << 20) // len(piece)
        # The one line ends where the input does, and gets its CR LF there.
        peak = self.stream(piece, count, b"xv" * 100000, b"\r\n", {"ENVFILL_A": "v"})
        if peak is not None:
            self.assertLessEqual(peak, 5 * len(piece) * count)


def main():
    global PROGRAM, WINE, UNDER_VALGRIND, SANITIZED
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--valgrind", action="store_true")
    parser.add_argument("--sanitized", action="store_true",
                        help="the program is built with sanitizers: no memory figures")
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(options.program)
    WINE = options.wine
    UNDER_VALGRIND = options.valgrind
    SANITIZED = options.sanitized
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
