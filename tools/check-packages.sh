#!/usr/bin/env bash
# Installs envfill into a scratch prefix and runs it from there, builds the
# Debian package and the Windows zip, checks what they hold, and installs
# and removes the Debian package. Needs the native and win32 builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check-packages: $*" >&2; exit 1; }

expect_expansion() {
  local program=$1
  printf 'Dir=%%ENVFILL_DIR%%\\bin\r\n' > "$scratch/in.txt"
  ENVFILL_DIR='C:\tools' "$program" "$scratch/in.txt" "$scratch/out.txt"
  [ "$(cat "$scratch/out.txt")" = $'Dir=C:\\\\tools\\bin\r' ] ||
    fail "$program did not expand the template"
}

echo "== cmake --install into a scratch prefix"
cmake --install build/native --prefix "$scratch/prefix"
[ -x "$scratch/prefix/bin/envfill" ] || fail "bin/envfill is not installed"
manual="$scratch/prefix/share/man/man1/envfill.1"
[ -f "$manual" ] || fail "share/man/man1/envfill.1 is not installed"
expect_expansion "$scratch/prefix/bin/envfill"
warnings=$(MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"

echo "== the Debian package"
rm -f build/native/envfill_*.deb
(cd build/native && cpack -G DEB >/dev/null)
package=$(ls build/native/envfill_*.deb)
contents=$(dpkg-deb -c "$package" | awk '{print $NF}' | grep -v '/$' | sort)
[ "$contents" = $'./usr/bin/envfill\n./usr/share/man/man1/envfill.1' ] ||
  fail "the package holds: $contents"
apt-get install -y -qq "./$package" >/dev/null 2>&1 || fail "apt-get cannot install $package"
expect_expansion /usr/bin/envfill
apt-get remove -y -qq envfill >/dev/null 2>&1 || fail "apt-get cannot remove envfill"
[ ! -e /usr/bin/envfill ] || fail "removing the package left /usr/bin/envfill"

echo "== the Windows zip"
rm -f build/win32/envfill-*.zip
(cd build/win32 && cpack -G ZIP >/dev/null)
archive=$(ls build/win32/envfill-*.zip)
python3 - "$archive" <<'PY'
import sys, zipfile
names = sorted(name.split("/", 1)[-1] for name in zipfile.ZipFile(sys.argv[1]).namelist()
               if not name.endswith("/"))
if names != ["README.md", "envfill.exe"]:
    sys.exit(f"check-packages: the zip holds {names}")
PY
echo "packages checked"
