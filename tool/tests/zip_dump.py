# Independent reader for the tests: lists an archive with Python's zipfile,
# checks every entry's CRC, and prints the result as JSON.
import base64
import json
import sys
import zipfile

with zipfile.ZipFile(sys.argv[1]) as archive:
    intact = archive.testzip() is None
    entries = [
        {
            # The name's bytes as stored, one character per byte.
            "name": info.orig_filename.encode(
                "utf-8" if info.flag_bits & 0x800 else "cp437"
            ).decode("latin-1"),
            "attributes": info.external_attr,
            "date_time": list(info.date_time),
            "data": base64.b64encode(archive.read(info)).decode("ascii"),
        }
        for info in archive.infolist()
    ]
json.dump({"intact": intact, "entries": entries}, sys.stdout)
