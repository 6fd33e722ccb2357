"""End-to-end runs of the Windows build of Quillom under Wine.

Every run happens inside one Wine prefix of the build: its drive C holds the
user-log tree and the settings file at their fixed places, TEMP and TMP come
from the prefix's registry, the listings come from Wine's own cmd, and a small
Windows helper holds logs open for writing. Archives are judged on the Linux
side with Python's zipfile.

Set by CTest: QUILLOM_EXE, QUILLOM_HOLDER_EXE, QUILLOM_EVENT_EXE,
QUILLOM_SCANNER_EXE, QUILLOM_WINE_RUN and QUILLOM_WINE_PREFIX.
"""
import os
import random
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


def tearDownModule():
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


class CompleteRun(WineRunTest):
    def test_verbose_run_gathers_both_trees_listings_settings_and_held_logs(self):
        files = {
            debug_log("B.log"): b"debug B\r\n",
            debug_log("a.txt"): b"debug a\r\n" * 500,
            debug_log("skip.log.1"): b"rotated",
            debug_log("notes"): b"no extension",
            debug_log(r"sub\deep.csv"): b"1,2,3\r\n",
            debug_log(r"sub\held.log"): b"written while held\r\n",
            debug_log(r"sub\held2.trace"): b"also held\r\n",
            user_log("user.LOG"): b"user upper-case extension\r\n",
            user_log("page.htm"): b"<p>htm</p>",
            user_log("page.html"): b"<p>html</p>",
            user_log(r"inner\report.xml"): b"<r/>",
            r"C:\ProgramData\Dravik-Solm\BRIMO.ini": b"[brimo]\r\nlevel=3\r\n",
        }
        for path, data in files.items():
            write(path, data)
        os.makedirs(unix_path(user_log("empty")))

        holder = Holder(debug_log(r"sub\held.log"), debug_log(r"sub\held2.trace"))
        try:
            run = self.run_tool("-v")
        finally:
            holder.release()

        app = self.APP_DIR
        self.assertEqual(run.lines, self.with_stamp([
            "Gathering BRIMO Logs...",
            "Checking %s/bri_mo dir" % TEMP,
            "Checking %s dir" % USER_LOGS,
            "ZIP Filename = %s\\<zip>" % app,
            "Adding directory listing",
            "Adding bri_mo directory listing",
            "Adding INI file",
            "Gathering BRIMO debug logs...",
            "Files:",
            " -- adding bri_mo\\a.txt",
            " -- adding bri_mo\\B.log",
            "Directories:",
            "   sub",
            "Files:",
            " -- adding bri_mo\\sub\\deep.csv",
            " -- adding bri_mo\\sub\\held.log",
            " -- adding bri_mo\\sub\\held2.trace",
            "Gathering BRIMO user logs...",
            "Files:",
            " -- adding vqrsystem\\page.htm",
            " -- adding vqrsystem\\page.html",
            " -- adding vqrsystem\\user.LOG",
            "Directories:",
            "   empty",
            "   inner",
            "Files:",
            " -- adding vqrsystem\\inner\\report.xml",
            "BRIMO logs are now in %s\\<zip>" % app,
            "Press Enter to Exit",
        ], run), run.stderr)
        self.assertEqual(run.status, 0)

        entries = self.assertArchive(run, {
            "directory_listing.txt": None,
            "brimo_directory_listing.txt": None,
            "BRIMO.ini": files[r"C:\ProgramData\Dravik-Solm\BRIMO.ini"],
            "bri_mo\\a.txt": files[debug_log("a.txt")],
            "bri_mo\\B.log": files[debug_log("B.log")],
            "bri_mo\\sub\\deep.csv": files[debug_log(r"sub\deep.csv")],
            "bri_mo\\sub\\held.log": files[debug_log(r"sub\held.log")],
            "bri_mo\\sub\\held2.trace": files[debug_log(r"sub\held2.trace")],
            "vqrsystem\\page.htm": files[user_log("page.htm")],
            "vqrsystem\\page.html": files[user_log("page.html")],
            "vqrsystem\\user.LOG": files[user_log("user.LOG")],
            "vqrsystem\\inner\\report.xml": files[user_log(r"inner\report.xml")],
        })
        # Wine's cmd made the listings: the folder with "&" in its name was one
        # operand, and /S went down into the sub-folder.
        app_listing = entries["directory_listing.txt"].decode("latin-1")
        self.assertIn("Quillom.exe", app_listing)
        self.assertIn(app, app_listing)
        debug_listing = entries["brimo_directory_listing.txt"].decode("latin-1")
        for name in ["B.log", "notes", "deep.csv", "held.log"]:
            self.assertIn(name, debug_listing)
        self.assertFalse(os.path.exists(unix_path(debug_log(r"sub\brimo_log_temp_file_to_compress"))))
        self.assertLeftNothing(run)


class ScannedRuns(WineRunTest):
    def test_a_scanner_of_new_files_fails_no_run_and_leaves_nothing(self):
        # Whatever folder of the run's own it watches, and however long it
        # holds what it opens, every run ends complete, as soon as without
        # it, with a whole archive and nothing else left.
        write(debug_log("a.log"), b"debug\r\n" * 300)
        for i in range(8):
            write(debug_log("many\\log%d.log" % i), b"line\r\n" * (200 + i))
        write(user_log("user.log"), b"user\r\n")
        for name, folders, hold_ms in [("archive's folder", (self.APP_DIR,), 300),
                                       ("working folder", (self.WORK_DIR,), 300),
                                       ("both, held far past the run's waits", (self.APP_DIR, self.WORK_DIR), 20000)]:
            with self.subTest(name):
                for _ in range(2):
                    scanner = Scanner(hold_ms, *folders)
                    try:
                        started = time.monotonic()
                        run = self.run_tool()
                        took = time.monotonic() - started
                    finally:
                        scanner.stop()
                    self.assertEqual(run.status, 0, (run.lines, run.stderr))
                    self.assertLess(took, 15, "the run waited on the scanner")
                    with zipfile.ZipFile(unix_path(run.archive_path())) as archive:
                        self.assertIsNone(archive.testzip())
                        self.assertEqual(len(archive.namelist()), 12)
                    self.assertEqual(sorted(os.listdir(unix_path(self.APP_DIR))),
                                     sorted(["Quillom.exe", run.archives()[0]]))
                    self.assertLeftNothing(run)
                    os.remove(unix_path(run.archive_path()))


class DeepTrees(WineRunTest):
    def test_logs_past_300_characters_and_links_back_into_the_tree(self):
        # Paths past MAX_PATH, held open so they go through the copy too; and
        # a link back to the log root, which must not multiply the walk.
        deep = USER_LOGS
        while len(deep) < 300:
            deep += "\\a-folder-name-long-enough-to-pass-the-limit-in-a-few-levels"
        write(deep + "\\deep.log", b"far down")
        write(deep + "\\held.log", b"held far down")
        write(user_log("top.log"), b"top")
        os.symlink(unix_path(USER_LOGS), os.path.join(unix_path(USER_LOGS), "self"))
        holder = Holder(deep + "\\held.log")
        try:
            run = self.run_tool()
        finally:
            holder.release()
        self.assertEqual(run.status, 0, run.lines)
        with zipfile.ZipFile(unix_path(run.archive_path())) as archive:
            self.assertIsNone(archive.testzip())
            logs = {i.filename: archive.read(i) for i in archive.infolist() if i.filename.startswith("vqrsystem")}
        inner = "vqrsystem" + deep[len(USER_LOGS):]
        self.assertEqual(logs, {
            "vqrsystem\\top.log": b"top",
            inner + "\\deep.log": b"far down",
            inner + "\\held.log": b"held far down",
        })
        self.assertLeftNothing(run)


class NonAsciiNames(WineRunTest):
    def test_names_outside_ascii_are_collected_by_their_own_paths(self):
        # wine-run pins the ANSI code page to 1252: it has "é" but not "ж".
        write(user_log("\u00e9t\u00e9.log"), b"summer")
        write(user_log("\u0436.log"), b"beetle")
        write(user_log("\u0436\u0443\u0440\u043d\u0430\u043b.log"), b"journal")
        holder = Holder(user_log("\u0436.log"))
        try:
            run = self.run_tool("-v")
        finally:
            holder.release()
        self.assertEqual(run.status, 0, run.lines)
        self.assertIn(" -- adding vqrsystem\\\u00e9t\u00e9.log", run.lines)
        self.assertIn(" -- adding vqrsystem\\?.log", run.lines)
        with zipfile.ZipFile(unix_path(run.archive_path())) as archive:
            self.assertIsNone(archive.testzip())
            entries = [(i.filename, i.flag_bits & 0x800, archive.read(i)) for i in archive.infolist()]
        # The code page's names as they were; the others in UTF-8, flagged,
        # so that no two of them come out as the same string of "?".
        self.assertEqual(entries[-3:], [
            ("vqrsystem\\\u00e9t\u00e9.log".encode("cp1252").decode("cp437"), 0, b"summer"),
            ("vqrsystem\\\u0436.log", 0x800, b"beetle"),
            ("vqrsystem\\\u0436\u0443\u0440\u043d\u0430\u043b.log", 0x800, b"journal"),
        ])
        self.assertLeftNothing(run)


    def test_with_the_utf8_code_page_names_past_ascii_are_flagged(self):
        # Windows' "Use Unicode UTF-8" setting makes the ANSI code page UTF-8,
        # which readers take for code page 437 without the flag.
        write(user_log("\u00e9t\u00e9.log"), b"summer")
        write(user_log("\u0436.log"), b"beetle")
        write(user_log("plain.log"), b"plain")
        run = self.run_tool(env=utf8_code_page())
        self.assertEqual(run.status, 0, (run.lines, run.stderr))
        with zipfile.ZipFile(unix_path(run.archive_path())) as archive:
            self.assertIsNone(archive.testzip())
            entries = [(i.filename, i.flag_bits & 0x800, archive.read(i)) for i in archive.infolist()]
        self.assertEqual([(name, flag) for name, flag, _ in entries[:2]],
                         [("directory_listing.txt", 0), ("brimo_directory_listing.txt", 0)])
        self.assertEqual(entries[2:], [
            ("vqrsystem\\plain.log", 0, b"plain"),
            ("vqrsystem\\\u00e9t\u00e9.log", 0x800, b"summer"),
            ("vqrsystem\\\u0436.log", 0x800, b"beetle"),
        ])
        self.assertLeftNothing(run)


class VerboseFlag(WineRunTest):
    def test_only_a_sole_argument_starting_with_dash_v_turns_verbose_on(self):
        quiet = [
            "Gathering BRIMO Logs...",
            "No BRIMO debug logs found.",
            "No BRIMO user logs found.",
            "No BRIMO logs found.",
            "Press Enter to Exit",
        ]
        verbose = quiet[:1] + ["Checking %s/bri_mo dir" % TEMP] + quiet[1:2] + \
            ["Checking %s dir" % USER_LOGS] + quiet[2:]
        cases = [
            ([], quiet),
            (["-v"], verbose),
            (["-verbose"], verbose),
            (["-vv"], verbose),
            (["-V"], quiet),
            (["/v"], quiet),
            (["-v", "x"], quiet),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                run = self.run_tool(*args)
                self.assertEqual(run.lines, expected)
                self.assertEqual(run.status, exit_status(-1))


class NoLogs(WineRunTest):
    def test_files_at_the_log_paths_count_as_no_logs_and_nothing_is_written(self):
        write(TEMP + "\\bri_mo", b"a file, not a folder")
        write(USER_LOGS, b"a file, not a folder")
        run = self.run_tool()
        self.assertEqual(run.lines, [
            "Gathering BRIMO Logs...",
            "No BRIMO debug logs found.",
            "No BRIMO user logs found.",
            "No BRIMO logs found.",
            "Press Enter to Exit",
        ])
        self.assertEqual(run.status, exit_status(-1))
        self.assertEqual(os.listdir(unix_path(self.APP_DIR)), ["Quillom.exe"])
        self.assertLeftNothing(run)


class OneTreeOnly(WineRunTest):
    def test_temp_unset_gathers_only_user_logs_without_debug_lines(self):
        set_windows_env("TEMP", None)
        self.addCleanup(set_windows_env, "TEMP", TEMP)
        write(user_log("u.log"), b"user")
        run = self.run_tool("-v")
        self.assertEqual(run.lines, self.with_stamp([
            "Gathering BRIMO Logs...",
            "Checking %s dir" % USER_LOGS,
            "ZIP Filename = %s\\<zip>" % self.APP_DIR,
            "Adding directory listing",
            "Adding bri_mo directory listing",
            "No persistent store file found.",
            "Gathering BRIMO user logs...",
            "Files:",
            " -- adding vqrsystem\\u.log",
            "BRIMO logs are now in %s\\<zip>" % self.APP_DIR,
            "Press Enter to Exit",
        ], run))
        self.assertEqual(run.status, 0)
        self.assertArchive(run, {
            "directory_listing.txt": None,
            "brimo_directory_listing.txt": None,
            "vqrsystem\\u.log": b"user",
        })
        self.assertLeftNothing(run)

    def test_absent_debug_folder_is_still_listed_and_user_logs_gathered(self):
        write(user_log("u.log"), b"user")
        run = self.run_tool()
        self.assertEqual(run.lines, self.with_stamp([
            "Gathering BRIMO Logs...",
            "No BRIMO debug logs found.",
            "Gathering BRIMO user logs...",
            "BRIMO logs are now in %s\\<zip>" % self.APP_DIR,
            "Press Enter to Exit",
        ], run))
        self.assertEqual(run.status, 0)
        self.assertArchive(run, {
            "directory_listing.txt": None,
            "brimo_directory_listing.txt": None,
            "vqrsystem\\u.log": b"user",
        })
        self.assertLeftNothing(run)


class FailedWalk(WineRunTest):
    def test_failed_debug_walk_removes_the_archive_and_skips_user_logs(self):
        # A folder squats on the temporary copy's name, so the held log cannot
        # be copied and the walk ends with -1.
        write(debug_log("held.log"), b"held")
        os.makedirs(unix_path(debug_log("brimo_log_temp_file_to_compress")))
        write(user_log("u.log"), b"user")
        holder = Holder(debug_log("held.log"))
        try:
            run = self.run_tool()
        finally:
            holder.release()
        self.assertEqual(run.lines, [
            "Gathering BRIMO Logs...",
            "Gathering BRIMO debug logs...",
            "  - Quillom.exe internal error. Failed to create a temporary file to compress.",
            "Press Enter to Exit",
        ])
        self.assertEqual(run.status, exit_status(-1))
        self.assertEqual(run.archives(), [])
        self.assertLeftNothing(run)


class CopyNameHeldDeleted(WineRunTest):
    def test_a_copy_name_another_program_holds_deleted_is_waited_for(self):
        # Two logs in use in one folder, and the copy's name still held by
        # another program after its file was deleted, as a virus scanner holds
        # a copy just closed: no new file can take the name for a moment, and
        # the run waits for it as for any brief hold.
        write(debug_log("a.log"), b"first\r\n")
        write(debug_log("b.log"), b"second\r\n")
        write(user_log("u.log"), b"user")
        logs = Holder(debug_log("a.log"), debug_log("b.log"))
        deleted = Holder("-d", debug_log("brimo_log_temp_file_to_compress"))
        run = self.start_tool()
        try:
            self.read_until(run, "Gathering BRIMO debug logs...")
            time.sleep(1)
            deleted.release()
            out, err = run.communicate(b"\n", timeout=300)
        finally:
            run.kill()
            logs.release()
        self.assertEqual(run.returncode, 0, (out, err))
        result = Run(subprocess.CompletedProcess([], 0, b"", b""), self.APP_DIR)
        self.assertArchive(result, {"directory_listing.txt": None, "brimo_directory_listing.txt": None,
                                    "bri_mo\\a.log": b"first\r\n", "bri_mo\\b.log": b"second\r\n",
                                    "vqrsystem\\u.log": b"user"})
        self.assertEqual(sorted(os.listdir(unix_path(TEMP + "\\bri_mo"))), ["a.log", "b.log"])
        self.assertLeftNothing(result)


class ListingInterpreter(WineRunTest):
    def test_the_listings_are_the_systems_dir_whatever_the_users_settings(self):
        # Preset switches in DIRCMD, no COMSPEC, and a cmd.exe of someone
        # else's in the exe's folder and in the current one: the listings are
        # still what the system's own dir prints in its own layout.
        write(user_log("u.log"), b"user")
        os.makedirs(unix_path(TEMP + "\\bri_mo"))
        write(debug_log("d.log"), b"debug")
        set_windows_env("DIRCMD", "/B")
        self.addCleanup(set_windows_env, "DIRCMD", None)
        set_windows_env("COMSPEC", None)
        self.addCleanup(set_windows_env, "COMSPEC", r"C:\windows\system32\cmd.exe")
        for folder in (self.APP_DIR, self.WORK_DIR):
            shutil.copy(EVENT, os.path.join(unix_path(folder), "cmd.exe"))
        run = self.run_tool()
        self.assertEqual(run.status, 0, (run.lines, run.stderr))
        entries = self.assertArchive(run, {"directory_listing.txt": None, "brimo_directory_listing.txt": None,
                                           "bri_mo\\d.log": b"debug", "vqrsystem\\u.log": b"user"})
        for name, folder, listed in [("directory_listing.txt", self.APP_DIR, b"Quillom.exe"),
                                     ("brimo_directory_listing.txt", TEMP + "\\bri_mo", b"d.log")]:
            listing = entries[name]
            self.assertIn(b"Directory of " + folder.encode("latin-1"), listing, name)
            self.assertRegex(listing, rb"\d\d/\d\d/\d{4} [^\r\n]* " + re.escape(listed) + rb"\r\n")


class UnwritableFolders(WineRunTest):
    def test_each_folder_the_run_writes_to_ends_it_when_unwritable(self):
        # (folder, expected lines after the not-found line, exit status, the
        # cause on standard error). The archive's folder says why in the
        # system's own words; the listing's complaint is the interpreter's.
        cases = [
            (self.WORK_DIR, ["Error getting directory listing.", "Press Enter to Exit"], exit_status(-1),
             re.compile(r".+\n")),
            (self.APP_DIR, ["zip file saveAs failed -4", "Press Enter to Exit"], exit_status(-4),
             re.compile(re.escape(self.APP_DIR) + r"\\BRIMO_Logs_[-_0-9]+\.zip: \S.*\n")),
        ]
        for folder, expected, status, cause in cases:
            with self.subTest(folder=folder):
                self.lay_out_drive()
                write(user_log("u.log"), b"user")
                make_immutable(folder)
                run = self.run_tool()
                clear_immutable(unix_path(folder))
                self.assertEqual(run.lines, ["Gathering BRIMO Logs...", "No BRIMO debug logs found."] + expected)
                self.assertRegex(run.stderr.replace("\r\n", "\n"), cause)
                self.assertEqual(run.status, status)
                self.assertEqual(os.listdir(unix_path(self.APP_DIR)), ["Quillom.exe"])
                self.assertLeftNothing(run)

    def test_a_temporary_folder_that_takes_nothing_stops_nothing(self):
        # Entries are staged in memory: small logs need no temporary file.
        write(user_log("u.log"), b"user")
        make_immutable(TMP)
        run = self.run_tool()
        clear_immutable(unix_path(TMP))
        self.assertEqual(run.status, 0, run.lines)
        self.assertArchive(run, {"directory_listing.txt": None, "brimo_directory_listing.txt": None,
                                 "vqrsystem\\u.log": b"user"})
        self.assertLeftNothing(run)


class ListingCutShort(WineRunTest):
    def test_a_listing_that_cannot_be_written_whole_ends_the_run(self):
        # The folder of the listing that fails is crowded past the limit; the
        # partial listing goes and the run ends as if none had been made. Wine
        # reports a write past the limit with no disk-full code, so the wording
        # of the complaint on standard error is not judged here.
        cases = [
            (self.APP_DIR, "Error getting directory listing."),
            (debug_log("crowd"), "Error getting bri_mo directory listing."),
        ]
        for folder, error in cases:
            with self.subTest(folder=folder):
                self.lay_out_drive()
                write(user_log("u.log"), b"user")
                os.makedirs(unix_path(TEMP + "\\bri_mo"), exist_ok=True)
                for i in range(40):
                    write(folder + "\\a_rather_long_name_that_fills_the_listing_%d.dat" % i, b"x")
                run = self.run_tool(file_size_limit=1024)
                self.assertEqual(run.lines, ["Gathering BRIMO Logs...", error, "Press Enter to Exit"])
                self.assertEqual(run.status, exit_status(-1))
                self.assertEqual(run.archives(), [])
                self.assertLeftNothing(run)


class FifoAtListingName(WineRunTest):
    def test_a_fifo_at_a_listing_name_is_a_listing_that_cannot_be_made(self):
        # Wine opens the FIFO without waiting for a reader, so what is written
        # there is lost without a word unless the tool refuses it.
        cases = [
            (".brimo_directory", "Error getting directory listing."),
            (".bri_mo_directory", "Error getting bri_mo directory listing."),
        ]
        for name, error in cases:
            with self.subTest(name=name):
                self.lay_out_drive()
                write(user_log("u.log"), b"user")
                os.makedirs(unix_path(TEMP + "\\bri_mo"))
                os.mkfifo(os.path.join(unix_path(self.WORK_DIR), name))
                run = self.run_tool()
                self.assertEqual(run.lines, ["Gathering BRIMO Logs...", error, "Press Enter to Exit"])
                self.assertEqual(run.status, exit_status(-1))
                self.assertEqual(run.archives(), [])
                self.assertEqual(os.listdir(unix_path(self.WORK_DIR)), [name])


class LinksAtListingNames(WineRunTest):
    def test_links_at_the_listing_names_leave_what_they_lead_to_as_it_was(self):
        # Another user's links to files of the one who runs the tool: they go
        # as names, and the listings are made new.
        write(user_log("u.log"), b"user")
        os.makedirs(unix_path(TEMP + "\\bri_mo"))
        first = unix_path(r"C:\quillom-e2e\first.txt")
        second = unix_path(r"C:\quillom-e2e\second.txt")
        for path in (first, second):
            with open(path, "wb") as f:
                f.write(b"the user's own " + os.path.basename(path).encode())
        work = unix_path(self.WORK_DIR)
        os.link(first, os.path.join(work, ".brimo_directory"))
        os.symlink(second, os.path.join(work, ".bri_mo_directory"))
        run = self.run_tool()
        self.assertEqual(run.status, 0, (run.lines, run.stderr))
        for path in (first, second):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"the user's own " + os.path.basename(path).encode())
        self.assertLeftNothing(run)
        entries = self.assertArchive(run, {"directory_listing.txt": None, "brimo_directory_listing.txt": None,
                                           "vqrsystem\\u.log": b"user"})
        self.assertIn(b"Directory of", entries["directory_listing.txt"])
        self.assertIn(b"Directory of", entries["brimo_directory_listing.txt"])


class LogsLetGoOnceRead(WineRunTest):
    def test_a_writer_gets_in_as_soon_as_the_run_has_read_a_log(self):
        # A log whose MiBs go in as they are is let go once read: a program
        # that opens its log for each line, denying other writers, is not
        # refused while the run goes on with a log that takes a while.
        write(user_log("u.log"), b"user")
        noise = random.Random(5).randbytes(2 << 20)
        write(debug_log("a.log"), noise)
        # Text that takes a second or so to deflate.
        write(debug_log("b.log"), os.urandom(75 << 20).hex().encode())
        run = self.start_tool("-v")
        try:
            self.read_until(run, " -- adding bri_mo\\a.log")
            Holder(debug_log("a.log")).release()
            out, _ = run.communicate(b"\n", timeout=300)
        finally:
            run.kill()
        self.assertEqual(run.returncode, 0, out)
        with zipfile.ZipFile(unix_path(Run(subprocess.CompletedProcess([], 0, b"", b""), self.APP_DIR)
                                       .archive_path())) as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual(archive.read("bri_mo\\a.log"), noise)


class ArchiveCutShort(WineRunTest):
    def test_a_failed_archive_write_leaves_no_archive(self):
        # The settings file does not compress and fits the limit, but the
        # archive with the listings beside it does not: the limit falls in
        # the settings' data, whatever comes before it.
        write(user_log("u.log"), b"user")
        write(r"C:\ProgramData\Dravik-Solm\BRIMO.ini", random.Random(1).randbytes(60400))
        run = self.run_tool(file_size_limit=59 * 1024)
        self.assertEqual(run.lines, [
            "Gathering BRIMO Logs...",
            "No BRIMO debug logs found.",
            "zip file saveAs failed -4",
            "Press Enter to Exit",
        ])
        self.assertEqual(run.status, exit_status(-4))
        self.assertEqual(os.listdir(unix_path(self.APP_DIR)), ["Quillom.exe"])
        self.assertLeftNothing(run)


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


class ConsoleEvents(WineRunTest):
    """Ctrl+C, sent with GenerateConsoleCtrlEvent to every process on the
    console. Under Wine a program has a console only on a terminal, so the run
    and the sender go through script's pseudo-terminal; Wine delivers no
    Ctrl+Break to a process group of its own.
    """

    def send_ctrl_c(self, after):
        return on_a_terminal([EVENT, after, self.APP_DIR + "\\Quillom.exe"], unix_path(self.WORK_DIR))

    def test_ctrl_c_during_the_collection_removes_what_the_run_made(self):
        write_huge_debug_log()
        out = self.send_ctrl_c("Gathering BRIMO debug logs...")
        self.assertIn(CONTROL_C_EXIT, out)
        self.assertIn("Gathering BRIMO debug logs...", out)
        self.assertNotIn("logs are now in", out)
        self.assertEqual(os.listdir(unix_path(self.APP_DIR)), ["Quillom.exe"])
        self.assertLeftNothing(Run(subprocess.CompletedProcess([], 0, b"", b""), self.APP_DIR))

    def test_ctrl_c_while_waiting_for_enter_leaves_the_archive(self):
        write(user_log("u.log"), b"user")
        out = self.send_ctrl_c("Press Enter to Exit")
        self.assertIn(CONTROL_C_EXIT, out)
        self.assertEqual(len([n for n in os.listdir(unix_path(self.APP_DIR)) if STAMP.fullmatch(n)]), 1, out)


class ConsoleText(WineRunTest):
    """The run's lines and causes on an interactive console, whole and in
    order, past ASCII too. (Wine's run-time library translates bytes for its
    console where Windows' does not, so the code page itself is judged by the
    Windows unit tests.)"""
    APP_DIR = "C:\\quillom-e2e\\Outils \u00e9t\u00e9"
    WORK_DIR = "C:\\quillom-e2e\\travail \u00e0 faire"

    def test_lines_and_causes_on_a_console_read_as_they_were_written(self):
        # A FIFO at the first listing's name ends the run with a cause on
        # standard error that names the working folder.
        write(user_log("u.log"), b"user")
        os.mkfifo(os.path.join(unix_path(self.WORK_DIR), ".brimo_directory"))
        text = on_a_terminal([self.APP_DIR + "\\Quillom.exe", "-v"], unix_path(self.WORK_DIR), b"\r", pause=3)
        self.assertIn("ZIP Filename = %s\\BRIMO_Logs_" % self.APP_DIR, text)
        self.assertIn("%s\\.brimo_directory: " % self.WORK_DIR, text)
        self.assertIn("Error getting directory listing.", text)


class SessionEnd(WineRunTest):
    def test_the_session_ending_during_the_collection_removes_what_the_run_made(self):
        # The run loads user32, so Windows tells it of logoff and shutdown by
        # window messages alone; Wine's wineboot sends them, then ends the
        # process once they are answered.
        write_huge_debug_log()
        run = self.start_tool()
        try:
            self.read_until(run, "Gathering BRIMO debug logs...")
            time.sleep(0.3)
            wine("wineboot", "--end-session", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            out, err = run.communicate(timeout=120)
        finally:
            run.kill()
        self.assertNotIn(b"logs are now in", out)
        self.assertEqual(os.listdir(unix_path(self.APP_DIR)), ["Quillom.exe"], (out, err))
        self.assertLeftNothing(Run(subprocess.CompletedProcess([], 0, b"", b""), self.APP_DIR))


if __name__ == "__main__":
    unittest.main()
