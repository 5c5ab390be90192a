#!/usr/bin/env bash
# Builds the station and runs the whole test suite under sanitizers, each in a build folder of
# its own next to ./build:
#   tools/sanitize.sh address   AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan
#   tools/sanitize.sh thread    ThreadSanitizer, in build-tsan
# Further arguments go to ctest (for example -R OperationLog). The first finding ends the test
# that made it, and the script fails. Suppressions sit in tools/sanitizers/: leaks and races
# inside system libraries only, never the station's own code.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-}
case "$kind" in
address) dir=build-asan sanitize=address,undefined ;;
thread) dir=build-tsan sanitize=thread ;;
*)
    echo "usage: tools/sanitize.sh address|thread [ctest arguments...]" >&2
    exit 2
    ;;
esac
shift

supp=$PWD/tools/sanitizers
# Also in force while building: test discovery runs the test programs.
export ASAN_OPTIONS="halt_on_error=1:detect_stack_use_after_return=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# die_after_fork=0: the tests over emulated links fork into network namespaces of their own,
# where the child runs a station with threads and never returns into the test.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$supp/tsan.supp:print_suppressions=0"

extra=()
[ -n "${CI:-}" ] && extra+=(-DVT_WERROR=ON)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_SANITIZE="$sanitize" "${extra[@]}" >/dev/null
cmake --build "$dir" -j2
ctest --test-dir "$dir" --output-on-failure -j2 "$@"
