#!/usr/bin/env bash
# Builds the Debian package and checks it: what lintian says of it, its
# control fields and file list, the debug package, the layout
# `cmake --install` gives, the manual pages, the systemd units and the
# sample node setting, and that the package installs and its programs run
# on the sample board, and that the README's Quick start, steps for a board
# of one's own and drop-ins work; then packaging/check_systemd.sh runs its units under
# a real systemd in a container (skipped, with the reason, where none can
# boot). The packages are installed with dpkg -i and purged again with
# dpkg -P, so the check needs root, and it will not touch a quillmar
# package that was there before.
#
#   packaging/check_package.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]
#
# BUILD_DIR (default build/package) is configured as a release build
# without the tests; the package is BUILD_DIR/quillmar_<version>_<arch>.deb.
# With WINDOWS_BUILD_DIR, the zip that the windows preset packed there
# (quillmar-<version>-win64.zip) is listed and its contents checked too.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/package}
windows_build=${2:-}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect WHAT ACTUAL EXPECTED
expect() {
  if [ "$2" != "$3" ]; then fail "$1: got '$2', want '$3'"; fi
}

for tool in cmake cpack dpkg dpkg-deb dpkg-shlibdeps dpkg-parsechangelog man \
  readelf addr2line gzip systemd-analyze lintian; do
  command -v "$tool" >/dev/null || {
    echo "check_package: '$tool' is missing (dpkg-shlibdeps and" \
      "dpkg-parsechangelog are in dpkg-dev, man in man-db, readelf and" \
      "addr2line in binutils, systemd-analyze in systemd)" >&2
    exit 2
  }
done
# systemd's own parser of environment files, which reads the sample node
# setting as the service's EnvironmentFile= would.
env_parser=/usr/lib/systemd/user-environment-generators/30-systemd-environment-d-generator
[ -x "$env_parser" ] || {
  echo "check_package: $env_parser is missing (package systemd)" >&2
  exit 2
}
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
ddeb="$build/quillmar-dbgsym_${version}_${arch}.ddeb"
rm -f "$deb" "$ddeb"
(cd "$build" && cpack -G DEB >/dev/null)
for package in "$deb" "$ddeb"; do
  [ -f "$package" ] || { echo "check_package: cpack made no $package" >&2; exit 1; }
  echo "package: $package"
done

work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then dpkg -P quillmar-dbgsym quillmar >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# lintian, with its pedantic tags too, finds no error and no warning (the
# overrides it applies are shown, each with its reason, and so are its
# informational tags).
lintian --pedantic -I --show-overrides "$deb" "$ddeb" >"$work/lintian" 2>&1 || true
grep -v 'running with root privileges' "$work/lintian" | sed 's/^/  lintian: /'
lintian_faults=$(grep -E '^[EW]: ' "$work/lintian" || true)
expect "lintian errors and warnings" "$lintian_faults" ""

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

# The files: exactly the programs, the systemd units, the licence and the
# sample node setting, and the compressed manual pages, owned by root, with
# the usual modes.
expected_files="./usr/bin/quillmar -rwxr-xr-x
./usr/bin/quillmar-view -rwxr-xr-x
./usr/lib/systemd/system/quillmar@.service -rw-r--r--
./usr/lib/systemd/system/quillmar@.timer -rw-r--r--
./usr/share/doc/quillmar/changelog.gz -rw-r--r--
./usr/share/doc/quillmar/copyright -rw-r--r--
./usr/share/doc/quillmar/example.conf -rw-r--r--
./usr/share/lintian/overrides/quillmar -rw-r--r--
./usr/share/man/man1/quillmar-view.1.gz -rw-r--r--
./usr/share/man/man1/quillmar.1.gz -rw-r--r--
./usr/share/man/man5/quillmar.5.gz -rw-r--r--"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6, $1}' | sort)
expect "files" "$files" "$expected_files"
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
expect "owners" "$owners" root/root

dpkg-deb -x "$deb" "$work/deb"
cmp -s "$work/deb/usr/share/doc/quillmar/copyright" LICENSE ||
  fail "usr/share/doc/quillmar/copyright is not the LICENSE"
# The changelog's latest entry is this version.
expect "changelog version" \
  "$(zcat "$work/deb/usr/share/doc/quillmar/changelog.gz" | dpkg-parsechangelog -l - -S Version)" \
  "$version"

# The programs are stripped; the debug package holds the debug data of
# each under its build ID, and nothing else but the link to the package's
# documentation.
debug_files=""
for program in quillmar quillmar-view; do
  if readelf -SW "$work/deb/usr/bin/$program" | grep -Eq ' \.(symtab|debug_info) '; then
    fail "usr/bin/$program is not stripped"
  fi
  id=$(readelf -nW "$work/deb/usr/bin/$program" | sed -n 's/.*Build ID: //p')
  [ -n "$id" ] || fail "usr/bin/$program has no build ID"
  debug_files+="./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"$'\n'
done
expect "dbgsym files" \
  "$(dpkg-deb -c "$ddeb" | awk '$1 !~ /^d/ {print $6, $7, $8}' | sed 's/ *$//' | sort)" \
  "$(printf '%s./usr/share/doc/quillmar-dbgsym -> quillmar' "$debug_files" | sort)"
expect "dbgsym Depends" "$(dpkg-deb -f "$ddeb" Depends)" "quillmar (= $version)"
quillmar_id=$(readelf -nW "$work/deb/usr/bin/quillmar" | sed -n 's/.*Build ID: //p')
quillmar_debug=/usr/lib/debug/.build-id/${quillmar_id:0:2}/${quillmar_id:2}.debug
# The maintainer scripts only reload a running systemd.
control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - |
  awk '$6 ~ /post/ {print $6, $1}' | sort)
expect "maintainer scripts" "$control_files" "./postinst -rwxr-xr-x
./postrm -rwxr-xr-x"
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
for page in man1/quillmar.1 man1/quillmar-view.1 man5/quillmar.5; do
  source="$work/deb/usr/share/man/$page.gz"
  warnings=$(MANWIDTH=80 man --warnings -l "$source" 2>&1 >/dev/null)
  expect "man -l $page warnings" "$warnings" ""
  text=$(MANWIDTH=80 man -l "$source" 2>/dev/null)
  footer=$(printf '%s\n' "$text" | grep -v '^ *$' | tail -1)
  [[ "$footer" == "quillmar $version "* ]] ||
    fail "$page footer: '$footer' lacks 'quillmar $version'"
  # The display codes stand in the text as the board writes them.
  [[ "$text" == *"@CLS@"* ]] || fail "$page does not show @CLS@"
done
# The program's page sends the reader to the page of the board's files.
[[ "$(MANWIDTH=80 man -l "$work/deb/usr/share/man/man1/quillmar.1.gz" 2>/dev/null)" == \
  *"quillmar(5)"* ]] || fail "quillmar.1 does not name quillmar(5)"

# Install it and run what it installed.
dpkg -i "$deb" "$ddeb" >/dev/null
installed=1
dpkg --verify quillmar quillmar-dbgsym || fail "dpkg --verify finds changed files"
expect "dpkg status" "$(dpkg-query -W -f='${Status} ${Version}' quillmar)" \
  "install ok installed $version"
expect "quillmar --version" "$(/usr/bin/quillmar --version)" "quillmar $version"
/usr/bin/quillmar --help >"$work/help" 2>"$work/help.console" ||
  fail "quillmar --help exits with $?"
expect "quillmar --help first line" "$(head -1 "$work/help")" \
  "Usage: quillmar <node> [outfile]"
expect "quillmar --help console" "$(cat "$work/help.console")" ""
expect "quillmar -h" "$(/usr/bin/quillmar -h 2>&1)" "$(cat "$work/help")"
expect "man -w quillmar" "$(man -w quillmar 2>&1)" \
  /usr/share/man/man1/quillmar.1.gz
expect "man -w 5 quillmar" "$(man -w 5 quillmar 2>&1)" \
  /usr/share/man/man5/quillmar.5.gz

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

# The systemd units, as installed: systemd-analyze finds nothing to say
# (it also checks that the programs and the manual page they name exist).
units=/usr/lib/systemd/system
expect "systemd-analyze verify" \
  "$(systemd-analyze verify "$units/quillmar@1.service" "$units/quillmar@1.timer" 2>&1)" ""
expect "timer schedule" "$(sed -n 's/^OnCalendar=//p' "$units/quillmar@.timer")" hourly

# The sample node setting, read by systemd's parser: the DOS names keep
# their backslashes.
mkdir -p "$work/environment.d"
cp /usr/share/doc/quillmar/example.conf "$work/environment.d/50-node.conf"
settings=$(env -i XDG_CONFIG_HOME="$work" "$env_parser" | grep -E '^(DESIRE|QUILLMAR_)')
expect "example.conf as systemd reads it" "$settings" 'DESIRE="C:\\BBS"
QUILLMAR_DRIVE_C=/srv/bbs
QUILLMAR_BULLETIN="C:\\BBS\\TEXT\\TOPTIME.BBS"
QUILLMAR_TRACE=1'

# The service's command lines run by hand as systemd would run them for
# node 1 (this check runs without systemd as PID 1): %i is the node, $$ a
# dollar sign and ${NAME} the setting as one word. The settings are those
# of example.conf, with drive C: a board laid out as a DOS emulator shows
# it on the host.
# service_line STEP: the line STEP=...; of the ExecStartPre lines, the one
# about QUILLMAR_BULLETIN (the other needs the User= that only systemd
# gives; the check under a real systemd below runs it).
service_line() {
  local line
  line=$(sed -n "s/^$1=//p" "$units/quillmar@.service")
  if [ "$1" = ExecStartPre ]; then
    line=$(printf '%s\n' "$line" | grep -F QUILLMAR_BULLETIN)
  fi
  line=${line//%i/1}
  # ${NAME} is one word: quoted for the shell that splits the line.
  line=$(printf '%s' "$line" |
    sed -E 's/(^|[^$])\$\{([A-Za-z_][A-Za-z0-9_]*)\}/\1"${\2}"/g')
  line=${line//\$\$/\$}
  printf '%s' "$line"
}
run_service_line() {  # STEP [NAME=value...]: the line STEP, its exit code in $rc
  local step=$1
  shift
  rc=0
  (
    eval "$settings"
    export DESIRE QUILLMAR_DRIVE_C="$work/srv" QUILLMAR_BULLETIN
    for assignment in "$@"; do export "${assignment?}"; done
    eval "set -- $(service_line "$step")"
    exec env -i PATH=/usr/bin:/bin DESIRE="$DESIRE" \
      QUILLMAR_DRIVE_C="$QUILLMAR_DRIVE_C" QUILLMAR_BULLETIN="$QUILLMAR_BULLETIN" "$@"
  ) >"$work/service.out" 2>"$work/service.console" || rc=$?
}
mkdir -p "$work/srv/BBS/DATA" "$work/srv/BBS/TEXT"
cp examples/board/data/Lastcall.Dat "$work/srv/BBS/DATA/LASTCALL.DAT"
cp examples/board/config.1 "$work/srv/BBS/CONFIG.1"
printf '\014C:\\BBS\\DATA\\' |
  dd of="$work/srv/BBS/CONFIG.1" bs=1 seek=174 conv=notrunc status=none
run_service_line ExecStartPre
expect "ExecStartPre exit code" "$rc" 0
run_service_line ExecStart
expect "ExecStart exit code" "$rc" 0
cmp -s "$work/srv/BBS/TEXT/TOPTIME.BBS" "$work/built.bbs" ||
  fail "ExecStart wrote another bulletin than the build's on the sample board"
# A failed run: its failure line goes to standard output, the journal.
mv "$work/srv/BBS/DATA/LASTCALL.DAT" "$work/srv/BBS/DATA/OLD.DAT"
run_service_line ExecStart
expect "ExecStart without a log, exit code" "$rc" 2
if [[ "$(cat "$work/service.out")" =~ ^Runtime\ error\ 002\ at\ ([0-9A-F]{4}):([0-9A-F]{4})\.$'\r'$ ]]; then
  # The debug package turns the location into the source line of the check
  # in the function that opens the log.
  where=$(addr2line -i -f -C -e "$quillmar_debug" "0x${BASH_REMATCH[1]}${BASH_REMATCH[2]}")
  [[ "$where" == *openLastCalls* && "$where" =~ last_calls_file\.cc:[0-9]+ ]] ||
    fail "addr2line with the debug package: '$where' is not the log's open"
else
  fail "ExecStart without a log: no failure line, standard output '$(cat "$work/service.out")'"
fi
# A setting without a bulletin stops the unit before quillmar would write
# the bulletin into the journal.
run_service_line ExecStartPre QUILLMAR_BULLETIN=
expect "ExecStartPre without a bulletin, exit code" "$rc" 1
expect "ExecStartPre without a bulletin, message" "$(cat "$work/service.console")" \
  "/etc/quillmar/1.conf sets no QUILLMAR_BULLETIN"

# The README's commands, taken from between its markers
# <!-- check: NAME --> and <!-- /check -->, so that they cannot drift from
# the program: the Quick start, the steps for a board of one's own, run
# with the installed package, and the drop-ins of the systemd steps.
# readme_block NAME: the lines of the code blocks between NAME's markers.
readme_block() {
  awk -v name="$1" '
    $0 == "<!-- check: " name " -->" { inside = 1; next }
    inside && $0 == "<!-- /check -->" { exit }
    inside && /^```/ { fence = !fence; next }
    inside && fence { print }' README.md
}
readme_block quick-start >"$work/quick-start"
expect "README Quick start, commands" "$(wc -l <"$work/quick-start")" 2
/usr/bin/quillmar-view - <"$work/built.bbs" >"$work/built.view"
# The first builds build/default (when it is not built yet, the whole of it)
# and shows the sample board's bulletin after the build's own lines.
rc=0
bash -euo pipefail -c "$(sed -n 1p "$work/quick-start")" >"$work/quick.out" \
  2>"$work/quick.err" || rc=$?
expect "README Quick start, first command's exit code" "$rc" 0
[ "$rc" = 0 ] || tail -5 "$work/quick.err" >&2
[ "$(tail -c "$(wc -c <"$work/built.view")" "$work/quick.out")" = \
  "$(cat "$work/built.view")" ] ||
  fail "README Quick start does not end with the sample board's bulletin"
# The second runs the tests; the CI runs them all (cmake --workflow --preset
# default), so here it only has to find them.
rc=0
bash -euo pipefail -c "$(sed -n 2p "$work/quick-start") -N" >"$work/tests.out" \
  2>&1 || rc=$?
expect "README Quick start, second command -N exit code" "$rc" 0
grep -Eq '^Total Tests: [1-9]' "$work/tests.out" ||
  fail "README Quick start's test command finds no tests: $(tail -1 "$work/tests.out")"

# A board of one's own: the README's /srv/bbs is a board laid out as the
# emulator shows it, with the log spelled in upper case as DOS makes it.
own=$work/own
mkdir -p "$own/BBS/DATA" "$own/BBS/TEXT"
cp examples/board/data/Lastcall.Dat "$own/BBS/DATA/LASTCALL.DAT"
cp examples/board/config.1 "$own/BBS/CONFIG.1"
printf '\014C:\\BBS\\DATA\\' |
  dd of="$own/BBS/CONFIG.1" bs=1 seek=174 conv=notrunc status=none
own_steps=$(readme_block own-board)
[ -n "$own_steps" ] || fail "README: no steps for a board of one's own"
rc=0
(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" \
  bash -euo pipefail -c "${own_steps//\/srv\/bbs/$own}") >"$work/own.out" \
  2>"$work/own.err" || rc=$?
expect "README own board, exit code" "$rc" 0
cmp -s "$own/BBS/TEXT/TOPTIME.BBS" "$work/built.bbs" ||
  fail "README own board: TOPTIME.BBS is not the sample board's bulletin"
# Shown twice: straight from the run, and from the file it wrote.
cmp -s "$work/own.out" <(cat "$work/built.view" "$work/built.view") ||
  fail "README own board: the terminal does not show the bulletin twice"
grep -Fq "[trace] open \"C:\\BBS\\config.1\" -> \"$own/BBS/CONFIG.1\" = 0" \
  "$work/own.err" ||
  fail "README own board: no trace of the mapped config.1: $(head -3 "$work/own.err")"

# The drop-ins of the systemd steps, beside the installed units: systemd
# reads them without a word, and the nightly schedule is one it knows.
mkdir -p "$work/units/quillmar@1.service.d" "$work/units/quillmar@1.timer.d"
cp "$units/quillmar@.service" "$units/quillmar@.timer" "$work/units/"
readme_block service-drop-in >"$work/units/quillmar@1.service.d/override.conf"
readme_block timer-drop-in >"$work/units/quillmar@1.timer.d/override.conf"
expect "README drop-ins, systemd-analyze verify" \
  "$(SYSTEMD_UNIT_PATH="$work/units:" systemd-analyze verify \
    "$work/units/quillmar@1.service" "$work/units/quillmar@1.timer" 2>&1)" ""
expect "README service drop-in" \
  "$(grep -c -E '^(User|WorkingDirectory|ReadWritePaths)=.' "$work/units/quillmar@1.service.d/override.conf")" 3
nightly=$(sed -n 's/^OnCalendar=\(..*\)/\1/p' "$work/units/quillmar@1.timer.d/override.conf")
[ -n "$nightly" ] && systemd-analyze calendar "$nightly" >/dev/null 2>&1 ||
  fail "README timer drop-in: '$nightly' is no calendar event"

# And remove it, leaving the machine as it was.
dpkg -P quillmar-dbgsym quillmar >/dev/null
installed=0
[ ! -e /usr/bin/quillmar ] && [ ! -e /usr/bin/quillmar-view ] &&
  [ ! -e /usr/share/man/man1/quillmar.1.gz ] && [ ! -e "$quillmar_debug" ] &&
  [ ! -e "$units/quillmar@.service" ] && [ ! -e /usr/share/doc/quillmar ] ||
  fail "dpkg -P quillmar left files behind"
# Purged, dpkg keeps no record of it (removed, the record of its
# maintainer scripts would stay).
status=$(dpkg-query -W -f='${Status}' quillmar quillmar-dbgsym 2>/dev/null || true)
expect "dpkg status after dpkg -P" "$status" ""

# The units under a real systemd, in a container of their own.
rc=0
packaging/check_systemd.sh "$deb" "$work/built.bbs" || rc=$?
case $rc in
  0) ;;
  77) echo "package check: the check under systemd was skipped (reason above)" ;;
  *) fail "the units under systemd (packaging/check_systemd.sh)" ;;
esac

# The Windows zip: the two programs, the README and the licence in one
# folder.
if [ -n "$windows_build" ]; then
  zip="$windows_build/quillmar-$version-win64.zip"
  if [ -f "$zip" ]; then
    echo "zip: $zip"
    listing=$(cmake -E tar tf "$zip" | sort)
    printf '%s\n' "$listing" | sed 's/^/  /'
    expect "zip contents" "$listing" "quillmar-$version-win64/LICENSE.txt
quillmar-$version-win64/README.md
quillmar-$version-win64/quillmar-view.exe
quillmar-$version-win64/quillmar.exe"
  else
    fail "no $zip: make it with cmake --workflow --preset windows"
  fi
fi

if [ "$failures" != 0 ]; then
  echo "package check: $failures failure(s)" >&2
  exit 1
fi
echo "package check passed: quillmar $version ($arch)"
