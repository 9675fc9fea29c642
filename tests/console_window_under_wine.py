#!/usr/bin/env python3
"""The Windows programs at the end of a run in a console window of their own.

Runs zor2remap.exe of a MinGW-w64 build under Wine with a pseudo-terminal
as its terminal: Wine then gives the program a console that no other process
shares and that is its standard input, as Windows does for a program
double-clicked in Explorer. The program must end by printing
"press Enter to close this window" and waiting for Enter, also after a
failure. Started from cmd, or with its input redirected, it must end at once.

Wine's console on a terminal takes many seconds to pass on a line typed in
answer to the overwrite question, and then no Enter ends the wait, so the
discarding of what was typed ahead is not tried here.

    tests/console_window_under_wine.py WINDOWS_BUILD_DIR
"""

import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PRESS_ENTER = "press Enter to close this window\n"
# Long enough for Wine to start a program and for it to end; a case that
# passes waits this long only where the program must keep waiting.
PATIENCE = 20.0
STILL_WAITING = 2.0


def find_tool(*candidates):
    for candidate in candidates:
        found = shutil.which(candidate)
        if found:
            return found
    sys.exit("none of these was found: " + " ".join(candidates))


def screen_text(raw):
    """Wine's console draws on the terminal with escape sequences: a move
    right stands for blanks, the others draw nothing."""
    text = raw.decode("utf-8", "replace")
    text = re.sub(r"\x1b\[(\d*)C", lambda m: " " * int(m.group(1) or 1), text)
    text = re.sub(r"\x1b\[[?0-9;]*[A-Za-z]", "", text)
    return text.replace("\r", "")


class Session:
    """A program started under Wine in a pseudo-terminal of its own."""

    def __init__(self, argv, cwd, stdin_redirected=False):
        self.output = b""
        self.status = None
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                if stdin_redirected:
                    null = os.open(os.devnull, os.O_RDONLY)
                    os.dup2(null, 0)
                os.execv(argv[0], argv)
            finally:
                os._exit(127)

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if ready:
            try:
                data = os.read(self.fd, 4096)
            except OSError:
                data = b""
            self.output += data
            return bool(data)
        return True

    def _poll(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status

    def text(self):
        return screen_text(self.output)

    def wait_for_text(self, wanted, seconds=PATIENCE):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if wanted in self.text():
                return True
            if not self._read(0.1) and self._poll() is not None:
                break
        return wanted in self.text()

    def wait_for_end(self, seconds=PATIENCE):
        end = time.monotonic() + seconds
        while time.monotonic() < end and self._poll() is None:
            self._read(0.1)
        while self._read(0) and select.select([self.fd], [], [], 0)[0]:
            pass
        return self.status

    def type(self, keys):
        os.write(self.fd, keys)

    def close(self):
        if self._poll() is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


failures = []


def expect(case, condition, what, session):
    if not condition:
        failures.append(case)
        print(f"FAILED: {case}: {what}\n--- screen ---\n{session.text()}--- end ---")


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} WINDOWS_BUILD_DIR")
    windows_build = os.path.abspath(sys.argv[1])
    program = os.path.join(windows_build, "zor2remap", "zor2remap.exe")
    if not os.path.isfile(program):
        sys.exit(f"missing {program}: build the windows preset first")
    wine = find_tool("wine64", "/usr/lib/wine/wine64", "wine")
    wineserver = find_tool("wineserver", "/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver")

    work = tempfile.mkdtemp(prefix="zorremap-console-window.")
    os.mkdir(os.path.join(work, "prefix"))
    os.environ.update(WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all", LC_ALL="C.UTF-8")
    try:
        subprocess.run([wineserver, "-p"], check=True)
        subprocess.run([wine, "wineboot", "--init"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        run_cases(wine, program, work)
    finally:
        subprocess.run([wineserver, "-k"], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} console window cases failed")
        sys.exit(1)
    print("all console window cases passed")


def run_cases(wine, program, work):
    empty = os.path.join(work, "empty")
    os.mkdir(empty)

    # Its own console: the usage, the request, and then it waits for Enter.
    session = Session([wine, program, "--help"], empty)
    try:
        expect("help", session.wait_for_text("print usage\n" + PRESS_ENTER), "no request", session)
        expect("help", session.wait_for_end(STILL_WAITING) is None, "ended without Enter", session)
        session.type(b"\r")
        expect("help", session.wait_for_end() == 1, f"exit status {session.status}", session)
    finally:
        session.close()

    # A failure waits as well.
    session = Session([wine, program], empty)
    try:
        expect("failure", session.wait_for_text("ERROR: can't patch: Zor2Prog.dsk\n" + PRESS_ENTER),
               "no request after the failure", session)
        expect("failure", session.wait_for_end(STILL_WAITING) is None, "ended without Enter", session)
        session.type(b"\r")
        expect("failure", session.wait_for_end() == 1, f"exit status {session.status}", session)
    finally:
        session.close()

    # Input redirected, or started from cmd: it ends at once, with no request.
    for case, argv, redirected in (
            ("input redirected", [wine, program, "--help"], True),
            ("from cmd", [wine, "cmd", "/c", "Z:" + program.replace("/", "\\"), "--help"], False)):
        session = Session(argv, empty, stdin_redirected=redirected)
        try:
            expect(case, session.wait_for_end() == 1, f"exit status {session.status}", session)
            expect(case, "print usage\n" in session.text() and "press Enter" not in session.text(),
                   "not the usage alone", session)
        finally:
            session.close()


if __name__ == "__main__":
    main()
