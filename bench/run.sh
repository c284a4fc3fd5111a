#!/usr/bin/env bash
# The benchmark: kepsync against the floor of its job and against a plain
# durable copy, and kepsync-dump's --plan and --diff against kepsync.
#
#   bench/run.sh [--quick] [--only kepsync|dump] [ROUNDS]
#
# kepsync's part. For orbit databases of 200 records (32 KB, the size of a
# real one), 10,000, 100,000 and 1,000,000 records (159 MB) and a satellite
# file of 198 satellites (see bench/make_bench.cpp), it times, in one
# hyperfine run per size, in turn (by default 201 times at 200 and 10,000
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
# busy machine. Last, a hostile epoch: a database of 100,000 records that one
# satellite refreshes, every one of them, timed in turn (by default 41 times
# each) with the satellite's epoch year 125 and 32767 (the day number adds
# the days of every year from 93 on); it prints both medians and the median
# ratio.
#
# kepsync-dump's part. At 100,000 and 1,000,000 records it times, in one
# hyperfine run per size, in turn (by default 41 and 21 times):
#   kepsync satel.dat it.orb
#   kepsync-dump --plan satel.dat it.orb
#   kepsync-dump --diff OLD NEW     the database before and after a run
# and prints the median of each dump's time over kepsync's in each round and
# the peak resident memory of each.
#
# Targets, which its exit status checks (1 when one is missed): kepsync at
# most 1.1 times the floor at 200 and 10,000 records and 1.05 times at
# 100,000 and 1,000,000; at most 45 instructions per record at 100,000
# records; a peak memory of at most 4 MB at every size; the year 32767 at
# most 1.1 times the year 125; --plan and --diff at most 2 times kepsync's
# time and a peak memory of at most 16 MB each.
#
# --quick runs 3 rounds of everything and measures each peak memory once: a
# check that the benchmark itself works, whose times move by far more than
# the targets allow. --only runs one part. ROUNDS sets the rounds of every
# timing at once.
#
# Prerequisites: hyperfine, GNU time and valgrind (Debian packages), which it
# installs when they are missing, and the build prerequisites. The files go
# to $BENCH_DIR (default: a new directory under $TMPDIR or /tmp), which needs
# about 700 MB, and are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=
only=
rounds_given=
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --only)
      only=${2:-}
      shift
      ;;
    --only=*) only=${1#--only=} ;;
    -*)
      echo "bench/run.sh: unknown option $1" >&2
      exit 2
      ;;
    *) rounds_given=$1 ;;
  esac
  shift
done
case $only in
  "" | kepsync | dump) ;;
  *)
    echo "bench/run.sh: --only takes kepsync or dump" >&2
    exit 2
    ;;
esac
runs_part() { [ -z "$only" ] || [ "$only" = "$1" ]; }

sizes=(200 10000 100000 1000000)
declare -A default_rounds=([200]=201 [10000]=201 [100000]=101 [1000000]=41 [hostile]=41
  [dump100000]=41 [dump1000000]=21)
rounds_for() {
  if [ -n "$rounds_given" ]; then
    echo "$rounds_given"
  elif [ -n "$quick" ]; then
    echo 3
  else
    echo "${default_rounds[$1]}"
  fi
}
memory_runs=3
[ -z "$quick" ] || memory_runs=1
declare -A max_ratio=([200]=1.1 [10000]=1.1 [100000]=1.05 [1000000]=1.05)
max_rss_kb=4096
counted_records=100000
max_instructions_per_record=45
dump_sizes=" 100000 1000000 "
max_dump_ratio=2
max_dump_rss_kb=16384

.ci/install-prerequisites hyperfine time valgrind
. .ci/jobs

build=build-bench
cmake -S . -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target kepsync kepsync-dump make_bench durable_replace >/dev/null
kepsync=$(pwd)/$build/kepsync
dump=$(pwd)/$build/kepsync-dump
make_bench=$(pwd)/$build/bench/make_bench
floor=$(pwd)/$build/bench/durable_replace

work=${BENCH_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/kepsync-bench.XXXXXX")}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

status=0
missed() {
  echo "  missed: $*" >&2
  status=1
}
above() { awk -v v="$1" -v m="$2" 'BEGIN { exit !(v > m) }'; }

# The largest peak resident memory of a command in $memory_runs runs, in KB,
# with it.orb linked anew before each.
peak_kb() {
  local rss=0 kb
  for ((run = 0; run < memory_runs; run++)); do
    ln -f pristine.orb it.orb
    kb=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1)
    [ "$kb" -gt "$rss" ] && rss=$kb
  done
  echo "$rss"
}

# The medians of times.csv, whose lines name their command in the first
# field and give its time in the fourth: each command's median time in ms,
# in the order given, then the median over the rounds of the first command's
# time over each other's (ratio first) or each other's over the first's.
medians() {
  awk -F, -v names="$1" -v ratio="$2" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    BEGIN { count = split(names, name, " ") }
    NR > 1 {
      for (c = 1; c <= count; c++) if ($1 == name[c]) break
      n[c]++
      t[c, n[c]] = $4
    }
    END {
      line = ""
      for (c = 1; c <= count; c++) {
        for (i = 1; i <= n[c]; i++) a[i] = t[c, i]
        line = line sprintf("%.1f ", median(a, n[c]) * 1000)
      }
      for (c = 2; c <= count; c++) {
        for (i = 1; i <= n[c]; i++) a[i] = ratio == "first" ? t[1, i] / t[c, i] : t[c, i] / t[1, i]
        line = line sprintf("%.3f ", median(a, n[c]))
      }
      print line
    }' times.csv
}

kepsync_lines=()
dump_lines=()
for records in "${sizes[@]}"; do
  runs_part kepsync || [[ $dump_sizes == *" $records "* ]] || continue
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

  if runs_part kepsync; then
    rounds=$(rounds_for "$records")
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
    read -r kepsync_ms floor_ms dd_ms floor_ratio dd_ratio < <(medians "kepsync floor dd" first)
    rss=$(peak_kb "$kepsync" satel.dat it.orb)
    kepsync_lines+=("$(printf '%-9s %11s %10s %9s %8s %8s %9s KB %7s' "$records" "$kepsync_ms" "$floor_ms" "$dd_ms" \
      "$floor_ratio" "$dd_ratio" "$rss" "$rounds")")
    above "$floor_ratio" "${max_ratio[$records]}" && missed "kepsync / floor at $records records is above ${max_ratio[$records]}"
    [ "$rss" -le "$max_rss_kb" ] || missed "kepsync's peak memory at $records records is above $max_rss_kb KB"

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
  fi

  if runs_part dump && [[ $dump_sizes == *" $records "* ]]; then
    # The diff compares the database before and after a run of kepsync.
    ln -f pristine.orb it.orb
    "$kepsync" satel.dat it.orb >/dev/null
    mv it.orb updated.orb
    rm -f IT.BAK
    rounds=$(rounds_for "dump$records")
    plan="$dump --plan satel.dat it.orb"
    diff="$dump --diff pristine.orb updated.orb"
    commands=()
    for ((i = 0; i < rounds; i++)); do
      commands+=(-n kepsync "$kepsync satel.dat it.orb" -n plan "$plan" -n diff "$diff")
    done
    # The warm-up round, and the exit statuses that the timing ignores: the
    # plan tells 0, or 1 for a warning; the diff 1, the files differ.
    plan_status=0
    diff_status=0
    ln -f pristine.orb it.orb && "$kepsync" satel.dat it.orb >/dev/null
    ln -f pristine.orb it.orb && { $plan >/dev/null 2>&1 || plan_status=$?; }
    $diff >/dev/null 2>&1 || diff_status=$?
    [ "$plan_status" -le 1 ] || missed "kepsync-dump --plan at $records records ended with status $plan_status"
    [ "$diff_status" -eq 1 ] || missed "kepsync-dump --diff at $records records ended with status $diff_status"
    # Its warning for each status but 0 is left out, its errors not.
    hyperfine -N -i --style none --runs 1 --prepare "$prepare" --export-csv times.csv "${commands[@]}" >/dev/null \
      2>hyperfine.log || {
      cat hyperfine.log >&2
      exit 1
    }
    read -r kepsync_ms plan_ms diff_ms plan_ratio diff_ratio < <(medians "kepsync plan diff" others)
    plan_rss=$(peak_kb $plan)
    diff_rss=$(peak_kb $diff)
    dump_lines+=("$(printf '%-9s %11s %9s %8s %9s KB %9s %8s %9s KB %7s' "$records" "$kepsync_ms" "$plan_ms" \
      "$plan_ratio" "$plan_rss" "$diff_ms" "$diff_ratio" "$diff_rss" "$rounds")")
    for mode in plan diff; do
      ratio=${mode}_ratio
      rss=${mode}_rss
      above "${!ratio}" "$max_dump_ratio" && missed "--$mode / kepsync at $records records is above $max_dump_ratio"
      [ "${!rss}" -le "$max_dump_rss_kb" ] || missed "the peak memory of --$mode at $records records is above $max_dump_rss_kb KB"
    done
  fi
  cd - >/dev/null
  rm -rf "$dir"
done

if runs_part kepsync; then
  printf '%-9s %11s %10s %9s %8s %8s %12s %7s\n' records "kepsync ms" "floor ms" "dd ms" "/floor" "/dd" "peak memory" rounds
  printf '%s\n' "${kepsync_lines[@]}"
  echo "/floor, /dd: the median over the rounds of kepsync's time over the floor's and over dd's in each round"
  awk -v n="$instructions" -v r="$counted_records" -v c="$counter" \
    'BEGIN { printf "instructions per record at %d records: %.1f (%d in all, %s)\n", r, n / r, n, c }'
  above "$(awk -v n="$instructions" -v r="$counted_records" 'BEGIN { print n / r }')" "$max_instructions_per_record" &&
    missed "more than $max_instructions_per_record instructions per record at $counted_records records"

  # The hostile epoch: the same database, refreshed by one satellite of year
  # 125 or of year 32767.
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
  rounds=$(rounds_for hostile)
  commands=()
  for ((i = 0; i < rounds; i++)); do
    commands+=(-n 125 "$kepsync satel-125.dat it.orb" -n 32767 "$kepsync satel-32767.dat it.orb")
  done
  for year in 125 32767; do
    ln -f pristine.orb it.orb && "$kepsync" satel-$year.dat it.orb >/dev/null
  done
  hyperfine -N --style none --runs 1 --prepare 'sh -c "ln -f pristine.orb it.orb; sync"' --export-csv times.csv \
    "${commands[@]}" >/dev/null
  read -r normal_ms hostile_ms hostile_ratio < <(medians "125 32767" others)
  echo "hostile epoch, $hostile_records records refreshed by one satellite: year 125 $normal_ms ms, year 32767 $hostile_ms ms, ratio $hostile_ratio"
  above "$hostile_ratio" "$max_hostile_ratio" && missed "the year 32767 costs more than $max_hostile_ratio times the year 125"
  cd - >/dev/null
  rm -rf "$dir"
fi

if runs_part dump; then
  printf '%-9s %11s %9s %8s %12s %9s %8s %12s %7s\n' records "kepsync ms" "plan ms" "/kepsync" "plan memory" \
    "diff ms" "/kepsync" "diff memory" rounds
  printf '%s\n' "${dump_lines[@]}"
  echo "/kepsync: the median over the rounds of the dump's time over kepsync's in each round"
fi
exit "$status"
