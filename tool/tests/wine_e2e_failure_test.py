"""End-to-end runs of the Windows build of Quillom under Wine that cannot
end complete (a walk that fails, folders that take nothing, a full disk,
what stands at a listing's name) or are cut short (Ctrl+C, the session's
end), and what a console shows of them."""
import os
import random
import re
import subprocess
import time
import unittest

# The prefix, the helpers and the base class every test shares, and one
# wineserver for the whole script.
from wine_e2e_support import *
from wine_e2e_support import setUpModule, tearDownModule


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
        # The run's lines and its status line share the screen, each drawn by
        # Wine's console as it comes, so only the sender's last lines are read.
        self.assertIn("sent after Gathering BRIMO debug logs...", out)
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
