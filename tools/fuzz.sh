#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang-14, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz, and runs each for SECONDS (60 by default):
#   tools/fuzz.sh               every target for 60 s (what .ci/run does)
#   tools/fuzz.sh 3600          every target for an hour
#   tools/fuzz.sh 600 fuzz_session
# Each target starts from its seeds in fuzz/corpus/<target> and keeps what it learns in
# build-fuzz/corpus/<target>, so that longer runs build on earlier ones. A crash, a sanitizer
# finding, a leak, an input that takes over 30 s or a failed check of the target ends the run
# with the input saved in build-fuzz/findings/<target>/ and fails the script. Replay one with
#   build-fuzz/fuzz/<target> build-fuzz/findings/<target>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(fuzz_session fuzz_profile fuzz_print_request)

. tools/lib/install-missing.sh
install_missing clang-14 libclang-rt-14-dev

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DVT_FUZZ=ON -DVT_SANITIZE=address,undefined -DBUILD_TESTING=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j2 --target "${targets[@]}"

export ASAN_OPTIONS="halt_on_error=1:detect_stack_use_after_return=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen
# The targets write photos, logs and settings in a temporary folder; in memory, a flush to disk
# does not set the pace.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
status=0
# Absolute paths: the targets work in a temporary folder of their own.
for target in "${targets[@]}"; do
    corpus=$PWD/build-fuzz/corpus/$target
    findings=$PWD/build-fuzz/findings/$target
    mkdir -p "$corpus" "$findings"
    echo "fuzz: $target for ${seconds} s"
    if ! "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
        -dict="$PWD/fuzz/vantego.dict" -artifact_prefix="$findings/" "$corpus" "$PWD/fuzz/corpus/$target" \
        >"build-fuzz/$target.log" 2>&1; then
        status=1
        tail -n 60 "build-fuzz/$target.log" >&2
        echo "fuzz: $target found a fault; its input is in $findings/" >&2
    else
        grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)' \
            "build-fuzz/$target.log" || true
    fi
done
exit "$status"
