/*
 * Starts the console, then hands the command line to lws2ksn_main.
 */
#include "core/console.h"
#include "lws2ksn.h"

int main(int argc, char **argv) {
    console_start();
    return lws2ksn_main(argc, argv);
}
