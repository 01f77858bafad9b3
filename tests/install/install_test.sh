#!/usr/bin/env bash
# Installs a build into a scratch prefix, checks what lands where, and builds
# and runs a small consumer of the library twice: through CMake's
# find_package(Kestrin) and through pkg-config.
#   install_test.sh BUILD_DIR CONSUMER_DIR GENERATOR CXX LIBDIR
set -euo pipefail
build=$1 consumer=$2 generator=$3 cxx=$4 libdir=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in "$libdir/libkestrin.a" include/kestrin/core/archive.h include/kestrin/image/kim.h \
         "$libdir/cmake/Kestrin/KestrinConfig.cmake" "$libdir/pkgconfig/kestrin.pc" bin/dbf bin/kim2png; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
# Every program comes with its man page.
for program in "$prefix"/bin/*; do
  name=$(basename "$program")
  [ -x "$program" ] || fail "bin/$name is not executable"
  [ -e "$prefix/share/man/man1/$name.1" ] || fail "bin/$name has no man page"
done

echo "== find_package(Kestrin) =="
cmake -S "$consumer" -B "$scratch/cmake-build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null || fail "the consumer does not configure"
cmake --build "$scratch/cmake-build" >/dev/null || fail "the consumer does not build"
mkdir "$scratch/run1"
[ "$(cd "$scratch/run1" && "$scratch/cmake-build/consumer")" = ok ] || fail "the consumer built with CMake does not run"

echo "== pkg-config kestrin =="
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# The library is static, so a plain --libs names everything a link needs.
# shellcheck disable=SC2046
"$cxx" -std=c++20 "$consumer/consumer.cxx" $(pkg-config --cflags kestrin) $(pkg-config --libs kestrin) \
  -o "$scratch/pc-consumer" || fail "the consumer does not build with pkg-config --libs"
mkdir "$scratch/run2"
[ "$(cd "$scratch/run2" && "$scratch/pc-consumer")" = ok ] || fail "the consumer built with pkg-config does not run"
echo "installed library consumed both ways"
