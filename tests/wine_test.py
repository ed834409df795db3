#!/usr/bin/env python3
"""Checks what only a real Windows system shows, with the Windows program
under Wine: the CD-ROM drive probe and the ANSI code pages.

    wine_test.py --program build/win32/envfill.exe

WINEPREFIX names the prefix to use; the drive cases change its drives and
put them back afterwards.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None


def wine_environment(**variables):
    env = {name: os.environ[name]
           for name in ("PATH", "HOME", "WINEPREFIX") if name in os.environ}
    env.update(WINEDEBUG="-all", LANG="en_US.UTF-8", LC_ALL="en_US.UTF-8")
    env.update(variables)
    return env


def wine(*command, env=None, cwd=None):
    return subprocess.run(["wine", *command], env=env or wine_environment(),
                          cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=120)


def restart_wine():
    """The drive types are read when Wine's services start."""
    subprocess.run(["wineserver", "-k"], env=wine_environment(),
                   stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=wine_environment())


class WineTestCase(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="envfill-wine-")
        self.addCleanup(shutil.rmtree, self.directory, True)

    def expand(self, template, env=None, through_cmd_with=None):
        with open(os.path.join(self.directory, "in.txt"), "wb") as file:
            file.write(template)
        if through_cmd_with:
            # cmd sets the variable inside Windows, in its own spelling.
            # A copy beside the template needs no quoting on cmd's line.
            shutil.copy(PROGRAM, os.path.join(self.directory, "envfill.exe"))
            command = ["cmd", "/c",
                       f"set {through_cmd_with}&& envfill.exe in.txt out.txt"]
        else:
            command = [PROGRAM, "in.txt", "out.txt"]
        run = wine(*command, env=env, cwd=self.directory)
        self.assertEqual((run.returncode, run.stdout), (0, b""))
        with open(os.path.join(self.directory, "out.txt"), "rb") as file:
            return file.read()


class CdRomDriveTest(WineTestCase):
    def set_cd_rom_drives(self, letters):
        # Cleanups run last first: Wine restarts after the drives are gone.
        self.addCleanup(restart_wine)
        dosdevices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
        for letter in letters:
            folder = os.path.join(self.directory, f"disc-{letter}")
            os.mkdir(folder)
            link = os.path.join(dosdevices, f"{letter}:")
            os.symlink(folder, link)
            self.addCleanup(os.remove, link)
            wine("reg", "add", r"HKLM\Software\Wine\Drives", "/v", f"{letter}:",
                 "/d", "cdrom", "/f")
            self.addCleanup(wine, "reg", "delete", r"HKLM\Software\Wine\Drives",
                            "/v", f"{letter}:", "/f")
        restart_wine()

    def test_first_cd_rom_in_drive_order(self):
        self.set_cd_rom_drives("fd")
        self.assertEqual(self.expand(b"%cd%\\setup|%CD%\r\n"), b"D:\\setup|D:\r\n")

    def test_drive_wins_over_variable_named_cd(self):
        self.set_cd_rom_drives("e")
        env = wine_environment(CD="C:\\elsewhere")
        self.assertEqual(self.expand(b"%Cd%\r\n", env=env), b"E:\r\n")

    def test_no_cd_rom_gives_empty_value(self):
        env = wine_environment(ENVFILL_AFTER="after")
        self.assertEqual(self.expand(b"[%cd%] %ENVFILL_AFTER%\r\n", env=env),
                         b"[] after\r\n")


class CodePageTest(WineTestCase):
    def test_non_ascii_name_matches_other_case_in_1252(self):
        # Wine passes no Unix variable with a non-ASCII name, so cmd sets it.
        self.assertEqual(
            self.expand(b"%\xe9t\xe9% %\xc9T\xc9% %\xe9T\xc9%\r\n",
                        through_cmd_with="\u00c9T\u00c9=v"),
            b"v v v\r\n")

    def test_double_byte_code_page_932(self):
        env = wine_environment(LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8",
                               ENVFILL_A="v")
        # 82 leads a character, so the '%' after it is its second byte and
        # starts no placeholder; after the whole character 82 A0 one does.
        self.assertEqual(
            self.expand(b"\x82%ENVFILL_A%ENVFILL_A% \x82\xa0%envfill_a%\r\n", env=env),
            b"\x82%ENVFILL_Av \x82\xa0v\r\n")


def main():
    global PROGRAM
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    options, rest = parser.parse_known_args()
    PROGRAM = os.path.abspath(options.program)
    if "WINEPREFIX" not in os.environ:
        sys.exit("WINEPREFIX must name the prefix to use")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
