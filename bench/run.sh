#!/usr/bin/env bash
# The benchmark: kepsync against a durable copy of the same database.
#
#   bench/run.sh [PAIRS]
#
# For databases of 10,000, 100,000 and 1,000,000 records (the largest about
# 159 MB) and a satellite file of 198 satellites, half of them matching
# records and half going into free records, it times
#   kepsync satel.dat it.orb
#   dd if=DB of=COPY bs=1M conv=fsync
# in one hyperfine run, the two alternating, PAIRS times each (default 15),
# and prints the median of the ratios kepsync / dd of each pair, and
# kepsync's peak resident memory. Targets: a ratio of at most 1.1 at
# 1,000,000 records, and at most 4 MB at every size; the status is 1 when
# one is missed.
#
# Prerequisites: hyperfine and GNU time (Debian's hyperfine and time), which
# it installs when they are missing, and the build prerequisites. The files
# go to $BENCH_DIR (default: a new directory under $TMPDIR or /tmp), which
# needs about 500 MB, and are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-15}
sizes=(10000 100000 1000000)
max_ratio=1.1
max_rss_kb=4096

.ci/install-prerequisites hyperfine time

build=build-bench
cmake -S . -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target kepsync make_bench >/dev/null
kepsync=$(pwd)/$build/kepsync
make_bench=$(pwd)/$build/bench/make_bench

work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/kepsync-bench.XXXXXX")}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

status=0
printf '%-10s %12s %12s %8s %14s\n' records "kepsync ms" "dd ms" ratio "peak memory"
for records in "${sizes[@]}"; do
  dir=$work/$records
  mkdir -p "$dir"
  cd "$dir"
  "$make_bench" "$records" .
  # kepsync never writes the database, it only renames it: a hard link
  # gives every run the same input at no cost, and the copy starts afresh.
  mv it.orb pristine.orb
  prepare='sh -c "rm -f COPY; ln -f pristine.orb it.orb"'
  commands=()
  for ((i = 0; i < pairs; i++)); do
    commands+=(-n kepsync "$kepsync satel.dat it.orb" -n dd "dd if=pristine.orb of=COPY bs=1M conv=fsync")
  done
  # One warm-up pair, outside the measurement, puts both inputs in the cache.
  sh -c "rm -f COPY; ln -f pristine.orb it.orb" && "$kepsync" satel.dat it.orb >/dev/null
  dd if=pristine.orb of=COPY bs=1M conv=fsync 2>/dev/null
  hyperfine -N --style none --runs 1 --prepare "$prepare" --export-csv times.csv "${commands[@]}" >/dev/null

  # Peak resident memory of kepsync, the largest of three runs, in KB.
  rss=0
  for _ in 1 2 3; do
    sh -c "ln -f pristine.orb it.orb"
    kb=$(/usr/bin/time -f %M "$kepsync" satel.dat it.orb 2>&1 >/dev/null | tail -n 1)
    [ "$kb" -gt "$rss" ] && rss=$kb
  done

  # times.csv holds one line per run, kepsync and dd alternating.
  read -r kepsync_ms dd_ms ratio < <(awk -F, '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    NR > 1 && $1 == "kepsync" { k[++nk] = $4 }
    NR > 1 && $1 == "dd" { d[++nd] = $4; r[nd] = k[nd] / $4 }
    END { printf "%.1f %.1f %.3f\n", median(k, nk) * 1000, median(d, nd) * 1000, median(r, nd) }' times.csv)
  printf '%-10s %12s %12s %8s %11s KB\n' "$records" "$kepsync_ms" "$dd_ms" "$ratio" "$rss"
  if [ "$records" -eq 1000000 ] && awk -v r="$ratio" -v m="$max_ratio" 'BEGIN { exit !(r > m) }'; then
    echo "  missed: the ratio at 1,000,000 records is above $max_ratio" >&2
    status=1
  fi
  if [ "$rss" -gt "$max_rss_kb" ]; then
    echo "  missed: the peak memory is above $max_rss_kb KB" >&2
    status=1
  fi
  cd - >/dev/null
  rm -rf "$dir"
done
echo "ratio: the median over $pairs alternating pairs of kepsync's time / dd's time"
exit "$status"
