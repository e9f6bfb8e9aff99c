#!/usr/bin/env bash
# Builds the Release type in build-release, packs it into a Debian package
# there and checks the package with lintian, which must report no error and
# no warning. Prints the package's name.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc); [ "$jobs" -gt 2 ] && jobs=2
build="$root/build-release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORLAN_WERROR=ON \
  -DQUORLAN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs"
rm -f "$build"/quorlan_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/quorlan_*.deb)
# Informational tags (I:) and pedantic ones (P:) are fine; E: and W: are not.
# (Run as root, as in CI, lintian says it would rather not be; that note is dropped.)
report=$(lintian --tag-display-limit 0 "$package" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$report" ] || printf '%s\n' "$report"
if printf '%s\n' "$report" | grep -qE '^[EW]: '; then
  echo "lintian found errors or warnings in $package"
  exit 1
fi
echo "$package"
