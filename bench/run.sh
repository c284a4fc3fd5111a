#!/usr/bin/env bash
# The benchmark: kepsync against the floor of its job and against a plain
# durable copy.
#
#   bench/run.sh [ROUNDS]
#
# For orbit databases of 200 records (32 KB, the size of a real one),
# 10,000, 100,000 and 1,000,000 records (159 MB) and a satellite file of 198
# satellites (see bench/make_bench.cpp), it times, in one hyperfine run per
# size, ROUNDS times each, in turn (by default 201 times at 200 and 10,000
# records, 101 at 100,000 and 41 at 1,000,000: a run of a few milliseconds
# varies by some percent from one to the next on a virtual machine, and the
# median of many rounds is what holds still):
#   kepsync satel.dat it.orb
#   durable_replace it.orb     the floor: only the durable part of the job
#                              (bench/durable_replace.cpp)
#   dd if=DB of=COPY bs=1M conv=fsync
# and prints the median of kepsync's time over the floor's and over dd's in
# each round, and kepsync's peak resident memory. Then it counts kepsync's
# instructions per record at 100,000 records, with valgrind's callgrind (or
# perf stat where valgrind is missing), a figure that stays the same on a
# busy machine.
#
# Last, a hostile epoch: a database of 100,000 records that one satellite
# refreshes, every one of them, timed ROUNDS times each (default 41) in turn
# with the
# satellite's epoch year 125 and 32767 (the day number adds the days of every
# year from 93 on); it prints both medians and the median ratio.
#
# Targets, which its exit status checks (1 when one is missed): kepsync at
# most 1.1 times the floor at 10,000 records and 1.03 times at 100,000 and
# 1,000,000; a peak memory of at most 4 MB at every size; the year 32767 at
# most 1.1 times the year 125. At 200 records the time is mostly starting
# the process, and there is no target.
#
# Prerequisites: hyperfine, GNU time and valgrind (Debian packages), which it
# installs when they are missing, and the build prerequisites. The files go
# to $BENCH_DIR (default: a new directory under $TMPDIR or /tmp), which needs
# about 500 MB, and are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=(200 10000 100000 1000000)
declare -A default_rounds=([200]=201 [10000]=201 [100000]=101 [1000000]=41 [hostile]=41)
rounds_for() { echo "${1:-${default_rounds[$2]}}"; }
declare -A max_ratio=([10000]=1.1 [100000]=1.03 [1000000]=1.03)
max_rss_kb=4096
counted_records=100000

.ci/install-prerequisites hyperfine time valgrind
. .ci/jobs

build=build-bench
cmake -S . -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target kepsync make_bench durable_replace >/dev/null
kepsync=$(pwd)/$build/kepsync
make_bench=$(pwd)/$build/bench/make_bench
floor=$(pwd)/$build/bench/durable_replace

work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/kepsync-bench.XXXXXX")}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

status=0
printf '%-9s %11s %10s %9s %8s %8s %12s %7s\n' records "kepsync ms" "floor ms" "dd ms" "/floor" "/dd" "peak memory" rounds
for records in "${sizes[@]}"; do
  dir=$work/$records
  mkdir -p "$dir"
  cd "$dir"
  "$make_bench" "$records" .
  # kepsync and the floor never write the database, they only rename it: a
  # hard link gives every run the same input at no cost. The sync puts the
  # deletion of the last run's output on the disk before the next run, so
  # that no run pays for the one before it.
  mv it.orb pristine.orb
  prepare='sh -c "rm -f COPY; ln -f pristine.orb it.orb; sync"'
  rounds=$(rounds_for "${1:-}" "$records")
  commands=()
  for ((i = 0; i < rounds; i++)); do
    commands+=(-n kepsync "$kepsync satel.dat it.orb" -n floor "$floor it.orb"
      -n dd "dd if=pristine.orb of=COPY bs=1M conv=fsync")
  done
  # One warm-up round, outside the measurement, puts the inputs in the cache.
  for command in "$kepsync satel.dat it.orb" "$floor it.orb" "dd if=pristine.orb of=COPY bs=1M conv=fsync"; do
    sh -c "rm -f COPY; ln -f pristine.orb it.orb" && $command >/dev/null 2>&1
  done
  hyperfine -N --style none --runs 1 --prepare "$prepare" --export-csv times.csv "${commands[@]}" >/dev/null

  # Peak resident memory of kepsync, the largest of three runs, in KB.
  rss=0
  for _ in 1 2 3; do
    ln -f pristine.orb it.orb
    kb=$(/usr/bin/time -f %M "$kepsync" satel.dat it.orb 2>&1 >/dev/null | tail -n 1)
    [ "$kb" -gt "$rss" ] && rss=$kb
  done

  if [ "$records" -eq "$counted_records" ]; then
    ln -f pristine.orb it.orb
    if command -v valgrind >/dev/null; then
      instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$kepsync" satel.dat it.orb 2>&1 >/dev/null |
        awk '/Collected :/ { print $NF }')
      counter="callgrind, user space"
    else
      instructions=$(perf stat -x, -e instructions:u "$kepsync" satel.dat it.orb 2>&1 >/dev/null |
        awk -F, '/instructions/ { print $1 }')
      counter="perf stat, user space"
    fi
  fi

  # times.csv holds one line per run: kepsync, floor and dd in turn.
  read -r kepsync_ms floor_ms dd_ms floor_ratio dd_ratio < <(awk -F, '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    NR > 1 && $1 == "kepsync" { k[++nk] = $4 }
    NR > 1 && $1 == "floor" { f[++nf] = $4; rf[nf] = k[nf] / $4 }
    NR > 1 && $1 == "dd" { d[++nd] = $4; rd[nd] = k[nd] / $4 }
    END {
      printf "%.1f %.1f %.1f %.3f %.3f\n", median(k, nk) * 1000, median(f, nf) * 1000, median(d, nd) * 1000,
        median(rf, nf), median(rd, nd)
    }' times.csv)
  printf '%-9s %11s %10s %9s %8s %8s %9s KB %7s\n' "$records" "$kepsync_ms" "$floor_ms" "$dd_ms" "$floor_ratio" "$dd_ratio" "$rss" "$rounds"
  limit=${max_ratio[$records]:-}
  if [ -n "$limit" ] && awk -v r="$floor_ratio" -v m="$limit" 'BEGIN { exit !(r > m) }'; then
    echo "  missed: kepsync / floor at $records records is above $limit" >&2
    status=1
  fi
  if [ "$rss" -gt "$max_rss_kb" ]; then
    echo "  missed: the peak memory at $records records is above $max_rss_kb KB" >&2
    status=1
  fi
  cd - >/dev/null
  rm -rf "$dir"
done
echo "/floor, /dd: the median over the rounds of kepsync's time over the floor's and over dd's in each round"

# The hostile epoch: the same database, refreshed by one satellite of year 125
# or of year 32767.
hostile_records=100000
max_hostile_ratio=1.1
dir=$work/hostile
mkdir -p "$dir/125"
cd "$dir"
"$make_bench" --one-satellite 125 "$hostile_records" 125
"$make_bench" --one-satellite 32767 "$hostile_records" .
mv 125/satel.dat satel-125.dat
mv satel.dat satel-32767.dat
mv it.orb pristine.orb
rm -rf 125
rounds=$(rounds_for "${1:-}" hostile)
commands=()
for ((i = 0; i < rounds; i++)); do
  commands+=(-n 125 "$kepsync satel-125.dat it.orb" -n 32767 "$kepsync satel-32767.dat it.orb")
done
for year in 125 32767; do
  ln -f pristine.orb it.orb && "$kepsync" satel-$year.dat it.orb >/dev/null
done
hyperfine -N --style none --runs 1 --prepare 'sh -c "ln -f pristine.orb it.orb; sync"' --export-csv times.csv "${commands[@]}" >/dev/null
read -r normal_ms hostile_ms hostile_ratio < <(awk -F, '
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  NR > 1 && $1 == "125" { y[++ny] = $4 }
  NR > 1 && $1 == "32767" { h[++nh] = $4; r[nh] = $4 / y[nh] }
  END { printf "%.1f %.1f %.3f\n", median(y, ny) * 1000, median(h, nh) * 1000, median(r, nh) }' times.csv)
echo "hostile epoch, $hostile_records records refreshed by one satellite: year 125 $normal_ms ms, year 32767 $hostile_ms ms, ratio $hostile_ratio"
if awk -v r="$hostile_ratio" -v m="$max_hostile_ratio" 'BEGIN { exit !(r > m) }'; then
  echo "  missed: the year 32767 costs more than $max_hostile_ratio times the year 125" >&2
  status=1
fi
cd - >/dev/null
rm -rf "$dir"
awk -v n="$instructions" -v r="$counted_records" -v c="$counter" \
  'BEGIN { printf "instructions per record at %d records: %.1f (%d in all, %s)\n", r, n / r, n, c }'
exit "$status"
