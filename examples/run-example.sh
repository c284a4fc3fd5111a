#!/bin/sh
# Runs kepsync on a copy of the bundled example and shows what it changed.
# Usage: examples/run-example.sh [BUILD-DIRECTORY]   (default: build)
# The example in BUILD-DIRECTORY/example is only copied, never changed.
set -eu
build=$(cd "${1:-build}" && pwd)
for file in "$build/kepsync" "$build/kepsync-dump" "$build/example/satel.dat" "$build/example/it.orb"; do
  [ -e "$file" ] || { echo "run-example: $file is missing; build first" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kepsync-example.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp "$build/example/satel.dat" "$build/example/it.orb" "$scratch/"
cd "$scratch"

echo "### The satellites of the bulletin board (satel.dat)"
"$build/kepsync-dump" --brief satel.dat
echo
echo "### The orbit database before (it.orb)"
"$build/kepsync-dump" --brief it.orb

echo
echo "### What kepsync would do (kepsync-dump --plan satel.dat it.orb; changes nothing)"
"$build/kepsync-dump" --plan satel.dat it.orb || true

echo
echo "### kepsync satel.dat it.orb"
status=0
"$build/kepsync" satel.dat it.orb || status=$?
echo "(exit status $status)"

echo
echo "### The orbit database after (it.orb; the old one is now IT.BAK)"
"$build/kepsync-dump" --brief it.orb

echo
echo "### What changed, record by record (kepsync-dump --diff IT.BAK it.orb)"
"$build/kepsync-dump" --diff IT.BAK it.orb || true
exit "$status"
