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
"$build/kepsync-dump" it.orb >before.txt

echo
echo "### kepsync satel.dat it.orb"
status=0
"$build/kepsync" satel.dat it.orb || status=$?
echo "(exit status $status)"

echo
echo "### The orbit database after (it.orb; the old one is now IT.BAK)"
"$build/kepsync-dump" --brief it.orb
"$build/kepsync-dump" it.orb >after.txt

echo
echo "### What changed, record by record: each field as it was, and below it as it is"
# The dumps have a line "record N, bytes ...: note" per record, then one line
# per field: two blanks, the field's name in 18 columns, a blank, the value.
awk '
  function key(line) { return substr(line, 3, 18) }
  function value(line) { return substr(line, 22) }
  FNR == 1 { file++ }
  /^record / { record = $2; sub(",", "", record); title[file, record] = $0; count[file] = record + 1; next }
  /^  / && record != "" { n = ++fields[file, record]; name[file, record, n] = key($0); val[file, record, n] = value($0) }
  END {
    changed = 0
    for (r = 0; r < count[2]; r++) {
      shown = 0
      for (n = 1; n <= fields[2, r]; n++) {
        if (val[1, r, n] == val[2, r, n]) continue
        if (!shown) { print ""; print title[2, r] (title[1, r] == title[2, r] ? "" : "  (was" substr(title[1, r], index(title[1, r], ":") + 1) ")"); shown = 1; changed++ }
        printf "  %s %s\n  %18s %s\n", name[2, r, n], val[1, r, n], "", val[2, r, n]
      }
    }
    if (changed == 0) print "nothing"
  }' before.txt after.txt
exit "$status"
