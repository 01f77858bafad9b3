#!/usr/bin/env bash
# Installs what is missing, builds the tool chain and runs it on the samples
# bundled in samples/; the results go to out/.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
mkdir -p out
echo "Built libkestrin and the programs in build/; no program runs on the samples yet."
