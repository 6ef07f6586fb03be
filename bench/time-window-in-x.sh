#!/bin/bash
# Times the real window in an X server as a user sees it, beside gm mogrify:
# the program started with a set's folder (listed as a drop lists it), a click
# on "Start Converting", and the time until the "Done." box is mapped. xev
# reports the mapping as it happens, so the stopwatch polls nothing and takes
# no core from the run.
#
#   bench/time-window-in-x.sh PROGRAM SET_FOLDER [ROUNDS]
#
# PROGRAM is the built ombrelle (build/ombrelle). Runs in its own Xvfb, with a
# private HOME, settings and TEMP in a fresh temporary folder; needs Xvfb,
# xdotool, xev and gm (packaging/bench-packages.txt).
set -euo pipefail
if [ -z "${OMBRELLE_IN_XVFB:-}" ]; then
    OMBRELLE_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
program=$(realpath "$1")
set_folder=$(realpath "$2")
rounds=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config TEMP=$work/temp
mkdir -p "$TEMP" "$HOME/Desktop" "$XDG_CONFIG_HOME/Quorvane"
out=$work/out

# The click lands on "Start Converting": the form has a fixed size, and the
# button sits at this offset from the window's corner.
readonly button_x=268 button_y=451

# Stops the timing with why, whether the program still runs, and what it said.
give_up() {
    local state="it still runs"
    kill -0 "$1" 2>/dev/null || state="it has ended"
    echo "window: $2; $state. It wrote:" >&3
    cat "$work/program.log" >&3
    exit 1
}

time_window() {
    rm -rf "$out"
    mkdir -p "$out"
    printf '[General]\nOption1=True\nOption2=False\nSlider1=75\nText1=%s/\n' "$out" \
        >"$XDG_CONFIG_HOME/Quorvane/Ombrelle.conf"
    "$program" "$set_folder" >"$work/program.log" 2>&1 &
    local pid=$! window="" i
    for i in $(seq 1 200); do
        window=$(xdotool search --name '^Ombrelle$' 2>/dev/null | head -1 || true)
        [ -n "$window" ] && break
        sleep 0.05
    done
    [ -n "$window" ] || give_up "$pid" "no window within 10 s"
    sleep 1.5 # the folder is listed once the window shows
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + button_x)) $((Y + button_y))
    coproc WATCH { stdbuf -oL xev -root -event substructure | grep --line-buffered -A1 MapNotify; }
    sleep 0.3
    local start end line mapped
    start=$(date +%s.%N)
    xdotool click 1
    # The line after "MapNotify" names the window mapped; the box is titled "Ombrelle".
    while true; do
        read -r -t 600 line <&"${WATCH[0]}" || give_up "$pid" "no \"Done.\" box within 10 minutes"
        case "$line" in *"window 0x"*)
            mapped=$(echo "$line" | sed 's/.*window \(0x[0-9a-f]*\).*/\1/')
            xdotool getwindowname $((mapped)) 2>/dev/null | grep -q '^Ombrelle$' && break ;;
        esac
    done
    end=$(date +%s.%N)
    {
        kill "$pid" || true
        wait "$pid" || true
        pkill -f "xev -root" || true
        wait || true
    } 2>/dev/null
    printf 'window  %.3f s to the "Done." box, %d JPEGs\n' "$(echo "$end - $start" | bc)" "$(ls "$out" | wc -l)"
}

time_gm() {
    rm -rf "$out"
    mkdir -p "$out"
    local start end
    start=$(date +%s.%N)
    (cd "$set_folder" && gm mogrify -output-directory "$out" -format jpg -quality 75 '*.gif[0]')
    end=$(date +%s.%N)
    printf 'gm      %.3f s, %d JPEGs\n' "$(echo "$end - $start" | bc)" "$(ls "$out" | wc -l)"
}

echo "$(basename "$set_folder"): $(ls "$set_folder"/*.gif | wc -l) GIFs"
for round in $(seq 1 "$rounds"); do
    time_window 3>&2 2>/dev/null
    time_gm
done
