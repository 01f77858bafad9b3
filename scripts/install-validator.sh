#!/usr/bin/env bash
# Installs the Khronos glTF validator that the ksn2gltf tests run over every
# file they export: the version pinned in tests/tools/ksn2gltf/validator/
# (package.json and package-lock.json), into node_modules/ there, which git
# ignores. Does nothing when that version is already in place; the tests never
# install anything themselves.
set -euo pipefail
cd "$(dirname "$0")/../tests/tools/ksn2gltf/validator"
if ! command -v npm >/dev/null; then
  echo "install-validator.sh: npm is missing (scripts/install-deps.sh installs nodejs and npm)" >&2
  exit 1
fi
if [ -f node_modules/.package-lock.json ] && cmp -s <(sed -n '/"node_modules\/gltf-validator"/,/}/p' package-lock.json) \
     <(sed -n '/"node_modules\/gltf-validator"/,/}/p' node_modules/.package-lock.json); then
  exit 0
fi
npm ci --no-audit --no-fund --silent
