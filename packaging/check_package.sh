#!/usr/bin/env bash
# Builds the Debian package and checks it: its control fields and file
# list, the layout `cmake --install` gives, the manual pages, and that the
# package installs and its programs run on the sample board. The package is
# installed with dpkg -i and removed again with dpkg -r, so the check needs
# root, and it will not touch a quillmar package that was there before.
#
#   packaging/check_package.sh [BUILD_DIR]
#
# BUILD_DIR (default build/package) is configured as a release build
# without the tests; the package is BUILD_DIR/quillmar_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/package}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect WHAT ACTUAL EXPECTED
expect() {
  if [ "$2" != "$3" ]; then fail "$1: got '$2', want '$3'"; fi
}

for tool in cmake cpack dpkg dpkg-deb dpkg-shlibdeps man readelf gzip; do
  command -v "$tool" >/dev/null || {
    echo "check_package: '$tool' is missing (dpkg-shlibdeps is in dpkg-dev," \
      "man in man-db)" >&2
    exit 2
  }
done
if [ "$(id -u)" != 0 ]; then
  echo "check_package: installing the package needs root" >&2
  exit 2
fi
if [ "$(dpkg-query -W -f='${Status}' quillmar 2>/dev/null || true)" = \
  "install ok installed" ]; then
  echo "check_package: a quillmar package is installed already; remove it" \
    "first (dpkg -r quillmar)" >&2
  exit 2
fi
[ -f examples/board/config.1 ] || {
  echo "check_package: the sample board examples/board is missing" >&2
  exit 2
}

# The build and the package.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMAR_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$build/quillmar_${version}_${arch}.deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || { echo "check_package: cpack made no $deb" >&2; exit 1; }
echo "package: $deb"

work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then dpkg -r quillmar >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
expect "Package" "$(field Package)" quillmar
expect "Version" "$(field Version)" "$version"
expect "Architecture" "$(field Architecture)" "$arch"
expect "Section" "$(field Section)" utils
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "Maintainer: '$(field Maintainer)' is not 'Name <address>'"
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -ge 2 ] ||
  fail "Description: no long description"
# quillmar needs nothing; quillmar-view needs the C and C++ runtimes, which
# only dpkg-shlibdeps puts there.
depends=$(field Depends)
for library in libc6 libstdc++6; do
  [[ ", $depends" == *", $library "* ]] || fail "Depends lacks $library: '$depends'"
done

# The files: exactly the programs and the compressed manual pages, owned by
# root, with the usual modes.
expected_files="./usr/bin/quillmar -rwxr-xr-x
./usr/bin/quillmar-view -rwxr-xr-x
./usr/share/man/man1/quillmar-view.1.gz -rw-r--r--
./usr/share/man/man1/quillmar.1.gz -rw-r--r--"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6, $1}' | sort)
expect "files" "$files" "$expected_files"
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
expect "owners" "$owners" root/root

dpkg-deb -x "$deb" "$work/deb"
if readelf -lW "$work/deb/usr/bin/quillmar" | grep -q INTERP ||
  readelf -dW "$work/deb/usr/bin/quillmar" | grep -q NEEDED; then
  fail "usr/bin/quillmar is not a static executable"
fi

# cmake --install lays out the same files under any prefix.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed_files=$(cd "$work/prefix" && find . -type f | sort)
expect "cmake --install files" "$installed_files" \
  "$(printf '%s\n' "$expected_files" | sed 's|^\./usr|.|; s| .*||' | sort)"

# The manual pages render without warnings and show the version.
for page in quillmar quillmar-view; do
  source="$work/deb/usr/share/man/man1/$page.1.gz"
  warnings=$(MANWIDTH=80 man --warnings -l "$source" 2>&1 >/dev/null)
  expect "man -l $page warnings" "$warnings" ""
  footer=$(MANWIDTH=80 man -l "$source" 2>/dev/null | grep -v '^ *$' | tail -1)
  [[ "$footer" == "quillmar $version "* ]] ||
    fail "$page.1 footer: '$footer' lacks 'quillmar $version'"
done

# Install it and run what it installed.
dpkg -i "$deb" >/dev/null
installed=1
expect "dpkg status" "$(dpkg-query -W -f='${Status} ${Version}' quillmar)" \
  "install ok installed $version"
expect "quillmar --version" "$(/usr/bin/quillmar --version)" "quillmar $version"
/usr/bin/quillmar --help >"$work/help" 2>"$work/help.console" ||
  fail "quillmar --help exits with $?"
expect "quillmar --help first line" "$(head -1 "$work/help")" \
  "Usage: quillmar <node> [outfile]"
expect "quillmar --help console" "$(cat "$work/help.console")" ""
expect "man -w quillmar" "$(man -w quillmar 2>&1)" \
  /usr/share/man/man1/quillmar.1.gz

# The sample board: the installed program writes the bulletin the build's
# own program writes, to standard output and to a file.
DESIRE=examples/board "$build/quillmar" 1 >"$work/built.bbs" 2>/dev/null
rc=0
DESIRE=examples/board /usr/bin/quillmar 1 >"$work/stdout.bbs" \
  2>"$work/console" || rc=$?
expect "installed quillmar 1 exit code" "$rc" 0
cmp -s "$work/stdout.bbs" "$work/built.bbs" ||
  fail "installed quillmar 1 writes another bulletin than the build's"
expect "bulletin start" "$(head -c 5 "$work/stdout.bbs")" "@CLS@"
expect "console's last line" "$(tail -1 "$work/console")" \
  "$(printf '*** writing bulletin  .. whatever\r')"
rc=0
DESIRE=examples/board /usr/bin/quillmar 1 "$work/file.bbs" 2>/dev/null || rc=$?
expect "installed quillmar 1 outfile exit code" "$rc" 0
cmp -s "$work/file.bbs" "$work/built.bbs" ||
  fail "installed quillmar 1 outfile differs from standard output"
/usr/bin/quillmar-view - <"$work/stdout.bbs" >"$work/view" ||
  fail "quillmar-view exits with $?"
grep -q $'\e\\[' "$work/view" || fail "quillmar-view shows no colours"
/usr/bin/quillmar-view --html "$work/page.html" "$work/stdout.bbs" ||
  fail "quillmar-view --html exits with $?"
[ "$(head -1 "$work/page.html")" = "<!DOCTYPE html>" ] ||
  fail "quillmar-view --html wrote no page"

# And remove it, leaving the machine as it was.
dpkg -r quillmar >/dev/null
installed=0
[ ! -e /usr/bin/quillmar ] && [ ! -e /usr/bin/quillmar-view ] &&
  [ ! -e /usr/share/man/man1/quillmar.1.gz ] ||
  fail "dpkg -r quillmar left files behind"
status=$(dpkg-query -W -f='${Status}' quillmar 2>/dev/null || true)
[ "$status" != "install ok installed" ] || fail "quillmar is still installed"

if [ "$failures" != 0 ]; then
  echo "package check: $failures failure(s)" >&2
  exit 1
fi
echo "package check passed: quillmar $version ($arch)"
