#!/usr/bin/env bash
# Builds the Debian package in build-deb: the programs with Debian's hardening flags
# (dpkg-buildflags: fortify, stack protector, PIE, bind-now), without the tests and benches.
# Run after tools/bootstrap.sh, which installs what the build needs. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "${launcher[@]}" >/dev/null
cmake --build build-deb -j2 >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-deb/CMakeCache.txt)
deb=build-deb/vantego-transmission_${version}_$(dpkg --print-architecture).deb
rm -f "$deb"
(cd build-deb && cpack -G DEB >/dev/null)
[ -f "$deb" ] || { echo "build-package: cpack made no $deb" >&2; exit 1; }
echo "$deb"
