#!/usr/bin/env bash
# Installs what the station needs on Debian 12 (as root, or through sudo) and configures the
# build in ./build. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

# scdoc turns docs/man/*.scd into the package's manual pages.
doc_packages=(scdoc)

# qt6-translations-l10n: Qt's own Chinese texts for the stock dialogs and message-box buttons.
# libavahi-client-dev: DNS-SD (stations announce themselves, vantego-send --find).
# libsystemd-dev: the service's readiness and watchdog messages. pkg-config finds both.
# qt6-httpserver-dev, qt6-websockets-dev: the web console; libqrencode-dev: its QR code.
packages=(build-essential cmake pkg-config qt6-base-dev libgtest-dev libavahi-client-dev
    libsystemd-dev fonts-noto-cjk qt6-translations-l10n qt6-httpserver-dev qt6-websockets-dev
    libqrencode-dev)
. tools/lib/install-missing.sh
install_missing "${packages[@]}" "${doc_packages[@]}"

extra=()
[ -n "${CI:-}" ] && extra+=(-DVT_WERROR=ON)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
