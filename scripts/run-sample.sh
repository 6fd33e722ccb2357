#!/bin/sh
# Sets up, builds the Linux tool and runs it once on the sample logs under
# examples/: TEMP points at the sample debug logs, BRIMO_DRIVE_C stands in for
# drive C: (user logs and settings file). The archive lands beside the
# executable, in build/linux/tool.
set -eu
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh

cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/linux --target Quillom -j "$(nproc)"

# The tool leaves its working files in the current folder while it runs.
cd build/linux
echo "--- Quillom -v"
status=0
TEMP="$root/examples/temp" BRIMO_DRIVE_C="$root/examples" ./tool/Quillom -v </dev/null \
  >quillom-sample.out || status=$?
cat quillom-sample.out
archive=$(sed -n 's/^BRIMO logs are now in //p' quillom-sample.out)
rm -f quillom-sample.out
if [ -z "$archive" ]; then
  echo "No archive was made." >&2
  exit 1
fi
echo "--- The archive: $archive"
unzip -l "$archive"
exit "$status"
