/*
 * Prepares the console, then returns the status of dbf_main.
 */
#include "dbf.h"
#include "core/console.h"

int main(int argc, char **argv) {
    console_start();
    return dbf_main(argc, argv);
}
