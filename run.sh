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
echo "== dbf: pack the sample objects into an archive, list it, convert an object through it =="
cmake --build ../build --target dbf kim2png -- -j"$(nproc)" >/dev/null
(cd samples && "../$bin"/dbf/dbf c ../objects.dbf ship.lwo cube.lwo)
"$bin"/dbf/dbf t objects.dbf
"$bin"/lwo2kob/lwo2kob objects/ship.lwo ship-from-archive.kob >/dev/null
cmp ship.kob ship-from-archive.kob && echo "objects/ship.lwo, read from objects.dbf, converts to the same ship.kob"

echo "== kim2png: the planes of the sample image samples/swatch.kim as PNG files =="
cp ../samples/swatch.kim samples/
"$bin"/kim2png/kim2png samples/swatch.kim swatch.png
"$bin"/kim2png/kim2png samples/swatch.kim swatch-8.png 8
"$bin"/kim2png/kim2png samples/swatch.kim swatch-16.png 16
"$bin"/kim2png/kim2png samples/swatch.kim swatch-depth.png z
echo "== written to out/ =="
ls -l *.kob *.ksn
