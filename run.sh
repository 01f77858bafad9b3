#!/usr/bin/env bash
# Installs what is missing, builds the tool chain and runs it on the samples
# bundled in samples/ (made by samples/make_samples.py). Everything it writes
# goes to out/, where the programs run, since lws2ksn writes its meshes
# obj0.kob, obj1.kob ... into the current folder.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_BENCH=ON >/dev/null
cmake --build build --target lwo2kob lws2ksn -- -j"$(nproc)"

rm -rf out
mkdir -p out/samples
cp samples/*.lwo samples/*.lws out/samples/
cd out
bin=../build/tools

echo "== lwo2kob: convert a LightWave object, then dump the KOB file =="
"$bin"/lwo2kob/lwo2kob samples/ship.lwo ship.kob
"$bin"/lwo2kob/lwo2kob -d3 ship.kob

echo "== lws2ksn: convert a LightWave scene with its objects =="
"$bin"/lws2ksn/lws2ksn samples/scene.lws scene.ksn
echo "== scene.ksn =="
cat scene.ksn
echo "== drvtest: 60 frames of the spinning cube, headless, saved as drvtest.png =="
cmake --build ../build --target drvtest -- -j"$(nproc)"
"$bin"/drvtest/drvtest --headless --frames 60 --png drvtest.png
ls -l drvtest.png
echo "== written to out/ =="
ls -l *.kob *.ksn
