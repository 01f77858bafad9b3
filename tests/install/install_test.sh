#!/usr/bin/env bash
# Installs a build into a scratch prefix, checks what lands where, and builds
# and runs small consumers of the libraries twice: through CMake's
# find_package(Kestrin) and through pkg-config. The consumer of libkestrin
# alone must link without libpng, libtiff and TurboJPEG; the one of the
# picture codecs writes and reads a PNG file.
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
for f in "$libdir/libkestrin.a" "$libdir/libkestrin_pictures.a" include/kestrin/core/archive.h \
         include/kestrin/image/kim.h include/kestrin/image/picture.h "$libdir/cmake/Kestrin/KestrinConfig.cmake" \
         "$libdir/pkgconfig/kestrin.pc" "$libdir/pkgconfig/kestrin-pictures.pc" bin/dbf bin/kim2png; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
# Only the public headers: no module's internals, nothing of the window layer
# that only the programs link.
for f in include/kestrin/lightwave/lwo_internal.h include/kestrin/render/window; do
  [ ! -e "$prefix/$f" ] || fail "$f was installed"
done

# A program that links libkestrin alone needs none of the picture libraries.
codec_free() {
  if readelf -d "$1" | grep -E 'NEEDED.*(libpng|libtiff|libturbojpeg|libjpeg)'; then
    fail "$2 needs a picture library"
  fi
}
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
[ "$(cd "$scratch/run1" && "$scratch/cmake-build/pictures_consumer")" = ok ] ||
  fail "the picture consumer built with CMake does not run"
codec_free "$scratch/cmake-build/consumer" "the consumer built with CMake"

echo "== pkg-config kestrin =="
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# The library is static, so a plain --libs names everything a link needs.
# shellcheck disable=SC2046
"$cxx" -std=c++20 "$consumer/consumer.cxx" $(pkg-config --cflags kestrin) $(pkg-config --libs kestrin) \
  -o "$scratch/pc-consumer" || fail "the consumer does not build with pkg-config --libs"
mkdir "$scratch/run2"
[ "$(cd "$scratch/run2" && "$scratch/pc-consumer")" = ok ] || fail "the consumer built with pkg-config does not run"
codec_free "$scratch/pc-consumer" "the consumer built with pkg-config"
if pkg-config --libs --static kestrin | grep -E -- '-l(png|tiff|turbojpeg)'; then
  fail "pkg-config --libs kestrin names a picture library"
fi

echo "== pkg-config kestrin-pictures =="
# shellcheck disable=SC2046
"$cxx" -std=c++20 "$consumer/pictures_consumer.cxx" $(pkg-config --cflags kestrin-pictures) \
  $(pkg-config --libs kestrin-pictures) -o "$scratch/pc-pictures-consumer" ||
  fail "the picture consumer does not build with pkg-config --libs"
[ "$(cd "$scratch/run2" && "$scratch/pc-pictures-consumer")" = ok ] ||
  fail "the picture consumer built with pkg-config does not run"
echo "installed library consumed both ways"
