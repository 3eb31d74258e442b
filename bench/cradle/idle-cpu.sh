#!/usr/bin/env bash
# Idle cost of the cradle I/O thread: a process opens a simulated cradle with a docked
# transponder and runs the thread for N seconds (default 60); its CPU time is printed as a
# share of one core, for the wake-on-work loop and, in the same run, the 1 ms sleep loop.
# Then, when umockdev is installed, the program's threads on the libftdi1 back end against an
# emulated FT232R, and on the virtual bus beside it (cradle_usb_idle, N seconds each).
#
#   bench/cradle/idle-cpu.sh [seconds] [build folder, default build/release]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=${1:-60}
build=${2:-$top/build/release}
sim=$build/tools/cradle-sim/kite-cradle-sim
idle=$build/bench/cradle/cradle_idle
[[ -x $sim && -x $idle ]] || { echo "build the release preset first (cmake --build --preset release)" >&2; exit 2; }

bus=$(mktemp -d /tmp/kite-idle-bus-XXXXXX)
fifo=$bus.in
mkfifo "$fifo"
"$sim" --bus "$bus" --transponder 1:number=1234567 < "$fifo" > /dev/null &
sim_pid=$!
exec 3> "$fifo" # keeps the simulator's input open
trap 'echo quit >&3; exec 3>&-; wait $sim_pid; rm -rf "$bus" "$fifo"' EXIT
for _ in $(seq 50); do [[ -S $bus/01-cradle ]] && break; sleep 0.1; done

echo "cradle I/O thread, ${seconds} s with one cradle and a docked transponder:"
"$idle" --bus "$bus" --seconds "$seconds"
"$idle" --bus "$bus" --seconds "$seconds" --sleep-loop

usb_idle=$build/bench/cradle/cradle_usb_idle
if [[ -x $usb_idle ]] && command -v umockdev-wrapper > /dev/null; then
    echo
    umockdev-wrapper "$usb_idle" --bus "$bus" --seconds "$seconds"
else
    echo "cradle_usb_idle skipped: it needs umockdev (scripts/deps/cradle.txt)"
fi
