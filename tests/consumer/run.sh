#!/bin/sh
# run.sh BUILD_DIR CONSUMER_DIR CXX PYTHON|none PYTHON_DIR: installs the build
# into a scratch prefix, builds the consumer against it with find_package and
# with pkg-config, runs both, and imports the Python package from the prefix.
set -eu
build=$1 consumer=$2 cxx=$3 python=$4 python_dir=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/brenik/design.hpp"

cmake -S "$consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"

if command -v pkg-config >/dev/null 2>&1; then
    pc="$(find "$prefix" -name brenik.pc)"
    flags=$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs brenik)
    # shellcheck disable=SC2086
    "$cxx" "$consumer/main.cpp" $flags -o "$work/consumer-pc"
    # A shared libbrenik is found through the loader's path, as pkg-config sets none.
    LD_LIBRARY_PATH="$(dirname "$(dirname "$pc")")" "$work/consumer-pc"
else
    echo "pkg-config not installed: the pkg-config build is skipped"
fi

if [ "$python" != none ]; then
    (cd "$work" && PYTHONPATH="$prefix/$python_dir" "$python" -c \
        'import brenik; print(brenik.__file__); print(len(brenik.remez(23, [0, 0.2, 0.3, 0.5], [1, 0])), "taps from Python")')
    case "$(cd "$work" && PYTHONPATH="$prefix/$python_dir" "$python" -c 'import brenik; print(brenik.__file__)')" in
        "$prefix"/*) ;;
        *) echo "brenik was not imported from the prefix" >&2; exit 1 ;;
    esac
fi
