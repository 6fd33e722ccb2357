"""End-to-end runs of the Windows build of Quillom under Wine that end
complete: what they gather and how, whatever stands in their way for a
moment (a virus scanner, a name still held, a user's settings for cmd)."""
import os
import random
import re
import shutil
import subprocess
import time
import unittest
import zipfile

# The prefix, the helpers and the base class every test shares, and one
# wineserver for the whole script.
from wine_e2e_support import *
from wine_e2e_support import setUpModule, tearDownModule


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


if __name__ == "__main__":
    unittest.main()
