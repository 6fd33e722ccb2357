#!/usr/bin/env python3
"""Holds the project's own sources to the checks in .clang-tidy, with the
compile commands of a build; any finding fails the run.

A source found clean is remembered in the cache folder, keyed on all that
decides clang-tidy's verdict: its version, the checks, the compile command,
and the text of the source and of every header it reads. A source whose key
is remembered is not checked again, so a warm machine checks only what
changed. Paths inside the clone are keyed relative to it, so that a fresh
clone of the same code finds what an earlier clone left.

usage: tidy.py BUILD_DIR CACHE_DIR JOBS SOURCES_REGEX
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONFIGS = [".clang-tidy", "tool/.clang-tidy"]
# GCC's own warning options mean nothing to clang.
EXTRA_ARG = "-extra-arg=-Wno-unknown-warning-option"


def inside_clone(path):
    return os.path.commonpath([ROOT, os.path.abspath(path)]) == ROOT


def headers_read(entry):
    """Every file the compiler reads for the source, from its own -M list."""
    args = shlex.split(entry["command"])
    if "-o" in args:
        at = args.index("-o")
        del args[at:at + 2]
    listed = subprocess.run(args + ["-M"], cwd=entry["directory"], check=True, capture_output=True, text=True).stdout
    # The rule's target comes first; names escape their spaces.
    names = re.split(r"(?<!\\)\s+", listed.replace("\\\n", " ").split(":", 1)[1].strip())
    return sorted(name.replace("\\ ", " ") for name in names if name)


def key_of(entry, common):
    digest = hashlib.sha256(common)
    digest.update(entry["command"].replace(ROOT, "<clone>").encode())
    for name in headers_read(entry):
        path = os.path.join(entry["directory"], name)
        if inside_clone(path):
            digest.update(os.path.relpath(path, ROOT).encode())
            with open(path, "rb") as f:
                digest.update(f.read())
        else:
            # A system header changes only with its package, which changes
            # its size or its time.
            facts = os.stat(path)
            digest.update(("%s %d %d" % (path, facts.st_size, facts.st_mtime_ns)).encode())
    return digest.hexdigest()


def main():
    build, cache, jobs, pattern = sys.argv[1], sys.argv[2], int(sys.argv[3]), re.compile(sys.argv[4])
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if pattern.search(os.path.relpath(e["file"], ROOT))]
    common = subprocess.run(["clang-tidy", "--version"], check=True, capture_output=True).stdout
    for config in CONFIGS:
        with open(os.path.join(ROOT, config), "rb") as f:
            common += f.read()
    os.makedirs(cache, exist_ok=True)

    def check(entry):
        key = key_of(entry, common)
        mark = os.path.join(cache, key)
        if os.path.exists(mark):
            return True, ""
        run = subprocess.run(["clang-tidy", "-p", build, "-quiet", EXTRA_ARG, entry["file"]],
                             capture_output=True, text=True)
        if run.returncode == 0 and "warning:" not in run.stdout:
            open(mark, "w").close()
            return True, ""
        return False, run.stdout + run.stderr

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(check, entries))
    failures = [text for clean, text in results if not clean]
    for text in failures:
        sys.stderr.write(text)
    print("clang-tidy: %d sources, %d found wanting" % (len(entries), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
