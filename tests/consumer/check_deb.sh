#!/usr/bin/env bash
# Builds the Debian package of the build tree and checks what it holds.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch" > "$scratch/cpack.log")
deb=$(ls "$scratch"/kestrel_*.deb)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/kestrel ./usr/include/kestrel.h ./usr/include/kestrel/host.hpp \
         ./usr/include/kestrel/host.h ./usr/lib/cmake/kestrel/kestrelConfig.cmake \
         ./usr/lib/pkgconfig/kestrel-stiff.pc ./usr/lib/pkgconfig/kestrel-host-c.pc; do
  grep -q " $f\$" <<<"$contents" || { echo "missing $f"; exit 1; }
done
grep -q 'libkestrel_stiff.so.0' <<<"$contents" && grep -q 'libkestrel_rk.so.0' <<<"$contents"
grep -q 'libkestrel_host_c.so.1' <<<"$contents"
dpkg-deb -f "$deb" Depends | grep -q 'libblas'
echo "Debian package $(basename "$deb") is complete"
