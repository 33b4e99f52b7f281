# Sourced by a benchmark's run.sh: built.sh TOOL... -- TARGET... checks that the tools are there and
# builds the targets in $build (BUILD_DIR, default build/), configuring it first if need be.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
while [[ $# -gt 0 && "$1" != "--" ]]; do
    command -v "$1" >/dev/null || { echo "run.sh: $1 is needed" >&2; exit 1; }
    shift
done
shift
[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" ${1:+--target "$@"} >/dev/null
