#!/usr/bin/env bash
# Installs what is missing, builds the tool chain and runs it on the samples
# bundled in samples/ (made by the samples/make_*.py scripts). Everything it
# writes goes to out/, where the programs run, since lws2ksn and 3ds2kob write
# their meshes obj0.kob, obj1.kob ... into the current folder.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_BENCH=ON >/dev/null
cmake --build build --target lwo2kob lws2ksn 3ds2kob 2kim -- -j"$(nproc)"

rm -rf out
mkdir -p out/samples
cp samples/*.lwo samples/*.lws samples/*.3ds samples/*.tga out/samples/
cd out
bin=../build/tools

echo "== lwo2kob: convert a LightWave object, then dump the KOB file =="
"$bin"/lwo2kob/lwo2kob samples/ship.lwo ship.kob
"$bin"/lwo2kob/lwo2kob -d3 ship.kob

echo "== lws2ksn: convert a LightWave scene with its objects =="
"$bin"/lws2ksn/lws2ksn samples/scene.lws scene.ksn
echo "== scene.ksn =="
cat scene.ksn

echo "== 3ds2kob: convert a 3D Studio scene (samples/crates.3ds, made by samples/make_3ds_sample.py) =="
# 3ds2kob writes test.ksn and obj0.kob, obj1.kob ... into the current folder,
# so it runs in out/3ds, where it cannot overwrite the meshes of scene.ksn.
mkdir -p 3ds
(cd 3ds && ../"$bin"/3ds2kob/3ds2kob ../samples/crates.3ds)
echo "== 3ds/test.ksn =="
cat 3ds/test.ksn
ls -l 3ds

echo "== 2kim: convert the sample picture to a KIM file with 8-, 16- and 32-bit planes =="
"$bin"/2kim/2kim -8 samples/sunset.tga sunset.kim
"$bin"/2kim/2kim -16 sunset.kim sunset.kim
"$bin"/2kim/2kim -32 -s 24 sunset.kim sunset.kim

echo "== written to out/ =="
ls -l *.kob *.ksn *.kim
