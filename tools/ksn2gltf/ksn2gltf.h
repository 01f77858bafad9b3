// The ksn2gltf program: a KSN scene with its objects and textures, or one KOB
// mesh, as glTF 2.0: a .glb with everything inside, or a .gltf with one .bin
// and its PNG pictures beside it.
#pragma once

// Runs the program on its command line and returns the exit status.
int ksn2gltf_main(int argc, char **argv);
