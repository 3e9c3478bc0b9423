# Sourced by scripts that need an X display of their own.
#   start_virtual_display LOG WIDTHxHEIGHT   starts Xvfb, exports DISPLAY, sets xvfb_pid; fails when none comes up
# The number is chosen here, not by Xvfb: Xvfb only avoids the lock files of this /tmp, while clients reach a
# server through its abstract socket first, which a server of another mount namespace on this machine (another
# container's /tmp) may hold, with an access control that refuses us. So a number whose abstract socket is
# taken is skipped, and the display counts as up only once it answers while our Xvfb still runs.
start_virtual_display() {
    local log=$1 size=$2 number deadline
    for ((number = 90; number < 190; number++)); do
        [ ! -e "/tmp/.X$number-lock" ] || continue
        ! grep -q "@/tmp/.X11-unix/X$number\$" /proc/net/unix || continue
        Xvfb ":$number" -screen 0 "${size}x24" -nolisten tcp >"$log" 2>&1 &
        xvfb_pid=$!
        deadline=$((SECONDS + 60))
        while kill -0 "$xvfb_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
            if xdpyinfo -display ":$number" >/dev/null 2>&1; then
                export DISPLAY=":$number"
                return 0
            fi
            sleep 0.2
        done
        echo "virtual display :$number did not come up: $(cat "$log")" >&2
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    done
    return 1
}
