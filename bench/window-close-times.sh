#!/bin/sh
# How long the window takes to end once it is closed during a run: the window
# converts two copies of a large picture (its example pictures are those two
# here, and it is told not to open their folder), is asked to close (WM_DELETE_WINDOW, as a window manager asks) two
# seconds into the run, and the time from the request to the process gone is
# printed, for each picture that bench/stop-times.sh makes.
#
#   bench/window-close-times.sh BUILD_DIR PICTURES_DIR [WORK_DIR]
#
# BUILD_DIR holds ombrelle and ombrelle-convert; PICTURES_DIR holds large.png,
# large.jpg and extensions.gif (bench/stop-times.sh's WORK_DIR/in). Needs
# xvfb-run, xdotool and python3-xlib (Debian's packages). The program runs
# with private settings, desktop and temporary folders under WORK_DIR.
set -eu
build=${1:?usage: window-close-times.sh BUILD_DIR PICTURES_DIR [WORK_DIR]}
pictures=${2:?usage: window-close-times.sh BUILD_DIR PICTURES_DIR [WORK_DIR]}
work=${3:-$(mktemp -d)}
mkdir -p "$work"
cat >"$work/close.py" <<'PY'
import os, subprocess, sys, time
from Xlib import X, display, protocol

program, picture = sys.argv[1], sys.argv[2]
child = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
screen = display.Display()

def window_of(pid):
    for _ in range(200):
        found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(pid)],
                               capture_output=True, text=True).stdout.split()
        if found:
            return int(found[-1])
        time.sleep(0.05)
    raise SystemExit('the window never showed')

def click(window, name):
    # The buttons by their place in the window's layout (its twips table).
    x, y = {'samples': (400, 230), 'no': (456, 233), 'start': (268, 451)}[name]
    subprocess.run(['xdotool', 'mousemove', '--window', str(window), str(x), str(y), 'click', '1'], check=True)

window = window_of(child.pid)
time.sleep(0.5)
click(window, 'samples')
time.sleep(0.5)
click(window, 'no')  # the question whether to open the examples' folder
time.sleep(0.5)
click(window, 'start')
time.sleep(2)
target = screen.create_resource_object('window', window)
protocols = screen.intern_atom('WM_PROTOCOLS')
delete = screen.intern_atom('WM_DELETE_WINDOW')
event = protocol.event.ClientMessage(window=target, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
asked = time.monotonic()
target.send_event(event)
screen.flush()
child.wait()
print(f'{picture}: the window ended {time.monotonic() - asked:.2f} s after the close (exit status {child.returncode})')
PY

for picture in large.png large.jpg extensions.gif; do
    rm -rf "$work/program" "$work/home"
    mkdir -p "$work/program/Samples" "$work/home/Desktop" "$work/home/temp"
    cp "$build/ombrelle" "$build/ombrelle-convert" "$work/program/"
    extension=${picture##*.}
    ln -s "$pictures/$picture" "$work/program/Samples/a.$extension"
    ln -s "$pictures/$picture" "$work/program/Samples/b.$extension"
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TEMP="$work/home/temp" \
        xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 "$work/close.py" "$work/program/ombrelle" "$picture"
done
