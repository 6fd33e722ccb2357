#!/usr/bin/env python3
"""Prints the entries of a ZIP archive in archive order as JSON (name and
base64 data), after checking every entry's CRC. An independent reader for the
end-to-end tests."""
import base64
import json
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    broken = archive.testzip()
    if broken is not None:
        sys.exit("CRC mismatch in " + broken)
    json.dump([{"name": info.filename,
                "data": base64.b64encode(archive.read(info)).decode("ascii")}
               for info in archive.infolist()], sys.stdout)
