#!/usr/bin/env python3
"""Makes bench.sh's log trees, the same bytes on every machine.

  bench_trees.py generate NAME DEST   tree NAME (large, small, bigfolder, biglog, random,
                                      mixed, bigfolder-text, scale-FILES-FOLDERS) in
                                      DEST/temp/bri_mo, kept if already current
  bench_trees.py scaling-names        names of the scaling trees
"""
import hashlib
import json
import math
import os
import random
import shutil
import sys

# Mostly .log, as in a real log folder.
EXTENSIONS = (".log",) * 14 + (".txt", ".trace", ".xml", ".htm", ".html", ".csv")
SCALING = [(files, folders) for files in (1000, 10000) for folders in (1, 10, 100, 1000)]
MIB = 1024 * 1024

COMPONENTS = ("Scheduler", "Acquire", "Motion", "Detector", "Network", "Storage",
              "Recon", "Viewer", "License", "Service", "Database", "Calibrate")
LEVELS = ("INFO ",) * 12 + ("DEBUG",) * 5 + ("WARN ",) * 2 + ("ERROR",)
MESSAGES = (
    "job {0} finished in {1} ms",
    "frame {0} received from channel {1}, status=0x{h}",
    "request {0} queued, {1} pending",
    "connection to 10.0.{2}.{1} established",
    "retrying operation after timeout ({1} ms), code 0x{h}",
    "buffer {0} released, {1} bytes free",
    "state changed: Idle -> Running (session {0})",
    "state changed: Running -> Idle (session {0})",
    "checksum mismatch in block {0}: expected 0x{h}",
    "heartbeat ok, uptime {0} s, load {1}%",
    "writing record {0} of {1} to cache",
    "configuration value 'MaxRetries' = {1}",
)


def log_lines(rnd, size, ext):
    """Yields CRLF log lines totalling about `size` bytes, seeded by `rnd`."""
    clock = rnd.randrange(86400 * 1000)
    day = 10 + rnd.randrange(18)
    threads = ["0x%04x" % rnd.getrandbits(16) for _ in range(6)]
    written = 0
    while written < size:
        clock += rnd.randrange(400)
        s, ms = divmod(clock, 1000)
        m, s = divmod(s, 60)
        h, m = divmod(m, 60)
        stamp = "2024-03-%02d %02d:%02d:%02d.%03d" % (day + h // 24, h % 24, m, s, ms)
        text = MESSAGES[rnd.randrange(len(MESSAGES))].format(
            rnd.randrange(10000), rnd.randrange(256), rnd.randrange(256), h="%08X" % rnd.getrandbits(32))
        fields = (stamp, LEVELS[rnd.randrange(len(LEVELS))], threads[rnd.randrange(6)],
                  COMPONENTS[rnd.randrange(len(COMPONENTS))], text)
        if ext == ".csv":
            line = ",".join(fields)
        elif ext in (".xml", ".htm", ".html"):
            line = '<e t="%s" l="%s" th="%s" c="%s">%s</e>' % fields
        else:
            line = "%s %s [%s] %s: %s" % fields
        line += "\r\n"
        written += len(line)
        yield line


def write_file(path, parts, seed):
    """Writes the parts in order: about `size` bytes of log lines for a
    positive size, -size random bytes for a negative one."""
    ext = os.path.splitext(path)[1]
    with open(path, "wb") as out:
        for k, size in enumerate(parts):
            # The first part keeps the seed a file of one part always had, so
            # that the older trees keep their bytes.
            rnd = random.Random(seed if k == 0 else hash_seed(str(seed), k))
            if size < 0:
                out.write(rnd.randbytes(-size))
                continue
            batch = []
            for line in log_lines(rnd, size, ext):
                batch.append(line)
                if len(batch) == 10000:
                    out.write("".join(batch).encode("ascii"))
                    batch = []
            out.write("".join(batch).encode("ascii"))


def plan(name):
    """Returns (folders, files, others): relative folder paths, (folder index,
    size) per log file, and (folder index, name, size) per file no tool takes.
    A log's size is a tuple when its bytes change character part way (see
    write_file); a negative size asks for random bytes, which do not deflate."""
    rnd = random.Random(name)
    if name == "large":
        folders = [""]
        for top in range(12):
            folders.append(COMPONENTS[top])
            folders += ["%s/2024-03-%02d" % (COMPONENTS[top], d + 1) for d in range(12)]
        # Mostly 100 KB to 2 MB, some small ones and a handful of big ones,
        # scaled so that the whole tree is 500 MB.
        big = [10, 12, 15, 20, 25]
        def spread(low, high):
            return math.exp(rnd.uniform(math.log(low), math.log(high)))
        sizes = [spread(10e3, 100e3) if rnd.random() < 0.3 else spread(100e3, 2e6) for _ in range(995)]
        scale = (500e6 - sum(big) * 1e6) / sum(sizes)
        sizes = [int(s * scale) for s in sizes] + [b * 1000 * 1000 for b in big]
        rnd.shuffle(sizes)
        files = [(rnd.randrange(len(folders)), size) for size in sizes]
        others = [(rnd.randrange(len(folders)), n, rnd.randrange(50000, 2000000))
                  for n in ("crash_%d.dmp" % i if i % 2 else "state_%d.bin" % i for i in range(10))]
    elif name == "small":
        folders = [""]
        for d in range(2000):
            folders += ["unit%04d" % d, "unit%04d/session" % d]
        files = [(i % len(folders), rnd.randrange(1000, 3000)) for i in range(20000)]
        others = [(rnd.randrange(len(folders)), "core_%d.dmp" % i, 4096) for i in range(20)]
    elif name == "bigfolder":
        # 150 logs of 4 MiB in one folder that deflate poorly: 600 MiB that no
        # memory bound holds at once.
        folders = [""]
        files = [(0, -4 * MIB) for _ in range(150)]
        others = []
    elif name == "biglog":
        # One log far larger than the rest, as log folders often hold.
        folders = ["", "service"]
        files = [(1, 500 * 1000 * 1000)] + [(0, rnd.randrange(1000, 3000)) for _ in range(20)]
        others = []
    elif name == "random":
        # Logs that do not deflate, on both sides of the 4 MiB from which the
        # tool deflates in pieces.
        folders = [""]
        files = [(0, -3 * MIB)] * 12 + [(0, -6 * MIB)] * 4
        others = []
    elif name == "mixed":
        # Logs that change character part way, as a binary header, a dump
        # written into a log or a crash's garbage at its end make them: a
        # judgement of the whole log from its first bytes can go wrong either
        # way. Most past 4 MiB, some below.
        folders = ["", "service"]
        files = [(0, (-64 * 1024, 10 * MIB))] * 6 + [(0, (-64 * 1024, 2 * MIB))] * 2
        files += [(1, (text, -rnd.randrange(MIB, 2 * MIB), text))
                  for text in (MIB // 2, MIB, 3 * MIB, 4 * MIB, 5 * MIB, 6 * MIB)]
        files += [(1, (2 * MIB, -MIB // 2)), (0, (8 * MIB, -MIB))]
        others = []
    elif name == "bigfolder-text":
        # Big logs that deflate well in one folder, below and past 4 MiB.
        folders = [""]
        files = [(0, 3 * MIB)] * 8 + [(0, 12 * MIB)] * 4 + [(0, rnd.randrange(1000, 3000)) for _ in range(6)]
        others = []
    else:
        count, dirs = (int(part) for part in name.split("-")[1:])
        folders = [""] + ["d%04d" % d for d in range(dirs - 1)]
        files = [(i % dirs, rnd.randrange(1000, 3000)) for i in range(count)]
        others = [(rnd.randrange(dirs), "dump_%d.bin" % i, 4096) for i in range(3)]
    return folders, files, others


def generate(name, dest):
    """Builds tree `name` under dest/temp/bri_mo unless the one there came
    from this very script; a half-made tree is never taken as done."""
    with open(__file__, "rb") as me:
        recipe = hashlib.sha256(me.read()).hexdigest()
    stamp = os.path.join(dest, "tree.json")
    try:
        with open(stamp) as f:
            if json.load(f)["recipe"] == recipe:
                return
    except (OSError, ValueError, KeyError):
        pass
    shutil.rmtree(dest, ignore_errors=True)
    root = os.path.join(dest, "temp", "bri_mo")
    folders, files, others = plan(name)
    for folder in folders:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    total = 0
    for i, (folder, size) in enumerate(files):
        ext = EXTENSIONS[i % len(EXTENSIONS)]
        path = os.path.join(root, folders[folder], "%s_%05d%s" % (COMPONENTS[i % len(COMPONENTS)].lower(), i, ext))
        write_file(path, size if isinstance(size, tuple) else (size,), hash_seed(name, i))
        total += os.path.getsize(path)
    rnd = random.Random(name + "/others")
    for folder, other, size in others:
        with open(os.path.join(root, folders[folder], other), "wb") as out:
            out.write(rnd.randbytes(size))
    with open(stamp, "w") as f:
        json.dump({"recipe": recipe, "files": len(files), "folders": len(folders),
                   "bytes": total, "others": len(others)}, f)


def hash_seed(name, index):
    return int.from_bytes(hashlib.sha256(("%s/%d" % (name, index)).encode()).digest()[:8], "big")


def scaling_name(files, folders):
    return "scale-%d-%d" % (files, folders)


if __name__ == "__main__":
    if sys.argv[1:2] == ["generate"] and len(sys.argv) == 4:
        generate(*sys.argv[2:])
    elif sys.argv[1:] == ["scaling-names"]:
        print(" ".join(scaling_name(*shape) for shape in SCALING))
    else:
        sys.exit(__doc__)
