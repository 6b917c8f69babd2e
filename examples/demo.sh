#!/bin/sh
# Installs what is missing, builds the tool and runs it on a scratch copy of
# the example instrument: shows the run's console output and which registers
# changed, and writes the design report of that same run.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sh scripts/install-deps
cmake --preset default >/dev/null
cmake --build --preset default --target brenik brenik-report >/dev/null

scratch="$root/build/demo"
rm -rf "$scratch"
mkdir -p "$scratch/before"
cp examples/provant.ini examples/dosdose.dat "$scratch/"
# The report reads the register file as the tool found it, before the run
# writes the new taps back, so it designs from the same measurements.
cp examples/provant.ini examples/dosdose.dat "$scratch/before/"
cd "$scratch"

echo "== brenik provant.ini 8 1 (in $scratch)"
status=0
"$root/build/default/brenik" provant.ini 8 1 || status=$?
echo "== exit code $status"

echo "== registers that changed (line, register: before -> after)"
awk 'NR == FNR { before[FNR] = $0; next }
     (before[FNR] "") != ($0 "") {
         name = FNR == 1 ? "MEM" : FNR == 2 ? "MEM1" : FNR == 3 ? "MEM2" : "M[" FNR - 3 "]"
         how = sprintf("%.12g", before[FNR]) == $0 ? "  (same value, rewritten as %.12g)" : ""
         printf "%4d, %-7s %s -> %s%s\n", FNR, name, before[FNR], $0, how
     }' "$root/examples/dosdose.dat" dosdose.dat

cd "$scratch/before"
report_status=0
"$root/build/default/brenik-report" provant.ini 8 1 -o "$scratch/brenik-report.html" \
    >report.log 2>&1 || report_status=$?
if [ "$report_status" -eq 0 ]; then
    echo "== design report of this run: $scratch/brenik-report.html"
else
    echo "== brenik-report failed with exit code $report_status; its output:"
    cat report.log
    exit 1
fi
