#!/usr/bin/env python3
"""bench.sh's checks and tables.

  bench_stats.py compare TOOL.zip ZIP.zip   fails unless both took the same files
  bench_stats.py zlib-check TREE TOOL.zip FOLDER TABLE
        appends to TABLE each log entry's compressed size in TOOL.zip beside
        zlib level 6's raw deflate of the log under FOLDER
  bench_stats.py report RESULTS.tsv WORKDIR
  bench_stats.py zlib-table TABLE
  bench_stats.py syscalls SYSCALLS.tsv
"""
import json
import math
import os
import statistics
import sys
import zipfile
import zlib

from bench_trees import SCALING, scaling_name


def compare(tool_zip, zip_zip):
    """Fails unless both archives hold the same bri_mo files, name, size and CRC."""
    def entries(path, separator):
        with zipfile.ZipFile(path) as archive:
            return {(i.filename.replace(separator, "/"), i.file_size, i.CRC)
                    for i in archive.infolist() if i.filename.startswith("bri_mo" + separator)}
    tool, zip_ = entries(tool_zip, "\\"), entries(zip_zip, "/")
    print("  files taken: tool %d, zip %d" % (len(tool), len(zip_)), file=sys.stderr)
    if tool != zip_:
        for label, extra in (("only the tool", tool - zip_), ("only zip", zip_ - tool)):
            for entry in sorted(extra)[:10]:
                print("  %s took %s" % (label, entry[0]), file=sys.stderr)
        sys.exit("The tool and zip took different files (tool %d, zip %d)." % (len(tool), len(zip_)))


def zlib_deflate(path):
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    crc = made = 0
    with open(path, "rb") as f:
        while chunk := f.read(65536):
            crc = zlib.crc32(chunk, crc)
            made += len(compressor.compress(chunk))
    return made + len(compressor.flush())


def zlib_check(tree, tool_zip, folder, table):
    """Every log entry the tool made beside what zlib level 6 makes of the
    same log, to show whether the tool's choices (stored or deflated, whole
    or in pieces) ever come out larger than plain deflate would."""
    with zipfile.ZipFile(tool_zip) as archive, open(table, "a") as out:
        for entry in archive.infolist():
            parts = entry.filename.split("\\")
            if parts[0] != "bri_mo" or not parts[-1]:
                continue
            made = zlib_deflate(os.path.join(folder, *parts))
            method = "stored" if entry.compress_type == zipfile.ZIP_STORED else "deflated"
            out.write("%s %s %d %d %d %s\n"
                      % (tree, "/".join(parts[1:]), entry.file_size, entry.compress_size, made, method))


FLOORS = ("whole", "pieces", "copy")


def floor_for(tree):
    """The floor a tree's work is nearest to: logs stored as they are are
    copied, big logs are deflated in pieces, small ones whole."""
    if tree in ("random", "bigfolder"):
        return "copy"
    if tree in ("bigfolder-text", "biglog", "mixed"):
        return "pieces"
    return "whole"


def report(results, workdir):
    runs = {}
    with open(results) as f:
        for line in f:
            tree, kind, wall_ns, rss_kb, user, system, size = line.split()
            runs.setdefault((tree, kind), []).append(
                (int(wall_ns) / 1e9, int(rss_kb) / 1024, int(size), float(user) + float(system)))
    trees = list(dict.fromkeys(tree for tree, kind in runs if kind == "tool"))

    def median(tree, kind, column):
        return statistics.median(run[column] for run in runs[(tree, kind)])

    # CPU time shows how much of the wall time was spent waiting, which on a
    # busy machine or slow disk can be most of it.
    header = ("work", "files", "folders", "MB", "tool s", "zip s", "tool/zip", "tool CPU s",
              "zip CPU s", "tool RSS MiB", "zip RSS MiB", "tool bytes", "zip bytes", "bytes tool/zip")
    rows = []
    for tree in trees:
        with open(os.path.join(workdir, tree, "tree.json")) as f:
            shape = json.load(f)
        tool_s, zip_s = median(tree, "tool", 0), median(tree, "zip", 0)
        rows.append((tree, shape["files"], shape["folders"], "%.1f" % (shape["bytes"] / 1e6),
                     "%.2f" % tool_s, "%.2f" % zip_s, "%.2f" % (tool_s / zip_s),
                     "%.2f" % median(tree, "tool", 3), "%.2f" % median(tree, "zip", 3),
                     "%.1f" % median(tree, "tool", 1), "%.1f" % median(tree, "zip", 1),
                     int(median(tree, "tool", 2)), int(median(tree, "zip", 2)),
                     "%.3f" % (median(tree, "tool", 2) / median(tree, "zip", 2))))
    if rows:
        print_table(header, rows)

    floored = [tree for tree in trees if all((tree, kind) in runs for kind in FLOORS)]
    if floored:
        print()
        # Against the one floor that matches the tree's work; the others are
        # kept for the table after.
        print_table(("tool / floor, all cores", "floor", "tool s", "floor s", "tool/floor",
                     "tool CPU s", "floor CPU s", "CPU tool/floor"),
                    [(tree, floor_for(tree), "%.2f" % median(tree, "tool", 0),
                      "%.2f" % median(tree, floor_for(tree), 0),
                      "%.2f" % (median(tree, "tool", 0) / median(tree, floor_for(tree), 0)),
                      "%.2f" % median(tree, "tool", 3), "%.2f" % median(tree, floor_for(tree), 3),
                      "%.2f" % (median(tree, "tool", 3) / median(tree, floor_for(tree), 3)))
                     for tree in floored])
        print()
        print_table(("floors, all cores", "whole s", "whole CPU s", "pieces s", "pieces CPU s", "copy s",
                     "copy CPU s", "whole bytes", "pieces bytes"),
                    [[tree] + ["%.2f" % median(tree, kind, column) for kind in FLOORS for column in (0, 3)]
                     + [int(median(tree, kind, 2)) for kind in ("whole", "pieces")]
                     for tree in floored])

    one_core = [tree for tree, kind in runs if kind == "tool-one-core"]
    if one_core:
        if rows:
            print()
        # The floors: each file deflated on its own, nothing written.
        print_table(("one core (taskset -c 0)", "tool s", "zlib floor s", "libdeflate floor s",
                     "tool/zlib", "tool/libdeflate", "tool CPU s", "zlib CPU s", "libdeflate CPU s"),
                    [(tree, "%.2f" % median(tree, "tool-one-core", 0), "%.2f" % median(tree, "zlib", 0),
                      "%.2f" % median(tree, "libdeflate", 0),
                      "%.3f" % (median(tree, "tool-one-core", 0) / median(tree, "zlib", 0)),
                      "%.3f" % (median(tree, "tool-one-core", 0) / median(tree, "libdeflate", 0)),
                      "%.2f" % median(tree, "tool-one-core", 3), "%.2f" % median(tree, "zlib", 3),
                      "%.2f" % median(tree, "libdeflate", 3))
                     for tree in one_core])

    if not all(scaling_name(*shape) in trees for shape in SCALING):
        return
    print()

    def seconds(kind, column, files, folders):
        return median(scaling_name(files, folders), kind, column)
    # Wall time as the user sees it; CPU time is steadier on a shared machine.
    measures = [(kind, column) for kind in ("tool", "zip") for column in (0, 3)]
    folder_counts = (1, 10, 100, 1000)
    rows = []
    for count in (1000, 10000):
        x = [math.log(d) for d in folder_counts]
        rows.append(["in folders (1 to 1000), %d files" % count]
                    + ["%.2f" % slope(x, [math.log(seconds(*measure, count, d)) for d in folder_counts])
                       for measure in measures])
    for dirs in folder_counts:
        rows.append(["in files (1000 to 10000), %d folders" % dirs]
                    + ["%.2f" % math.log10(seconds(*measure, 10000, dirs) / seconds(*measure, 1000, dirs))
                       for measure in measures])
    print_table(("growth exponent", "tool wall", "tool CPU", "zip wall", "zip CPU"), rows)


def syscalls(table):
    with open(table) as f:
        rows = [line.split() for line in f if line.strip()]
    if rows:
        print()
        print_table(("system calls (strace -c -f)", "calls", "logs", "per log"),
                    [(tree, calls, logs, "%.1f" % (int(calls) / int(logs))) for tree, _, calls, logs in rows])


def zlib_table(table):
    with open(table) as f:
        rows = [line.split() for line in f if line.strip()]
    for tree in dict.fromkeys(row[0] for row in rows):
        # Entry by entry: a worse choice for one log hides in a tree's total.
        entries = sorted(((int(made) / int(zlib_made), name, int(size), int(made), int(zlib_made), method)
                          for name_tree, name, size, made, zlib_made, method in rows if name_tree == tree),
                         reverse=True)
        larger = [entry for entry in entries if entry[0] > 1]
        print()
        print("%s: worst tool entry / zlib-6 = %.3f (%s, %s); %d of %d entries larger than zlib-6 makes them"
              % (tree, entries[0][0], entries[0][1], entries[0][5], len(larger), len(entries)))
        print_table(("entry", "bytes", "tool bytes", "zlib-6 bytes", "tool/zlib-6", "tool made"),
                    [(name, size, made, zlib_made, "%.3f" % ratio, method)
                     for ratio, name, size, made, zlib_made, method in entries])


def slope(x, y):
    mx, my = statistics.fmean(x), statistics.fmean(y)
    return sum((a - mx) * (b - my) for a, b in zip(x, y)) / sum((a - mx) ** 2 for a in x)


def print_table(header, rows):
    rows = [list(header)] + [list(row) for row in rows]
    widths = [max(len(str(row[i])) for row in rows) for i in range(len(header))]
    for row in rows:
        print("  ".join(str(cell).ljust(w) if i == 0 else str(cell).rjust(w)
                        for i, (cell, w) in enumerate(zip(row, widths))).rstrip())


if __name__ == "__main__":
    if sys.argv[1:2] == ["compare"] and len(sys.argv) == 4:
        compare(*sys.argv[2:])
    elif sys.argv[1:2] == ["zlib-check"] and len(sys.argv) == 6:
        zlib_check(*sys.argv[2:])
    elif sys.argv[1:2] == ["report"] and len(sys.argv) == 4:
        report(*sys.argv[2:])
    elif sys.argv[1:2] == ["zlib-table"] and len(sys.argv) == 3:
        zlib_table(sys.argv[2])
    elif sys.argv[1:2] == ["syscalls"] and len(sys.argv) == 3:
        syscalls(sys.argv[2])
    else:
        sys.exit(__doc__)
