#!/usr/bin/env bash
# Fuzzes under AddressSanitizer and UndefinedBehaviorSanitizer, in the
# build-asan directory, for SECONDS seconds in all (default 60), shared among
# the targets: every target, or the one named.
#   tools/fuzz.sh [SECONDS] [TARGET] [extra libFuzzer flags...]
# TARGET is all (the default), job (the whole job on disk), or one of the
# in-memory targets outline, drill, mask, drilled, moved, script.
# Inputs that crash, hang or break a job's promises go to fuzz-out/, named
# after their target (replay one with build-asan/quorlan_fuzz_<target>
# fuzz-out/<target>-crash-...); the corpus grown so far is kept in
# build-asan/fuzz-corpus/<target>, so later runs start where this one stopped,
# and every run also starts from the committed corpus in fuzz/corpus/<target>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
which=all
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  which=$1
  shift
fi
build="$root/build-asan"
jobs=$(nproc); [ "$jobs" -gt 2 ] && jobs=2

all_targets="job outline drill mask drilled moved script"
if [ "$which" = all ]; then
  targets=$all_targets
else
  case " $all_targets " in
    *" $which "*) targets=$which ;;
    *) echo "unknown fuzz target $which (one of: all $all_targets)"; exit 2 ;;
  esac
fi
count=$(echo $targets | wc -w)
each=$((seconds / count))
[ "$each" -lt 5 ] && each=5

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DQUORLAN_SANITIZE=ON \
  -DQUORLAN_FUZZ=ON >/dev/null
cmake --build "$build" -j"$jobs" --target quorlan_fuzzers

# The seeds are the repository's (fuzz/seeds: the example board, the tests'
# example files, small synthetic files), and the real boards when they are on
# this machine (they stay out of the project).
seeds="$build/fuzz-seeds"
out="$root/fuzz-out"
rm -rf "$seeds"
mkdir -p "$seeds" "$out"
cp "$root"/fuzz/seeds/* "$seeds"/
realdata="$root/../shared/realdata"
if [ -d "$realdata" ]; then
  for board in "$realdata"/*/; do
    for f in "$board"*.grb "$board"*.drl; do
      [ -f "$f" ] && cp "$f" "$seeds/$(basename "$board")_$(basename "$f")"
    done
  done
fi

# The whole-job target's scratch directories live in the build tree, not in /tmp.
export TMPDIR="$build/fuzz-tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for target in $targets; do
  binary="$build/quorlan_fuzz_$target"
  [ "$target" = job ] && binary="$build/quorlan_fuzz"
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  # The committed corpus of the target (what earlier long runs found, merged
  # down to the inputs that add coverage) is read, never written: a run
  # starts from its coverage and grows it into the build tree's corpus.
  committed=()
  [ -d "$root/fuzz/corpus/$target" ] && committed=("$root/fuzz/corpus/$target")
  # Scripts are short: every line is a command, run up to 16 times when the
  # script calls itself, so long inputs would only slow the search down.
  max_len=65536
  [ "$target" = script ] && max_len=4096
  echo "== fuzzing $target for $each s"
  "$binary" -max_total_time="$each" -timeout=10 -max_len="$max_len" \
    -dict="$root/fuzz/quorlan.dict" -artifact_prefix="$out/$target-" -print_final_stats=1 \
    "$@" "$corpus" "${committed[@]}" "$seeds" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "fuzzing $target failed; crash inputs are in $out"
    break
  fi
done
rm -rf "$TMPDIR"
exit "$status"
