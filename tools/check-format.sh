#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what .clang-format makes of it. Pinned to
# Debian 12's clang-format 14: other versions break some lines differently.
#   tools/check-format.sh          check (what .ci/run does)
#   tools/check-format.sh --fix    rewrite the files in place
set -euo pipefail
cd "$(dirname "$0")/.."

. tools/lib/install-missing.sh
install_missing clang-format-14

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
    clang-format-14 -i "${files[@]}"
    exit 0
fi
if ! clang-format-14 --dry-run -Werror "${files[@]}"; then
    echo "check-format: the files above differ from .clang-format; tools/check-format.sh --fix" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files as .clang-format makes them"
