#!/usr/bin/env bash
# Builds the Debian packages of the build tree and checks what they hold:
# the runtime libraries, the development files and the command, each with its
# copyright file and changelog; then unpacks the command with the runtime
# libraries alone and runs it. With --lintian, also runs lintian on them and
# fails on any error it reports.
set -euo pipefail
build=$1
lint=${2:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch" > "$scratch/cpack.log")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
fail() { echo "$*"; exit 1; }

holds() { # package file...
  local deb=$scratch/$1_${version}_$arch.deb
  shift
  local contents
  contents=$(dpkg-deb -c "$deb")
  for f in "$@"; do
    grep -q " \./$f\( ->.*\)\?\$" <<<"$contents" || fail "$(basename "$deb") lacks $f"
  done
}
field() { dpkg-deb -f "$scratch/$1_${version}_$arch.deb" "$2"; }

lib=usr/lib/$multiarch
holds libkestrel-stiff0 $lib/libkestrel_stiff.so.0 $lib/libkestrel_stiff.so.$version
holds libkestrel-rk0 $lib/libkestrel_rk.so.0 $lib/libkestrel_rk.so.$version
# The C interface's SONAME counts its own ABI, the rest of its version is the project's.
holds libkestrel-host-c1 $lib/libkestrel_host_c.so.1 $lib/libkestrel_host_c.so.1.${version#*.}
holds libkestrel-dev usr/include/kestrel.h usr/include/kestrel/host.hpp usr/include/kestrel/problems.hpp \
  usr/include/kestrel/host.h \
  $lib/libkestrel_stiff.so $lib/libkestrel_rk.so $lib/libkestrel_host_c.so $lib/libkestrel_host.a \
  $lib/libkestrel_problems.a $lib/cmake/kestrel/kestrelConfig.cmake $lib/pkgconfig/kestrel-stiff.pc \
  $lib/pkgconfig/kestrel-host.pc $lib/pkgconfig/kestrel-host-c.pc
# The Fortran module, when this build has a Fortran compiler.
if grep -q '^CMAKE_Fortran_COMPILER:' "$build/CMakeCache.txt" && [ -e "$build/fortran/modules/kestrel.mod" ]; then
  holds libkestrel-dev usr/include/kestrel/fortran/kestrel.mod usr/include/kestrel/fortran/kestrel.f90 \
    $lib/libkestrel_fortran.a $lib/pkgconfig/kestrel-fortran.pc
fi
holds kestrel usr/bin/kestrel usr/share/man/man1/kestrel.1.gz usr/share/bash-completion/completions/kestrel
for p in libkestrel-stiff0 libkestrel-rk0 libkestrel-host-c1 libkestrel-dev kestrel; do
  holds $p usr/share/doc/$p/copyright usr/share/doc/$p/changelog.gz
  [ "$(field $p Maintainer)" = "Kestrel developers <kestrel@example.org>" ] || fail "$p: maintainer"
  [ -n "$(field $p Description | sed 1d)" ] || fail "$p: no long description"
done
# Every package's files belong to it alone.
for p in libkestrel-stiff0 libkestrel-rk0 libkestrel-host-c1 libkestrel-dev; do
  dpkg-deb -c "$scratch/${p}_${version}_$arch.deb" | grep -q 'usr/bin/' && fail "$p holds a program"
done
dpkg-deb -c "$scratch/kestrel_${version}_$arch.deb" | grep -q "$lib/" && fail "kestrel holds a library"

# Runtime libraries: shlibs, the ldconfig trigger, their dependencies found.
mkdir "$scratch/control"
for p in libkestrel-stiff0 libkestrel-rk0 libkestrel-host-c1; do
  dpkg-deb -e "$scratch/${p}_${version}_$arch.deb" "$scratch/control/$p"
  grep -q "^libkestrel_[a-z_]* ${p: -1} $p (>= $version)\$" "$scratch/control/$p/shlibs" || fail "$p: shlibs"
  grep -qx 'activate-noawait ldconfig' "$scratch/control/$p/triggers" || fail "$p: ldconfig trigger"
done
field libkestrel-stiff0 Depends | grep -q 'libblas' || fail "libkestrel-stiff0 does not depend on a BLAS"
field libkestrel-stiff0 Depends | grep -q 'liblapack' || fail "libkestrel-stiff0 does not depend on LAPACK"
field libkestrel-dev Depends |
  grep -q "libkestrel-stiff0 (= $version), libkestrel-rk0 (= $version), libkestrel-host-c1 (= $version)" ||
  fail "libkestrel-dev: depends"
field libkestrel-host-c1 Depends | grep -q "libkestrel-stiff0 (= $version), libkestrel-rk0 (= $version)" ||
  fail "libkestrel-host-c1 does not depend on the step libraries it loads"
depends=$(field kestrel Depends)
for d in "libkestrel-stiff0 (= $version)" "libkestrel-rk0 (= $version)" plplot-driver-cairo libplplot \
  libmuparser; do
  grep -qF "$d" <<<"$depends" || fail "kestrel does not depend on $d: $depends"
done
# The changelog's latest entry is this version.
dpkg-deb --fsys-tarfile "$scratch/kestrel_${version}_$arch.deb" |
  tar -xO ./usr/share/doc/kestrel/changelog.gz | gzip -dc | head -n 1 | grep -qF "kestrel ($version)" ||
  fail "the changelog does not start at $version"

# The command with the runtime libraries only (no development package): its
# binaries stripped, and it runs.
root=$scratch/root
for p in libkestrel-stiff0 libkestrel-rk0 kestrel; do dpkg-deb -x "$scratch/${p}_${version}_$arch.deb" "$root"; done
for f in "$root/usr/bin/kestrel" "$root/$lib/libkestrel_stiff.so.$version" "$root/$lib/libkestrel_rk.so.$version"; do
  file -L "$f" | grep -q ', stripped' || fail "$f is not stripped"
done
"$root/usr/bin/kestrel" --version | grep -q "libkestrel_stiff .* $version .*libkestrel_stiff.so.$version" ||
  fail "kestrel --version: $("$root/usr/bin/kestrel" --version)"
OPENBLAS_NUM_THREADS=1 "$root/usr/bin/kestrel" solve twobody | grep -q 'scd = ' || fail "kestrel does not run"
model=$(sed -n 's/^kestrel_SOURCE_DIR:STATIC=//p' "$build/CMakeCache.txt")/examples/models/predator_prey.toml
OPENBLAS_NUM_THREADS=1 "$root/usr/bin/kestrel" solve "$model" --param capacity=2 | grep -q '^set  *capacity = 2$' ||
  fail "kestrel does not solve a model file"

if [ "$lint" = --lintian ]; then
  lintian --fail-on error --tag-display-limit 0 "$scratch"/*.deb
fi
echo "Debian packages of kestrel $version are complete: $(cd "$scratch" && ls ./*.deb | tr '\n' ' ')"
