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
            "name": info.orig_filename,
            "attributes": info.external_attr,
            "data": base64.b64encode(archive.read(info)).decode("ascii"),
        }
        for info in archive.infolist()
    ]
json.dump({"intact": intact, "entries": entries}, sys.stdout)
