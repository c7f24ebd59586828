#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then builds and runs the
# consumer project against it with CMake (setting no C++ standard: the host
# kit's target carries it) and with pkg-config (the host kit's file names
# neither solver library: a program links the ones it uses).
set -euo pipefail
build=$1 source=$2 cxx=$3 cc=$4 fc=${5:-}
[[ "$fc" == *NOTFOUND ]] && fc=""
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
libdir=$(dirname "$(find "$scratch/prefix" -name libkestrel_stiff.so | head -n 1)")

fortran=()
[ -n "$fc" ] && fortran=(-DKESTREL_CONSUMER_FORTRAN=ON -DCMAKE_Fortran_COMPILER="$fc")
cmake -S "$source" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$scratch/prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "${fortran[@]}" \
  -DCMAKE_BUILD_RPATH="$libdir" > /dev/null
cmake --build "$scratch/cmake-build" > /dev/null
"$scratch/cmake-build/consumer_c"
"$scratch/cmake-build/consumer_host"
"$scratch/cmake-build/consumer_host_c"
[ -n "$fc" ] && "$scratch/cmake-build/consumer_fortran" | tail -n 1

export PKG_CONFIG_PATH="$libdir/pkgconfig"
"$cc" "$source/consumer.c" -o "$scratch/pc_consumer_c" $(pkg-config --cflags --libs kestrel-stiff kestrel-rk) \
  -lm -Wl,-rpath,"$libdir"
"$scratch/pc_consumer_c"
"$cxx" "$source/consumer_host.cpp" -o "$scratch/pc_consumer_host" \
  $(pkg-config --cflags --libs kestrel-host kestrel-stiff kestrel-rk) \
  -Wl,-rpath,"$libdir"
"$scratch/pc_consumer_host"
"$cc" -std=c99 "$source/consumer_host_c.c" -o "$scratch/pc_consumer_host_c" \
  $(pkg-config --cflags --libs kestrel-host-c kestrel-stiff) -lm -Wl,-rpath,"$libdir"
"$scratch/pc_consumer_host_c"
if [ -n "$fc" ]; then
  "$fc" -std=f2008 -J "$scratch" "$source/../../fortran/examples/stiff_events.f90" -o "$scratch/pc_consumer_fortran" \
    $(pkg-config --cflags --libs kestrel-fortran kestrel-stiff) -Wl,-rpath,"$libdir"
  "$scratch/pc_consumer_fortran" | tail -n 1
fi
host_libs=$(pkg-config --libs kestrel-host)
if grep -q 'kestrel_stiff\|kestrel_rk' <<<"$host_libs"; then
  echo "kestrel-host puts a solver library on every consumer's link line: $host_libs"
  exit 1
fi
"$cxx" "$source/consumer_rk_only.cpp" -o "$scratch/pc_consumer_rk" \
  $(pkg-config --cflags --libs kestrel-host kestrel-rk) -Wl,--no-as-needed -Wl,-rpath,"$libdir"
"$scratch/pc_consumer_rk"
if readelf -d "$scratch/pc_consumer_rk" | grep -q 'libkestrel_stiff'; then
  echo "an explicit-only consumer needs libkestrel_stiff"
  exit 1
fi

"$scratch/prefix/bin/kestrel" problems | grep -q '^rober ' # finds its libraries beside itself
"$scratch/prefix/bin/kestrel" solve twobody | grep -q 'scd = '
echo "installed tree works with CMake and pkg-config, and its kestrel command runs"
