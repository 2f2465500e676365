#!/usr/bin/env bash
# Makes docs/screenshot.png: scans a sample tree twice with the same scan session
# the window uses (through veska-cli), changing files in between so that every
# status shows, then opens the window on that database under a virtual X server
# (Xvfb) and saves what the screen shows. Needs no display of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-build-release}

./scripts/install-deps.sh
if [ ! -x "$build/src/app/veska" ] || [ ! -x "$build/src/cli/veska-cli" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKA_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" --target veska veska-cli
fi
veska=$root/$build/src/app/veska
cli=$root/$build/src/cli/veska-cli

work=$(mktemp -d)
xvfb_pid=
veska_pid=
cleanup() {
    [ -n "$veska_pid" ] && kill "$veska_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A small project tree of real files: some of this repository's sources.
sample=$work/sample
mkdir -p "$sample"
cp -r src/app src/prefs "$sample/"
db=$work/baseline.db
"$cli" scan --db "$db" "$sample" >/dev/null || true

# What happens between two scans: a changed file, a renamed one, a deleted one, a new one.
echo "// edited after the baseline" >>"$sample/app/mainwindow.cpp"
mv "$sample/prefs/configurationpanel.cpp" "$sample/prefs/preferences.cpp"
rm "$sample/app/main.cpp"
echo "notes taken after the baseline" >"$sample/prefs/NOTES.txt"
"$cli" scan --db "$db" "$sample" >/dev/null || true

# The window reopens the database of its last run and takes its size from there.
width=1200 height=820
mkdir -p "$work/config/Tarnwell"
cat >"$work/config/Tarnwell/VESKA Dozu.conf" <<CONF
[MainWindow]
currentDatabase=$db
size=@Size($width $height)
pos=@Point(0 0)
maximized=false
CONF

display=:$((90 + RANDOM % 100))
mkdir -p "$work/fb"
Xvfb "$display" -screen 0 "${width}x${height}x24" -fbdir "$work/fb" -nolisten tcp -nocursor >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
(cd "$work" && DISPLAY=$display XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb "$veska" >/dev/null 2>&1) &
veska_pid=$!
sleep 4

# Xvfb keeps its screen as an XWD image; turn it into a PNG.
python3 - "$work/fb/Xvfb_screen0" "$root/docs/screenshot.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
f = struct.unpack('>25I', data[:100])
header, width, height = f[0], f[4], f[5]
byte_order, bpp, bpl, ncolors = f[7], f[11], f[12], f[19]
if bpp != 32:
    sys.exit('unexpected XWD depth %d' % bpp)
start = header + ncolors * 12
rows = bytearray()
for y in range(height):
    line = data[start + y * bpl:start + y * bpl + width * 4]
    rows.append(0)
    if byte_order == 0:  # LSB first: B G R X
        rows += bytes(b for i in range(0, len(line), 4) for b in (line[i + 2], line[i + 1], line[i]))
    else:  # MSB first: X R G B
        rows += bytes(b for i in range(0, len(line), 4) for b in (line[i + 1], line[i + 2], line[i + 3]))
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) \
    + chunk(b'IDAT', zlib.compress(bytes(rows), 9)) + chunk(b'IEND', b'')
open(sys.argv[2], 'wb').write(png)
PY
echo "Saved docs/screenshot.png"
