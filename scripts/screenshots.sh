#!/usr/bin/env bash
# Pictures of the window as a user meets it, on a virtual display with a window manager: the default album
# listed and queued, the slow demo album downloading with a paused and a failed row (its reason as a tool
# tip), the window at its minimum size, an open selector; then the maximise test under the window manager.
# Then, driven by the keyboard alone, the window on a 1920x1080 screen and at 200 % scale (QT_SCALE_FACTOR=2
# on a 2560x1600 screen), each at its first size and maximised.
# Usage: scripts/screenshots.sh [folder]   (default: screenshots-<date-time>); prints the folder at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-screenshots-$(date +%Y%m%d-%H%M%S)}")
mkdir -p "$out"

bash scripts/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake --preset default >/dev/null
cmake --build build --target vortlane vortlane-demo-server app_windowManagerTest -j "${JOBS:-2}"

work=$(mktemp -d)
pids=()
cleanup() {
    if declare -F end_tool >/dev/null; then end_tool; fi
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    if declare -F end_display >/dev/null; then end_display; fi
    rm -rf "$work"
}
trap cleanup EXIT

source scripts/virtual-display.sh
# A virtual display of the given size with its window manager; ended by end_display.
display_pids=()
start_display() {
    start_virtual_display "$work/xvfb-$1.log" "$1"
    display_pids=("$xvfb_pid")
    openbox >"$work/openbox-$1.log" 2>&1 &
    display_pids+=($!)
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do sleep 0.1; done
}
end_display() {
    for ((i = ${#display_pids[@]} - 1; i >= 0; i--)); do
        kill "${display_pids[i]}" 2>/dev/null || true
        wait "${display_pids[i]}" 2>/dev/null || true
    done
    display_pids=()
}
start_display 1280x800

# The demo server on the first free port from 18723 on. A port someone answers on is skipped before binding:
# the server may share a port with another listener, which would then get some of the requests.
port=18723
while :; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        port=$((port + 1))
        continue
    fi
    ./build/demo/vortlane-demo-server --port "$port" >"$work/server.log" 2>&1 &
    server=$!
    until grep -q "Stop with" "$work/server.log" || ! kill -0 "$server" 2>/dev/null; do sleep 0.1; done
    kill -0 "$server" 2>/dev/null && break
    port=$((port + 1))
done
pids+=("$server")

# The first window whose name matches, once there is one. Not "search --sync", which fails outright when a
# window it looks at goes away meanwhile.
windowNamed() {
    local found=
    until [ -n "$found" ]; do
        sleep 0.2
        found=$(xdotool search --name "$1" 2>/dev/null | head -n1) || true
    done
    echo "$found"
}
# The tool runs from a folder of its own, which is then its download folder. Arguments: environment
# assignments for the tool (a scale factor). Sets tool_pid and window.
start_tool() {
    rm -rf "$work/tool"
    mkdir "$work/tool"
    cp build/vortlane "$work/tool/vortlane"
    (cd "$work/tool" && exec env "$@" VORTLANE_API_BASE="http://127.0.0.1:$port" QT_QPA_PLATFORM=xcb ./vortlane --demo) \
        >>"$work/tool.log" 2>&1 &
    tool_pid=$!
    window=$(windowNamed '^VortlaneFM专辑下载工具$')
    xdotool windowactivate --sync "$window"
}
end_tool() {
    if [ -n "${tool_pid:-}" ]; then
        kill "$tool_pid" 2>/dev/null || true
        wait "$tool_pid" 2>/dev/null || true
    fi
    tool_pid=
}
start_tool

shot() {
    sleep "${2:-1}"
    import -window root "$out/$1.png"
    echo "screenshots: $out/$1.png"
}
# Window coordinates: 4 pixels of frame, a title bar of 26, then the client area.
click() { xdotool mousemove --window "$window" "$1" "$2" click "${3:-1}"; }
trackRow() { echo $((30 + 65 + 2 + 24 + 20 * $1 + 10)); }
downloadRow() { echo $((30 + 332 + 33 + 24 + 20 * $1 + 10)); }
typeAlbum() { click 80 61 && xdotool key ctrl+a && xdotool type "$1"; }
listAlbum() {
    typeAlbum "$1"
    click 168 60
    windowNamed '^提示$' >/dev/null
    shot "$2"
    xdotool key Return
}
# The track list's menu, pictured open when a name is given, then "下载全部音频".
queueAll() {
    click 200 "$(trackRow 0)" 3
    sleep 0.5
    if [ -n "${1:-}" ]; then shot "$1" 0; fi
    xdotool key Down Down Return
}

listAlbum 6233693 01-default-album-listed
queueAll 02-track-list-menu
# The 44 short tones take about a second: then their rows are gone and the files are in the folder.
shot 03-default-album-done 5
ls "$work/tool" >"$out/files-in-the-download-folder.txt"

listAlbum 1000004 04-slow-album-listed
queueAll
shot 05-slow-album-downloading 4
click 200 "$(downloadRow 0)"
xdotool click --repeat 2 1
shot 06-paused-row 3
# The failed row: track 3's file is gone, and its tries (five, five seconds apart) end after about 20
# seconds. Its reason shows in the status line and as the row's tool tip.
sleep 20
# Resting over the row brings up its tool tip.
xdotool mousemove --window "$window" 110 "$(downloadRow 2)"
xdotool mousemove --window "$window" 120 "$(downloadRow 2)"
shot 07-failed-row-with-reason 2

# Asked for 150 x 110, the window stops at its minimum size.
xdotool windowsize "$window" 150 110
shot 08-minimum-size 2
xdotool windowsize "$window" 592 621
sleep 1
# The priority selector, open with its second item highlighted.
click 543 379
xdotool key Down
shot 09-priority-selector-open 1
xdotool key Escape
click 248 379
shot 10-tasks-selector-open 1
xdotool key Escape

QT_QPA_PLATFORM=xcb ./build/tests/app_windowManagerTest >"$out/windowManagerTest.txt" 2>&1 &&
    echo "screenshots: maximise and restore under openbox: passed" ||
    echo "screenshots: maximise and restore under openbox: FAILED (see $out/windowManagerTest.txt)"
end_tool
end_display

# Keyboard only, from the start: the album box has the keyboard. Tab order: 解析, 下载加序号, the folder,
# 浏览, the track list, the three selectors, the download list, then the title bar's buttons.
tabs() { for ((i = 0; i < $1; i++)); do xdotool key Tab; done; }
keyboardList() {
    xdotool key ctrl+a
    xdotool type "$1"
    xdotool key Return
    windowNamed '^提示$' >/dev/null
    sleep 0.5
    xdotool key Return
    sleep 0.5
}
# The slow album downloading, the default album listed, the window at its first size and maximised.
keyboardPictures() {
    keyboardList 1000004
    tabs 5
    xdotool key Menu
    sleep 0.5
    xdotool key Down Down Return
    sleep 1
    tabs 8
    keyboardList 6233693
    shot "$1-first-size" 3
    tabs 11
    xdotool key space
    shot "$1-maximised" 3
}
start_display 1920x1080
start_tool
keyboardPictures 11-1920x1080
end_tool
end_display
start_display 2560x1600
start_tool QT_SCALE_FACTOR=2
keyboardPictures 12-scale-200
end_tool
end_display
echo "screenshots: written to $out"
