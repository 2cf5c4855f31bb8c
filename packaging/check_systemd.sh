#!/usr/bin/env bash
# Runs the package's units under a real systemd: boots a minimal Debian in
# a container (mmdebstrap makes its root, systemd-nspawn boots it with
# systemd as PID 1), and there a oneshot unit installs the package, sets up
# the sample board of a user of its own and checks
#
# - that the timer, enabled, is active;
# - that the service, started, succeeds, and writes the bulletin that a
#   plain run writes, owned by the board's user;
# - that a board without a log leaves the unit failed, with the failure
#   line and the trace of the missing file in its journal;
# - that a node without the drop-in that names its user does not run as
#   root, and says why;
# - that the README's cron line, run as the board's user, writes the
#   bulletin and sends its console to the journal, and that when the run
#   fails it prints the exit code, which is what cron mails.
# - that a node without its settings file leaves the unit failed, with the
#   name of the missing file in its journal.
#
#   packaging/check_systemd.sh DEB EXPECTED_BULLETIN
#
# Exits with 0 when every check passed, 1 when one failed, and 77 with the
# reason on standard error when a container cannot be booted here (no
# mmdebstrap or systemd-nspawn, no Debian mirror, no right to make one).
# Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$1
expected=$2

skip() {
  echo "check_systemd: skipped: $*" >&2
  exit 77
}
for tool in mmdebstrap systemd-nspawn; do
  command -v "$tool" >/dev/null ||
    skip "'$tool' is missing (packages mmdebstrap, systemd-container)"
done
[ "$(id -u)" = 0 ] || skip "booting a container needs root"

work=$(mktemp -d /var/tmp/quillmar-systemd.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root

if ! mmdebstrap --quiet --variant=minbase --include=systemd,systemd-sysv,dbus \
  bookworm "$root" >"$work/mmdebstrap.log" 2>&1; then
  tail -5 "$work/mmdebstrap.log" >&2
  skip "mmdebstrap could not make a Debian root"
fi
if ! systemd-nspawn -q -D "$root" --register=no --keep-unit /bin/true \
  >"$work/nspawn.log" 2>&1; then
  tail -5 "$work/nspawn.log" >&2
  skip "systemd-nspawn cannot run a container here"
fi

# What the container needs: the package, the sample board, the bulletin a
# plain run writes, and the check with the unit that runs it at boot.
mkdir -p "$root/check"
cp "$deb" "$root/check/quillmar.deb"
# The README's cron line, from between its markers.
awk '$0 == "<!-- check: cron -->" { inside = 1; next }
  inside && $0 == "<!-- /check -->" { exit }
  inside && /^```/ { fence = !fence; next }
  inside && fence { print }' README.md >"$root/check/cron.line"
[ "$(wc -l <"$root/check/cron.line")" = 1 ] || {
  echo "check_systemd: the README holds no one cron line between its markers" >&2
  exit 1
}
cp "$expected" "$root/check/expected.bbs"
cp examples/board/data/Lastcall.Dat "$root/check/Lastcall.Dat"
cp examples/board/config.1 "$root/check/config.1"
# The data directory as the board names it on drive C:, length byte first.
printf '\014C:\\BBS\\DATA\\' |
  dd of="$root/check/config.1" bs=1 seek=174 conv=notrunc status=none

cat >"$root/check/run.sh" <<'EOF'
#!/bin/bash
# Inside the container, as root, with systemd running.
set -u
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() { [ "$2" = "$3" ] || fail "$1: got '$2', want '$3'"; }
board() {  # board NODE DIRECTORY: a node's board, settings and drop-in
  mkdir -p "$2/BBS/DATA" "$2/BBS/TEXT"
  cp /check/Lastcall.Dat "$2/BBS/DATA/LASTCALL.DAT"
  cp /check/config.1 "$2/BBS/CONFIG.$1"
  chown -R sysop:sysop "$2"
  sed "s|^QUILLMAR_DRIVE_C=.*|QUILLMAR_DRIVE_C=$2|" \
    /usr/share/doc/quillmar/example.conf >/etc/quillmar/$1.conf
}
dropin() {  # dropin NODE DIRECTORY
  mkdir -p /etc/systemd/system/quillmar@$1.service.d
  printf '[Service]\nUser=sysop\nWorkingDirectory=%s\nReadWritePaths=%s\n' "$2" "$2" \
    >/etc/systemd/system/quillmar@$1.service.d/board.conf
}

dpkg -i /check/quillmar.deb >/check/dpkg.log 2>&1 || fail "dpkg -i: $(cat /check/dpkg.log)"
useradd --system --user-group sysop
mkdir -p /etc/quillmar
board 1 /srv/bbs
dropin 1 /srv/bbs
systemctl daemon-reload

systemctl enable --now quillmar@1.timer >/dev/null 2>&1 || fail "enable --now quillmar@1.timer"
expect "quillmar@1.timer" "$(systemctl is-active quillmar@1.timer)" active
systemctl start quillmar@1.service || fail "systemctl start quillmar@1.service"
expect "quillmar@1.service result" "$(systemctl show -P Result quillmar@1.service)" success
expect "quillmar@1.service start timeout" "$(systemctl show -P TimeoutStartUSec quillmar@1.service)" 5min
cmp -s /srv/bbs/BBS/TEXT/TOPTIME.BBS /check/expected.bbs ||
  fail "quillmar@1 wrote another bulletin than a plain run"
expect "bulletin owner" "$(stat -c %U:%G /srv/bbs/BBS/TEXT/TOPTIME.BBS)" sysop:sysop
echo "quillmar@1: timer $(systemctl is-active quillmar@1.timer)," \
  "service $(systemctl show -P Result quillmar@1.service)," \
  "bulletin $(stat -c '%s bytes, %U:%G' /srv/bbs/BBS/TEXT/TOPTIME.BBS)"

# A board without a log: the unit fails, and the journal shows the failure
# line and the file that was missing.
board 2 /srv/other
dropin 2 /srv/other
rm /srv/other/BBS/DATA/LASTCALL.DAT
systemctl daemon-reload
systemctl start quillmar@2.service 2>/dev/null && fail "quillmar@2 without a log started"
expect "quillmar@2.service without a log" "$(systemctl is-failed quillmar@2.service)" failed
expect "quillmar@2.service exit status" "$(systemctl show -P ExecMainStatus quillmar@2.service)" 2
journalctl --sync
journal=$(journalctl -q -o cat -u quillmar@2.service)
grep -Eq '^Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\.' <<<"$journal" ||
  fail "no failure line in the journal of quillmar@2: $journal"
grep -Fq '[trace] open "C:\BBS\DATA\\Lastcall.Dat" -> "/srv/other/BBS/DATA/Lastcall.Dat" = 2' \
  <<<"$journal" || fail "no trace of the missing log in the journal of quillmar@2: $journal"
echo "quillmar@2 without a log, in its journal:"
tr -d '\r' <<<"$journal" | grep -E '= 2$|^Runtime error' | sed 's/^/  /'

# A node without the drop-in: quillmar does not start, and the journal says
# what is missing.
board 3 /srv/third
systemctl start quillmar@3.service 2>/dev/null && fail "quillmar@3 without a drop-in started"
expect "quillmar@3.service without a drop-in" "$(systemctl is-failed quillmar@3.service)" failed
journalctl --sync
grep -Fq "quillmar@3 would run as root: the drop-in that sets its User=" \
  <<<"$(journalctl -q -o cat -u quillmar@3.service)" ||
  fail "no word of the missing drop-in: $(journalctl -q -o cat -u quillmar@3.service)"
[ ! -e /srv/third/BBS/TEXT/TOPTIME.BBS ] || fail "quillmar@3 wrote a bulletin as root"
echo "quillmar@3 without a drop-in:"
journalctl -q -o cat -u quillmar@3.service | grep -F 'would run as root' | sed 's/^/  /'

# The README's cron line: its command (after the five time fields) run as
# cron runs it, by /bin/sh as the board's user, on a board of its own. The
# service's runs are in the journal under the same tag, so only the entries
# after each run's start count.
mkdir -p /srv/cron/BBS/DATA /srv/cron/BBS/TEXT
cp /check/Lastcall.Dat /srv/cron/BBS/DATA/LASTCALL.DAT
cp /check/config.1 /srv/cron/BBS/CONFIG.1
chown -R sysop:sysop /srv/cron
command=$(sed -E 's/^([^ ]+ +){5}//; s|/srv/bbs|/srv/cron|g' /check/cron.line)
cron_run() {  # what cron would mail in $mail, the journal of the run in $journal
  local cursor
  journalctl --sync
  cursor=$(journalctl -q -n 1 --show-cursor | sed -n 's/^-- cursor: //p')
  mail=$(runuser -u sysop -- /bin/sh -c "$command" </dev/null 2>&1)
  journalctl --sync
  journal=$(journalctl -q -o cat -t quillmar --after-cursor="$cursor")
}
cron_run
expect "cron line, what cron would mail" "$mail" ""
cmp -s /srv/cron/BBS/TEXT/TOPTIME.BBS /check/expected.bbs ||
  fail "the cron line wrote another bulletin than a plain run"
# The console's last step, and the trace of the bulletin's close within it.
grep -Fq '*** writing bulletin C:\BBS\TEXT\TOPTIME.BBS ..' <<<"$journal" &&
  grep -Fq '[trace] close "C:\BBS\TEXT\TOPTIME.BBS" -> "/srv/cron/BBS/TEXT/TOPTIME.BBS" = 0' \
    <<<"$journal" ||
  fail "the cron line's console is not in the journal: $journal"
rm /srv/cron/BBS/DATA/LASTCALL.DAT
cron_run
expect "cron line without a log, what cron would mail" "$mail" \
  "quillmar node 1 failed with exit code 2: journalctl -t quillmar"
grep -Eq '^Runtime error 002 at ' <<<"$journal" ||
  fail "the failed cron run's failure line is not in the journal: $journal"
cmp -s /srv/cron/BBS/TEXT/TOPTIME.BBS /check/expected.bbs ||
  fail "the failed cron run changed the bulletin"
echo "cron line: the bulletin written; without a log it mails: $mail"
# A node without its settings file: the unit fails, and the journal names
# the file.
dropin 4 /srv/fourth
mkdir -p /srv/fourth
systemctl daemon-reload
systemctl start quillmar@4.service 2>/dev/null && fail "quillmar@4 without settings started"
expect "quillmar@4.service without settings" "$(systemctl is-failed quillmar@4.service)" failed
expect "quillmar@4.service result" "$(systemctl show -P Result quillmar@4.service)" exit-code
journalctl --sync
grep -Fq "/etc/quillmar/4.conf: no such file" <<<"$(journalctl -q -o cat -u quillmar@4.service)" ||
  fail "no word of the missing settings: $(journalctl -q -o cat -u quillmar@4.service)"
echo "quillmar@4 without settings:"
journalctl -q -o cat -u quillmar@4.service | grep -F 'no such file' | sed 's/^/  /'

echo "failures=$failures"
EOF
chmod +x "$root/check/run.sh"
cat >"$root/etc/systemd/system/quillmar-check.service" <<'EOF'
[Unit]
Description=The check of the quillmar package under systemd
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/bin/sh -c '/check/run.sh >/check/result 2>&1'
ExecStopPost=/bin/systemctl poweroff --no-block

[Install]
WantedBy=multi-user.target
EOF
ln -s ../quillmar-check.service \
  "$root/etc/systemd/system/multi-user.target.wants/quillmar-check.service"

started=$(date +%s)
timeout 300 systemd-nspawn -q -D "$root" --register=no --keep-unit --boot \
  >"$work/boot.log" 2>&1 || true
echo "check_systemd: the container ran $(($(date +%s) - started)) s"
if [ ! -f "$root/check/result" ]; then
  tail -20 "$work/boot.log" >&2
  echo "check_systemd: the check never ran in the container" >&2
  exit 1
fi
sed 's/^/  /' "$root/check/result"
grep -qx 'failures=0' "$root/check/result"
