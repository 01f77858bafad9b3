#!/usr/bin/env bash
# Installs what is missing, builds the tool chain and runs it on the samples
# bundled in samples/ (made by the samples/make_*.py scripts). Everything it
# writes goes to out/, where the programs run; lws2ksn and 3ds2kob write a
# scene's meshes (obj0.kob, obj1.kob ..., or NAME0.kob ... with --mesh-prefix
# NAME) beside the scene file.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
# build/ is configured as test.sh configures it; only the programs are built here.
source scripts/build-options.sh
cmake -S . -B build -G Ninja "${KESTRIN_MAIN_OPTIONS[@]}" >/dev/null
cmake --build build --target lwo2kob lws2ksn 3ds2kob 2kim dbf kim2png drvtest ksnview obj2kob gltf2ksn ksn2gltf -- -j"$(nproc)"

rm -rf out
mkdir -p out/samples
cp samples/*.lwo samples/*.lws samples/*.3ds samples/*.tga samples/*.kim samples/*.png samples/*.jpg samples/*.obj samples/*.mtl samples/*.glb out/samples/
cd out
bin=../build/tools

echo "== lwo2kob: convert a LightWave object, then dump the KOB file =="
"$bin"/lwo2kob/lwo2kob samples/ship.lwo ship.kob
"$bin"/lwo2kob/lwo2kob -d3 ship.kob
echo "== lwo2kob: a LightWave 6 object (LWO2: layers, n-gons, a UV map; samples/lantern.lwo from samples/make_lwo2_sample.py) =="
"$bin"/lwo2kob/lwo2kob samples/lantern.lwo lantern.kob

echo "== lws2ksn: convert a LightWave scene with its objects =="
"$bin"/lws2ksn/lws2ksn samples/scene.lws scene.ksn
echo "== scene.ksn =="
cat scene.ksn

echo "== lws2ksn: a LightWave 6 scene (version 3, envelopes; samples/orbit.lws from samples/make_lws_sample.py) =="
# orbit.lws loads lantern.lwo and cube.lwo from the current folder, so it runs
# in out/orbit; its meshes land beside orbit.ksn.
mkdir -p orbit
cp samples/orbit.lws samples/lantern.lwo samples/cube.lwo orbit/
(cd orbit && ../"$bin"/lws2ksn/lws2ksn orbit.lws orbit.ksn >/dev/null)
grep -c "KEY " orbit/orbit.ksn | sed 's/^/track keys written to orbit\/orbit.ksn: /'

echo "== 3ds2kob: convert a 3D Studio scene (samples/crates.3ds, made by samples/make_3ds_sample.py) =="
# The scene goes to 3ds/crates.ksn and its meshes obj0.kob, obj1.kob ...
# beside it, where they cannot overwrite the meshes of scene.ksn.
mkdir -p 3ds
"$bin"/3ds2kob/3ds2kob samples/crates.3ds 3ds/crates.ksn
echo "== 3ds/crates.ksn =="
cat 3ds/crates.ksn
ls -l 3ds

echo "== gltf2ksn: a glTF 2.0 scene (samples/carousel.glb, made by samples/make_gltf_sample.py) =="
mkdir -p gltf
"$bin"/gltf2ksn/gltf2ksn samples/carousel.glb gltf/carousel.ksn
ls gltf

echo "== obj2kob: a Wavefront OBJ model with its MTL and texture (samples/hut.*, made by samples/make_obj_sample.py) =="
"$bin"/obj2kob/obj2kob samples/hut.obj hut.kob
"$bin"/lwo2kob/lwo2kob -d1 hut.kob

echo "== 2kim: convert the sample picture to a KIM file with 8-, 16- and 32-bit planes =="
"$bin"/2kim/2kim -8 samples/sunset.tga sunset.kim
"$bin"/2kim/2kim -16 sunset.kim sunset.kim
"$bin"/2kim/2kim -32 -s 24 sunset.kim sunset.kim
echo "== 2kim: a PNG and a JPEG picture (samples/meadow.*, made by samples/make_photos.py) to 8-bit KIM files =="
"$bin"/2kim/2kim -8 samples/meadow.png meadow-png.kim
"$bin"/2kim/2kim -8 samples/meadow.jpg meadow-jpg.kim

echo "== dbf: pack the sample objects into an archive, list it, convert an object through it =="
(cd samples && "../$bin"/dbf/dbf c ../objects.dbf ship.lwo cube.lwo)
"$bin"/dbf/dbf t objects.dbf
"$bin"/lwo2kob/lwo2kob objects/ship.lwo ship-from-archive.kob >/dev/null
cmp ship.kob ship-from-archive.kob && echo "objects/ship.lwo, read from objects.dbf, converts to the same ship.kob"

echo "== kim2png: the planes of samples/swatch.kim and the 8-bit plane 2kim made, as PNG files =="
"$bin"/kim2png/kim2png samples/swatch.kim swatch.png
"$bin"/kim2png/kim2png samples/swatch.kim swatch-8.png 8
"$bin"/kim2png/kim2png samples/swatch.kim swatch-16.png 16
"$bin"/kim2png/kim2png samples/swatch.kim swatch-depth.png z
"$bin"/kim2png/kim2png sunset.kim sunset-8.png 8
"$bin"/kim2png/kim2png meadow-jpg.kim meadow-jpg-8.png 8

echo "== drvtest: 60 frames of the spinning cube, headless, saved as drvtest.png =="
"$bin"/drvtest/drvtest --headless --frames 60 --png drvtest.png

echo "== ksnview: the converted LightWave scene, played headless into scene.gif =="
# The scene's objects name the textures crate.kim and hull.kim, looked up
# beside scene.ksn: they are made from the sample pictures.
"$bin"/2kim/2kim -8 samples/sunset.tga crate.kim >/dev/null
cp samples/swatch.kim hull.kim
"$bin"/ksnview/ksnview --headless --gif scene.gif scene.ksn
echo "== ksnview: the version 3 scene and the 3D Studio scene, played headless into orbit.gif and crates.gif =="
# orbit.ksn names the textures glass.kim and crate.kim: made at the engine's
# texture size (256 x 256) from the sample pictures.
"$bin"/2kim/2kim --size 256x256 -8 samples/meadow.jpg orbit/glass.kim >/dev/null
"$bin"/2kim/2kim --size 256x256 -8 samples/sunset.tga orbit/crate.kim >/dev/null
"$bin"/ksnview/ksnview --headless --gif orbit.gif orbit/orbit.ksn
# The 3D Studio scene has no light: ksnview lights it from the camera.
"$bin"/ksnview/ksnview --headless --gif crates.gif 3ds/crates.ksn
echo "== ksnview: the converted glTF scene, played headless into gltf.gif =="
"$bin"/ksnview/ksnview --headless --gif gltf.gif gltf/carousel.ksn

echo "== ksn2gltf: the converted LightWave scene, with its textures, as glTF 2.0 in scene.glb =="
# Open it in a web viewer or in Blender (File > Import > glTF 2.0).
"$bin"/ksn2gltf/ksn2gltf scene.ksn scene.glb

echo "== written to out/ =="
ls -l *.kob *.ksn *.kim *.dbf *.png *.gif *.glb
