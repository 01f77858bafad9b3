// The gltf2ksn program: a glTF 2.0 scene (.gltf or .glb) into a KSN scene,
// with one KOB per mesh (<stem>_m<N>.kob) and one KIM per base-colour picture
// (<stem>_t<N>.kim) beside it.
#pragma once

// Runs the program on its command line and returns the exit status.
int gltf2ksn_main(int argc, char **argv);
