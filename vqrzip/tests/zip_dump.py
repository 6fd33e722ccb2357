#!/usr/bin/env python3
"""The tests' independent reader: Python's zipfile checks every entry's CRC
and tells what an archive holds.

    zip_dump.py ARCHIVE          JSON: "intact" (every CRC right), "comment",
                                 and per entry in archive order its name as
                                 stored (one character per byte), "utf8" (flag
                                 bit 11), "method" (0 stored, 8 deflated),
                                 "attributes", "date_time" and "data" (base64)
    zip_dump.py --lines ARCHIVE  a line per entry (name, CRC-32 of the data
                                 read back, its length) and one for the
                                 comment; a wrong CRC is an error
"""
import base64
import json
import sys
import zlib
import zipfile


def stored_name(info):
    return info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437").decode("latin-1")


def dump(archive):
    return {
        "intact": archive.testzip() is None,
        "comment": archive.comment.decode("latin-1"),
        "entries": [
            {
                "name": stored_name(info),
                "utf8": bool(info.flag_bits & 0x800),
                "method": info.compress_type,
                "attributes": info.external_attr,
                "date_time": list(info.date_time),
                "data": base64.b64encode(archive.read(info)).decode("ascii"),
            }
            for info in archive.infolist()
        ],
    }


def lines(archive):
    bad = archive.testzip()
    if bad is not None:
        sys.exit("bad entry: " + bad)
    for info in archive.infolist():
        data = archive.read(info)
        print("%s\t%08x\t%d" % (info.filename, zlib.crc32(data), len(data)))
    print("comment\t" + archive.comment.decode("latin-1"))


if __name__ == "__main__":
    as_lines = sys.argv[1] == "--lines"
    with zipfile.ZipFile(sys.argv[-1]) as archive:
        if as_lines:
            lines(archive)
        else:
            json.dump(dump(archive), sys.stdout)
