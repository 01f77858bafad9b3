/*
 * Prepares the console, then returns ksn2gltf_main's status as the program's own.
 */
#include "core/console.h"
#include "ksn2gltf.h"

int main(int argc, char **argv) {
    console_start();
    return ksn2gltf_main(argc, argv);
}
