#!/usr/bin/env bash
# Cross-builds quorlan.exe for 64-bit Windows with MinGW-w64 (build-win) and
# packs quorlan-<version>-win64.zip there; then, unless --build-only is given,
# checks that the program needs no DLL beyond the system's, runs the end-to-end
# tests with it under Wine (build-wine: the tests themselves are a Linux
# program), and runs the example job with it under Wine against the Linux build.
# Needs g++-mingw-w64-x86-64, and wine64 for the checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc); [ "$jobs" -gt 2 ] && jobs=2
build_only=0
[ "${1:-}" = --build-only ] && build_only=1

win="$root/build-win"
cmake -S "$root" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$win" -j"$jobs" --target quorlan
(cd "$win" && cpack >/dev/null)
exe="$win/quorlan.exe"
zip=$(ls "$win"/quorlan-*-win64.zip)
echo "Built $exe and $zip"
[ "$build_only" -eq 1 ] && exit 0

fail() { echo "windows.sh: $*"; exit 1; }

# A console program that needs only what every Windows has.
file "$exe" | grep -q 'PE32+ executable (console) x86-64' || fail "$(file "$exe")"
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
for dll in $dlls; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
    *) fail "quorlan.exe needs $dll" ;;
  esac
done
cmake -E tar tf "$zip" | grep -q "/quorlan.exe$" || fail "quorlan.exe is not in $zip"

# The Linux build of the tests, pointed at quorlan.exe; it builds the Linux
# quorlan as well, which the example job is compared with.
tests="$root/build-wine"
cmake -S "$root" -B "$tests" -DQUORLAN_WINDOWS_EXE="$exe" >/dev/null
cmake --build "$tests" -j"$jobs"
# The tests set up the Wine prefix (in build-wine) the example job uses too.
ctest --test-dir "$tests" --output-on-failure -j"$jobs" -E '^render_'

wine=$(sed -n 's/^QUORLAN_WINE:FILEPATH=//p' "$tests/CMakeCache.txt")
export WINEPREFIX="$tests/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# The example job: the same summary and the same files, apart from CR LF.
scratch="$tests/example-run"
rm -rf "$scratch"
mkdir -p "$scratch"
cp -r "$root/examples/board" "$scratch/linux"
cp -r "$root/examples/board" "$scratch/windows"
mask() { sed -e 's/\r$//' -e 's/created in [0-9.]* Sec\./created in X.XXX Sec./'; }
(cd "$scratch/linux" && SOURCE_DATE_EPOCH=1236002865 "$tests/quorlan" Cjob) | mask >"$scratch/linux.out"
(cd "$scratch/windows" && SOURCE_DATE_EPOCH=1236002865 "$wine" "$exe" Cjob) >"$scratch/windows.raw" ||
  fail "quorlan.exe Cjob failed under Wine"
mask <"$scratch/windows.raw" >"$scratch/windows.out"
diff -u "$scratch/linux.out" "$scratch/windows.out" || fail "the example job's summary differs"
(cd "$scratch/linux" && find . -type f | sort) >"$scratch/linux.files"
(cd "$scratch/windows" && find . -type f | sort) >"$scratch/windows.files"
diff -u "$scratch/linux.files" "$scratch/windows.files" || fail "the example job wrote other files"
while read -r f; do
  cmp -s "$scratch/linux/$f" "$scratch/windows/$f" && continue
  sed 's/$/\r/' "$scratch/linux/$f" | cmp -s - "$scratch/windows/$f" ||
    fail "$f differs from the Linux build's by more than its line ends"
done <"$scratch/linux.files"
echo "The example job under Wine matches the Linux build"
