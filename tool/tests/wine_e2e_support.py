"""What the end-to-end tests of the Windows build share: one Wine prefix of
the build per test script, whose drive C holds the user-log tree and the
settings file at their fixed places, TEMP and TMP from the prefix's registry,
the listings from Wine's own cmd, small Windows helpers that hold logs open or
send console events, and archives judged on the Linux side with Python's
zipfile.

Set by CTest: QUILLOM_EXE, QUILLOM_HOLDER_EXE, QUILLOM_EVENT_EXE,
QUILLOM_SCANNER_EXE, QUILLOM_DESKTOP_EXE, QUILLOM_WINE_RUN and
QUILLOM_WINE_PREFIX.
"""
import os
import re
import resource
import shlex
import shutil
import signal
import subprocess
import time
import unittest
import zipfile

EXE = os.environ["QUILLOM_EXE"]
HOLDER = os.environ["QUILLOM_HOLDER_EXE"]
EVENT = os.environ["QUILLOM_EVENT_EXE"]
SCANNER = os.environ["QUILLOM_SCANNER_EXE"]
DESKTOP = os.environ["QUILLOM_DESKTOP_EXE"]
WINE_RUN = os.environ["QUILLOM_WINE_RUN"]
PREFIX = os.environ["QUILLOM_WINE_PREFIX"]
DRIVE_C = os.path.join(PREFIX, "drive_c")
WINESERVER = "/usr/lib/wine/wineserver"

# Everything a test makes lies below these, so each test starts from nothing.
SCRATCH = "quillom-e2e"
PRODUCT_DIRS = ["vqrsystem", os.path.join("ProgramData", "Dravik-Solm")]

USER_LOGS = r"C:\vqrsystem\kd\log"
TEMP = r"C:\quillom-e2e\temp"
TMP = r"C:\quillom-e2e\tmp"
STAMP = re.compile(r"BRIMO_Logs_\d\d-\d\d-\d{4}_\d\d-\d\d-\d\d\.zip")
ENVIRONMENT_KEYS = [
    r"HKCU\Environment",
    r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment",
]


def exit_status(code):
    """What Linux sees of a Windows exit status: Wine hands on its low byte."""
    return code & 0xFF


def unix_path(windows_path):
    """The Linux path of a path on the prefix's drive C."""
    assert windows_path[:3].upper() == "C:\\"
    return os.path.join(DRIVE_C, *windows_path[3:].split("\\"))


def write(windows_path, data):
    path = unix_path(windows_path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def wine(*args, **kwargs):
    return subprocess.run([WINE_RUN, PREFIX, *args], timeout=300, **kwargs)


def server_env():
    return dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all")


def set_windows_env(name, value):
    """Sets (or with None removes) a variable for the prefix's new processes.

    Wine builds a process's environment from the registry, so the Linux
    environment cannot change TEMP or TMP; the machine-wide default is
    removed too, so that removing the user's value leaves the variable unset.
    """
    for key in ENVIRONMENT_KEYS:
        if value is None or key.startswith("HKLM"):
            args = ["reg", "delete", key, "/v", name, "/f"]
        else:
            args = ["reg", "add", key, "/v", name, "/d", value, "/f"]
        wine(*args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def clear_immutable(path):
    if os.path.exists(path):
        subprocess.run(["chattr", "-R", "-i", path], stderr=subprocess.DEVNULL)


def make_immutable(path):
    """Root may write anywhere; only the immutable flag stops it."""
    if subprocess.run(["chattr", "+i", unix_path(path)], stderr=subprocess.DEVNULL).returncode:
        raise unittest.SkipTest("cannot make a folder unwritable here (chattr +i failed)")


def setUpModule():
    if not os.path.exists(os.path.join(PREFIX, "system.reg")):
        wine("wineboot", "--init", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    # One server for the whole module keeps every Wine start quick; it ends by
    # itself shortly after the last client, also if this module dies, and holds
    # none of CTest's pipes open.
    # Windows without a display: the null driver still makes the hidden
    # windows that hear of a session's end. A server started afresh reads it.
    wine("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f",
         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    quiet = dict(env=server_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run([WINESERVER, "-w"], **quiet)
    subprocess.run([WINESERVER, "-p30"], **quiet)
    set_windows_env("TEMP", TEMP)
    set_windows_env("TMP", TMP)
    hold_desktop()


desktop = None


def hold_desktop():
    """Starts the desktop's holder, again if a session's end took it.

    The desktop's process holds the standard handles of the program that
    started it: one that a run started would hold the run's output open.
    """
    global desktop
    if desktop and desktop.poll() is None:
        return
    release_desktop()
    desktop = subprocess.Popen([WINE_RUN, PREFIX, DESKTOP], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    first = desktop.stdout.readline().decode().strip()
    if first != "ready":
        raise AssertionError("no desktop: %r" % first)


def release_desktop():
    # The desktop's process holds the holder's output too: only its end counts.
    if desktop:
        desktop.stdin.close()
        desktop.wait(timeout=120)
        desktop.stdout.close()


def tearDownModule():
    release_desktop()
    subprocess.run([WINESERVER, "-k"], env=server_env(), stderr=subprocess.DEVNULL)


class Holder:
    """Holds log files open for writing in another Windows process."""

    def __init__(self, *windows_paths):
        self.process = subprocess.Popen([WINE_RUN, PREFIX, HOLDER, *windows_paths],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        first = self.process.stdout.readline().decode().strip()
        if first != "holding":
            self.release()
            raise AssertionError("holder failed: %r" % first)

    def release(self):
        self.process.communicate(b"\n", timeout=120)


class Scanner:
    """Opens every new file of some folders for a moment in another Windows
    process, through CreateFileW sharing reading alone, as a virus scanner or
    an indexer does."""

    def __init__(self, hold_ms, *windows_folders):
        self.process = subprocess.Popen([WINE_RUN, PREFIX, SCANNER, str(hold_ms), *windows_folders],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        first = self.process.stdout.readline().decode().strip()
        if first != "watching":
            self.stop()
            raise AssertionError("scanner failed: %r" % first)

    def stop(self):
        """The times it held a file."""
        out, _ = self.process.communicate(b"", timeout=120)
        last = out.decode().split()
        return int(last[-1]) if len(last) >= 2 and last[-2] == "held" else -1


class Run:
    def __init__(self, completed, app_dir):
        self.status = completed.returncode
        self.lines = completed.stdout.decode("latin-1").replace("\r\n", "\n").splitlines()
        self.stderr = completed.stderr.decode("latin-1")
        self.app_dir = app_dir

    def archives(self):
        return sorted(n for n in os.listdir(unix_path(self.app_dir)) if STAMP.fullmatch(n))

    def archive_path(self):
        """The single archive's Windows path; the test fails unless there is one."""
        names = self.archives()
        assert len(names) == 1, names
        return self.app_dir + "\\" + names[0]


class WineRunTest(unittest.TestCase):
    APP_DIR = r"C:\quillom-e2e\Tools & Logs"
    WORK_DIR = r"C:\quillom-e2e\work"

    def setUp(self):
        hold_desktop()
        self.addCleanup(clear_immutable, os.path.join(DRIVE_C, SCRATCH))
        self.lay_out_drive()

    def lay_out_drive(self):
        """Empty scratch folders, the exe in its folder, no product files."""
        for d in [SCRATCH, *PRODUCT_DIRS]:
            path = os.path.join(DRIVE_C, d)
            clear_immutable(path)
            shutil.rmtree(path, ignore_errors=True)
        for d in [self.APP_DIR, self.WORK_DIR, TEMP, TMP]:
            os.makedirs(unix_path(d))
        shutil.copy(EXE, os.path.join(unix_path(self.APP_DIR), "Quillom.exe"))

    def run_tool(self, *args, file_size_limit=None, env=None):
        """Started in the working folder, the way a command prompt would.

        file_size_limit: the largest file the run may write, in bytes, as a
        full disk would allow; Wine's writes past it fail instead of killing
        the run. The wineserver, started before, is not held to it.
        env: variables for Wine besides the usual ones.
        """
        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        completed = wine(self.APP_DIR + "\\Quillom.exe", *args, cwd=unix_path(self.WORK_DIR),
                         input=b"\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=dict(os.environ, **env) if env else None,
                         preexec_fn=limit_file_size if file_size_limit is not None else None)
        return Run(completed, self.APP_DIR)

    def start_tool(self, *args):
        """A run whose standard input stays open until it is finished."""
        return subprocess.Popen([WINE_RUN, PREFIX, self.APP_DIR + "\\Quillom.exe", *args],
                                cwd=unix_path(self.WORK_DIR), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def read_until(self, process, line):
        """The lines of a run's output up to `line`; the test fails without it."""
        seen = []
        for raw in process.stdout:
            seen.append(raw.decode("latin-1").rstrip())
            if seen[-1] == line:
                return seen
        self.fail("no %r in %r" % (line, seen))

    def assertLeftNothing(self, run):
        """No listing in the working folder, no staging file in TMP."""
        self.assertEqual(os.listdir(unix_path(self.WORK_DIR)), [], run.lines)
        self.assertEqual(os.listdir(unix_path(TMP)), [], run.lines)

    def assertArchive(self, run, expected):
        """The archive holds exactly the named entries, in order, with their bytes."""
        with zipfile.ZipFile(unix_path(run.archive_path())) as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual(archive.namelist(), list(expected))
            for name, data in expected.items():
                if data is not None:
                    self.assertEqual(archive.read(name), data, name)
            return {name: archive.read(name) for name in archive.namelist()}

    def with_stamp(self, lines, run):
        """Lines with the archive's time stamp put in place of '<zip>'."""
        name = run.archives()[0] if run.archives() else "<none>"
        return [line.replace("<zip>", name) for line in lines]


def utf8_code_page():
    """Variables under which Wine takes the ANSI code page for UTF-8, as
    Windows does with "Use Unicode UTF-8": a locale whose language has no
    code page of its own, built for these runs alone."""
    folder = os.path.join(os.path.dirname(PREFIX), "locale")
    if not os.path.exists(os.path.join(folder, "hi_IN.UTF-8", "LC_CTYPE")):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["localedef", "-i", "hi_IN", "-f", "UTF-8", os.path.join(folder, "hi_IN.UTF-8")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return {"QUILLOM_WINE_LOCALE": "hi_IN.UTF-8", "LOCPATH": folder}


def debug_log(name):
    return TEMP + "\\bri_mo\\" + name


def user_log(name):
    return USER_LOGS + "\\" + name


# STATUS_CONTROL_C_EXIT: how a program that a console event ended exits.
CONTROL_C_EXIT = "exit c000013a"


def on_a_terminal(windows_args, cwd, typed=None, pause=0):
    """What a Windows program shows on a console, which Wine gives it only on
    a terminal: it runs through script's pseudo-terminal. `typed` goes in
    after `pause` seconds; without it standard input stays open and silent,
    so a wait for Enter waits. Wine's console reads the terminal raw, so Enter
    is a carriage return."""
    command = " ".join(shlex.quote(part) for part in [WINE_RUN, PREFIX, *windows_args])
    terminal = subprocess.Popen(["script", "-qefc", command, "/dev/null"], cwd=cwd,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        time.sleep(pause)
        out, _ = terminal.communicate(typed, timeout=120)
    finally:
        terminal.kill()
    # Wine's console draws a space as a cursor move; the rest of its escape
    # sequences carry no text.
    text = out.decode("utf-8", "replace").replace("\x1b[K\x1b[1C", " ")
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)


def write_huge_debug_log():
    """A log that takes a while, so that an interrupt lands while it is
    compressed."""
    write(user_log("u.log"), b"user")
    write(debug_log("a.log"), b"a")
    huge = unix_path(debug_log(r"big\huge.log"))
    os.makedirs(os.path.dirname(huge))
    with open(huge, "wb") as f:
        f.truncate(1 << 30)
