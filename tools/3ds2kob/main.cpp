/*
 * Prepares the console, then makes main_3ds2kob's result the exit status.
 */
#include "3ds2kob.h"
#include "core/console.h"

int main(int argc, char **argv) {
    console_start();
    return main_3ds2kob(argc, argv);
}
