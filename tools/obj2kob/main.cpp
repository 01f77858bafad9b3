/*
 * Starts the console, then hands the command line to obj2kob_main.
 */
#include "core/console.h"
#include "obj2kob.h"

int main(int argc, char **argv) {
    console_start();
    return obj2kob_main(argc, argv);
}
