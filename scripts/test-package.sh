#!/usr/bin/env bash
# Builds the Debian package and tries it on this machine as a user would: lintian finds no error in it; apt-get
# installs it; its files lie where the desktop looks for them and pass the desktop's validators; the installed
# window, under a virtual X display, lists a demo album when a person's clicks and keys are played to it; the
# installed command-line program answers --version and lists the same album; apt-get removes it and nothing of
# it is left. Needs root (apt-get), like scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/loopback-port.sh
source scripts/virtual-display.sh

appId=com.vortlane.AlbumDownloader
album=6233693
albumTracks=44 # the demo album's free tracks
limit=120      # seconds for each thing awaited; far more than any needs on a loaded machine

work=$(mktemp -d /tmp/vortlane-package-test.XXXXXX)
pids=()
installed=
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "$installed" ]; then
        apt-get remove -y -qq vortlane >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "test-package: FAILED: $*" >&2
    exit 1
}

# Runs COMMAND... every 0.2 s until it succeeds, for at most $limit seconds; fails when it never does.
#   wait_until COMMAND...
wait_until() {
    local deadline=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

bash scripts/setup.sh
bash scripts/package.sh | tee "$work/package.log"
package=$(tail -n 1 "$work/package.log")
version=$(dpkg-deb -f "$package" Version)
[ "$(basename "$package")" = "vortlane_${version}_amd64.deb" ] || fail "package name $(basename "$package")"
echo "test-package: $(dpkg-deb -f "$package" Depends)"

echo "test-package: lintian"
lintian --fail-on error "$package" || fail "lintian reports errors"

echo "test-package: apt-get install $package"
export DEBIAN_FRONTEND=noninteractive
installed=yes
apt-get install -y -qq "$package" >/dev/null
dpkg-query -W -f='${Status} ${Version}\n' vortlane | grep -qx "install ok installed $version" ||
    fail "vortlane $version is not installed"
dpkg -L vortlane >"$work/files"

echo "test-package: installed files"
expected=(
    /usr/bin/vortlane
    /usr/bin/vortlane-cli
    /usr/share/applications/$appId.desktop
    /usr/share/metainfo/$appId.metainfo.xml
    /usr/share/icons/hicolor/scalable/apps/$appId.svg
    /usr/share/icons/hicolor/128x128/apps/$appId.png
    /usr/share/man/man1/vortlane.1.gz
    /usr/share/man/man1/vortlane-cli.1.gz
    /usr/share/doc/vortlane/copyright
    /usr/share/doc/vortlane/changelog.gz
    /usr/share/doc/vortlane/README.md.gz
)
for file in "${expected[@]}"; do
    grep -qx "$file" "$work/files" && [ -s "$file" ] || fail "$file is not installed"
done
desktop-file-validate "/usr/share/applications/$appId.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "/usr/share/metainfo/$appId.metainfo.xml" || fail "appstreamcli validate"
# The menu entry starts a program on the PATH and shows the installed icon.
entry() { sed -n "s/^$1=//p" "/usr/share/applications/$appId.desktop"; }
[ "$(command -v "$(entry Exec)")" = /usr/bin/vortlane ] || fail "Exec=$(entry Exec) is not /usr/bin/vortlane"
[ "$(entry Icon)" = "$appId" ] || fail "Icon=$(entry Icon) is not the installed icon"
[ "$(file -b --mime-type "/usr/share/icons/hicolor/128x128/apps/$appId.png")" = image/png ] || fail "icon PNG"
for page in vortlane vortlane-cli; do
    MANWIDTH=100 man "$page" 2>"$work/man.log" | grep -q "^NAME" || fail "man $page: $(cat "$work/man.log")"
done

echo "test-package: the installed window lists album $album from the demo server"
port=$(free_loopback_port)
build-release/demo/vortlane-demo-server --port "$port" >"$work/demo.log" 2>&1 &
pids+=($!)
wait_until grep -q "Stop with" "$work/demo.log" || fail "demo server: $(cat "$work/demo.log")"
export VORTLANE_API_BASE=http://127.0.0.1:$port

start_virtual_display "$work/xvfb.log" 1280x1024 || fail "no virtual display: $(cat "$work/xvfb.log")"
pids+=("$xvfb_pid")
# A home of its own, so the window's run leaves nothing in the real one.
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
HOME=$work/home XDG_RUNTIME_DIR=$work/runtime LANG=C.UTF-8 QT_QPA_PLATFORM=xcb /usr/bin/vortlane \
    >"$work/window.log" 2>&1 &
window_pid=$!
pids+=("$window_pid")
# Prints the first shown window of the program whose title is TITLE, or fails. Titles are compared here:
# xdotool's own name patterns do not match Chinese text reliably.
#   window_titled TITLE
window_titled() {
    local window
    for window in $(xdotool search --onlyvisible --pid "$window_pid" --name ''); do
        [ "$(xdotool getwindowname "$window")" = "$1" ] && echo "$window" && return 0
    done
    return 1
}
caption=VortlaneFM专辑下载工具
wait_until window_titled "$caption" ||
    fail "no window within $limit s: $(cat "$work/window.log"); Xvfb on $DISPLAY $(kill -0 "$xvfb_pid" 2>/dev/null &&
        echo runs || echo ended): $(cat "$work/xvfb.log")"
window=$(window_titled "$caption")
# Where a person clicks, in the window's own coordinates: the window's frame is 4 pixels wide and its title
# bar 26 high; the album ID field and the "解析" button sit in the top panel below them.
panelX=4 panelY=$((4 + 26))
xdotool mousemove --sync --window "$window" $((panelX + 45 + 38)) $((panelY + 18 + 13)) click 1
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 50 "$album"
xdotool mousemove --sync --window "$window" $((panelX + 127 + 37)) $((panelY + 17 + 13)) click 1
# The window tells a complete listing with the message box "提示" ("解析完成！"); a failed one has the window's
# own caption instead.
wait_until window_titled 提示 ||
    fail "no message box of a complete listing within $limit s: $(cat "$work/window.log")"
kill "$window_pid"

echo "test-package: vortlane-cli"
vortlane-cli --version | tee "$work/cli-version" || fail "vortlane-cli --version"
grep -qF "$version" "$work/cli-version" || fail "vortlane-cli --version does not name $version"
vortlane-cli list "$album" >"$work/cli-list" || fail "vortlane-cli list $album"
[ "$(wc -l <"$work/cli-list")" -eq "$albumTracks" ] || fail "vortlane-cli list printed $(wc -l <"$work/cli-list") lines"

echo "test-package: apt-get remove vortlane"
apt-get remove -y -qq vortlane >/dev/null
installed=
! dpkg-query -W -f='${Status}\n' vortlane 2>/dev/null | grep -q ' installed$' || fail "vortlane is still installed"
while read -r file; do
    [ -d "$file" ] || [ ! -e "$file" ] || fail "$file is left after the removal"
done <"$work/files"
echo "test-package: passed"
