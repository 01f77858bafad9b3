#!/usr/bin/env bash
# Installs the Debian packages the tool chain needs, only those that are missing.
set -euo pipefail
packages=(cmake ninja-build g++ clang libgtest-dev libbenchmark-dev liblzo2-dev)
# The quantizer benchmark runs the Python imaging library's octree in process.
packages+=(python3-dev python3-pil)
# giflib: the peer that the GIF decoding benchmark is measured against
packages+=(libgif-dev)
# kim2png writes PNG files; its tests read them back
packages+=(libpng-dev)
# the picture readers decode PNG, JPEG (TurboJPEG) and TIFF through the libraries
packages+=(libpng-dev libturbojpeg0-dev libjpeg62-turbo-dev libtiff-dev)
# the install test builds a consumer through pkg-config
packages+=(pkgconf)
# the man-page test renders every page with groff
packages+=(groff-base)
# drvtest: SDL2 window layer, PNG screenshots, and its real-window test (Xvfb, xdotool, xwd)
packages+=(libsdl2-dev libpng-dev xvfb xdotool x11-apps)
# assimp-utils: the peer of the lwo2kob benchmark (`assimp info -r` reads the LWO2 twin of its object)
packages+=(assimp-utils)
# 2kim --size and the importers' textures resample through stb_image_resize;
# gltf2ksn reads glTF through tinygltf (with nlohmann's JSON), obj2kob OBJ and
# MTL through tinyobjloader
packages+=(libstb-dev libtinygltf-dev nlohmann-json3-dev libtinyobjloader-dev)
# ksn2gltf's tests run the Khronos glTF validator (npm package, pinned in
# tests/tools/ksn2gltf/validator, installed by scripts/install-validator.sh)
# with Debian's Node.js and npm, unless a Node.js with its npm is there already
# (one from elsewhere brings npm itself, and conflicts with Debian's npm)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
