#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it as an administrator
# would meet it: what it holds, that apt-get installs it here, that the
# installed programs run, that both manual pages render without a warning, that
# systemd accepts the units and that the unit's command checks a baseline, and
# that removing (and purging) it leaves the baselines in /var/lib/veska.
# Lintian's opinion is shown, not enforced.
#
#   package-check.sh [BUILD_DIR]    (default: build; configured and built)
#
# Runs as root: it installs the package on this machine, and removes it again
# at the end, also when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
export DEBIAN_FRONTEND=noninteractive

fail() {
    echo "package-check: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "run it as root: it installs the package with apt-get"

echo "== building the package"
rm -f "$build"/veska-dozu_*.deb
cmake --build "$build" --target package
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb=$build/veska-dozu_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb: $(ls "$build"/*.deb 2>/dev/null || echo 'no package at all')"
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"

echo "== contents (dpkg-deb -c)"
dpkg-deb -c "$deb"
# Exactly these files, so that nothing is missing and nothing strays in.
expected_files="./etc/default/veska-check
./lib/systemd/system/veska-check.service
./lib/systemd/system/veska-check.timer
./usr/bin/veska
./usr/bin/veska-cli
./usr/share/applications/veska.desktop
./usr/share/bash-completion/completions/veska-cli
./usr/share/doc/veska-dozu/changelog.gz
./usr/share/doc/veska-dozu/copyright
./usr/share/icons/hicolor/256x256/apps/veska.png
./usr/share/icons/hicolor/512x512@2/apps/veska.png
./usr/share/man/man1/veska-cli.1.gz
./usr/share/man/man1/veska.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [ "$files" != "$expected_files" ]; then
    diff <(echo "$expected_files") <(echo "$files") >&2 || true
    fail "the package's files differ from the expected ones (< expected, > in the package)"
fi
dpkg-deb -c "$deb" | awk '$1 ~ /^d/ {print $1, $6}' | grep -qx 'drwxr-xr-x ./var/lib/veska/' ||
    fail "no /var/lib/veska directory (mode 0755) in the package"
dpkg-deb -c "$deb" | awk '$1 ~ /^-rwxr-xr-x/ {print $6}' | sort | tr '\n' ' ' |
    grep -qx './usr/bin/veska ./usr/bin/veska-cli ' || fail "the programs are not the only executable files"

echo "== control"
dpkg-deb -f "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6core6 libqt6widgets6 libsqlite3-0 libpq5 libsodium23 libssl3; do
    echo "$depends" | grep -q "\\b$library\\b" || fail "Depends lacks $library: $depends"
done
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)
[ "$conffiles" = /etc/default/veska-check ] || fail "conffiles is '$conffiles'"

echo "== the units keep every watched path as it is"
packaged() {
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ".$1"
}
unit=$(packaged /lib/systemd/system/veska-check.service)
timer=$(packaged /lib/systemd/system/veska-check.timer)
for setting in 'Type=oneshot' 'EnvironmentFile=/etc/default/veska-check' 'Nice=19' 'IOSchedulingClass=idle' \
    'ProtectSystem=strict' 'ReadWritePaths=/var/lib/veska' 'NoNewPrivileges=yes'; do
    grep -qx "$setting" <<<"$unit" || fail "veska-check.service lacks $setting"
done
# These would show the check an empty /tmp, /home or /dev in place of the real
# ones, whose files would then look deleted.
if grep -E '^(PrivateTmp|ProtectHome|PrivateDevices|TemporaryFileSystem|BindPaths|BindReadOnlyPaths|InaccessiblePaths)=' \
    <<<"$unit"; then
    fail "veska-check.service hides or replaces a path the baseline may hold"
fi
for setting in 'OnCalendar=daily' 'RandomizedDelaySec=1h' 'WantedBy=timers.target'; do
    grep -qx "$setting" <<<"$timer" || fail "veska-check.timer lacks $setting"
done

echo "== lintian (reported, not enforced)"
if command -v lintian >/dev/null; then
    lintian --display-info --pedantic "$deb" 2>&1 || true
    echo "(lintian done)"
else
    echo "lintian is not installed"
fi

echo "== installing with apt-get"
had_state_dir=no
[ -d /var/lib/veska ] && had_state_dir=yes
work=$(mktemp -d)
testdb=/var/lib/veska/package-check-$$.db
cleanup() {
    if dpkg-query -W -f='${Status}' veska-dozu 2>/dev/null | grep -q 'installed\|config-files'; then
        apt-get purge -y -qq veska-dozu >/dev/null 2>&1 || true
    fi
    rm -f "$testdb"
    if [ "$had_state_dir" = no ]; then
        rmdir /var/lib/veska 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
if dpkg-query -W -f='${Status}' veska-dozu 2>/dev/null | grep -q 'installed\|config-files'; then
    echo "removing the veska-dozu installed before"
    apt-get purge -y -qq veska-dozu
fi
apt-get install -y "$deb"
dpkg-query -W -f='${Status} ${Version}\n' veska-dozu | grep -qx "install ok installed $version" ||
    fail "veska-dozu $version is not installed"

echo "== the installed programs"
answer=$(/usr/bin/veska-cli --version)
echo "$answer"
[ "$answer" = "veska-cli $version" ] || fail "/usr/bin/veska-cli --version says '$answer'"
for program in /usr/bin/veska /usr/bin/veska-cli; do
    if ldd "$program" | grep 'not found'; then
        fail "$program misses a library the package does not depend on"
    fi
done
bash -c 'source /usr/share/bash-completion/completions/veska-cli && complete -p veska-cli' ||
    fail "the completion does not load"

echo "== the manual pages, rendered with warnings on"
for page in veska veska-cli; do
    file=/usr/share/man/man1/$page.1.gz
    [ "$(man -w "$page")" = "$file" ] || fail "man -w $page finds $(man -w "$page" 2>&1), not $file"
    warnings=$(zcat "$file" | groff -man -ww -z -Tutf8 2>&1)
    [ -z "$warnings" ] || fail "groff warns on $page(1): $warnings"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns on $page(1): $warnings"
    echo "$page(1): no warning"
done

echo "== systemd-analyze verify"
units=(/lib/systemd/system/veska-check.service /lib/systemd/system/veska-check.timer)
if ! verdict=$(systemd-analyze verify "${units[@]}" 2>&1) || [ -n "$verdict" ]; then
    fail "systemd-analyze verify: $verdict"
fi
echo "veska-check.service, veska-check.timer: no complaint"

echo "== the unit's command, with /etc/default/veska-check, on a baseline"
# As systemd runs it: the variables of the environment file, the database
# moved to a name of this check's own so that no real baseline is touched.
exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/veska-check.service)
run_unit_command() {
    (
        set -a
        # shellcheck disable=SC1091
        . /etc/default/veska-check
        set +a
        VESKA_DB=$testdb
        eval "exec $exec_start"
    ) >"$work/check.txt" 2>&1
}
mkdir "$work/tree"
echo one >"$work/tree/watched.conf"
code=0
/usr/bin/veska-cli scan --db "$testdb" --set-roots "$work/tree" >/dev/null || code=$?
[ "$code" -eq 1 ] || fail "the first baseline exited with $code, not 1 (New)"
code=0
run_unit_command || code=$?
[ "$code" -eq 0 ] || fail "the check of an unchanged tree exited with $code: $(cat "$work/check.txt")"
echo two >"$work/tree/watched.conf"
code=0
run_unit_command || code=$?
[ "$code" -eq 4 ] || fail "the check of a changed file exited with $code, not 4: $(cat "$work/check.txt")"
grep -q "^Changed"$'\t'".*"$'\t'"$work/tree/watched.conf\$" "$work/check.txt" || fail "the finding is not printed"
echo "unchanged: 0; a changed file: 4, the unit fails and its journal shows:"
cat "$work/check.txt"

echo "== removing the package keeps the baselines"
apt-get remove -y veska-dozu
[ ! -e /usr/bin/veska-cli ] || fail "/usr/bin/veska-cli is still there"
[ -f "$testdb" ] || fail "removing the package removed $testdb"
[ -f /etc/default/veska-check ] || fail "removing (not purging) the package removed its configuration"
apt-get purge -y veska-dozu
[ -f "$testdb" ] || fail "purging the package removed $testdb"
[ ! -e /etc/default/veska-check ] || fail "purging the package left /etc/default/veska-check"
echo "removed and purged; $testdb kept"
echo "package-check: all checks passed"
