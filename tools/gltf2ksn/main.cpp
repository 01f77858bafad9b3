/*
 * Prepares the console before gltf2ksn_main runs and returns its result as exit status.
 */
#include "core/console.h"
#include "gltf2ksn.h"

int main(int argc, char **argv) {
    console_start();
    return gltf2ksn_main(argc, argv);
}
