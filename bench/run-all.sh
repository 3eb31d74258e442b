#!/usr/bin/env bash
# Every benchmark with its peers, one after the other in one run, for a table of figures from
# the same code on the same (quiet) machine. Build the release preset first.
#
#   bench/run-all.sh [build folder, default build/release] > figures.txt
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$top/build/release}
[[ -x $build/bench/xml/xml_bench ]] || { echo "build the release preset first" >&2; exit 2; }
repeat=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true)

section() { printf '\n## %s (%s, load %s)\n' "$1" "$(date -u +%H:%M:%S)" "$(cut -d' ' -f1-3 /proc/loadavg)"; }

section "XML document and Base64 against pugixml, tinyxml2, expat and OpenSSL"
"$build/bench/xml/xml_bench" "${repeat[@]}"
section "Record parser against memchr, CRC"
"$build/bench/cradle/cradle_bench" "${repeat[@]}"
section "Messages between threads against a bare mutex and condition variable deque"
"$build/bench/messaging/messaging_bench" "${repeat[@]}"
section "Pictures against Qt's raster painter"
"$build/bench/ui/ui_picture_bench" "${repeat[@]}"
section "Program against the Qt floor: first paint, memory, idle"
"$top/bench/program/measure.py" --build "$build"
section "Latency from a status record to the window showing it"
"$top/bench/program/latency.py" --build "$build"
section "Idle cradle: virtual bus and the libftdi1 back end on the emulated chip"
"$top/bench/cradle/idle-cpu.sh" 60 "$build"
