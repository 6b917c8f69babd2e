#!/bin/sh
# Builds the tool and runs it on a scratch copy of the example instrument:
# shows the run's console output, which registers changed, and the report.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default --target brenik >/dev/null
if grep -q 'brenik-report' CMakeLists.txt; then
    cmake --build --preset default --target brenik-report >/dev/null
fi

scratch="$root/build/demo"
rm -rf "$scratch"
mkdir -p "$scratch"
cp examples/provant.ini examples/dosdose.dat "$scratch/"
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

if [ -x "$root/build/default/brenik-report" ]; then
    "$root/build/default/brenik-report" provant.ini 8 1 -o "$scratch/brenik-report.html" >/dev/null 2>&1 || true
    echo "== design report: $scratch/brenik-report.html"
fi
