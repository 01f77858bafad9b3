/*
 * Runs console_start before lwo2kob_main, whose status becomes the exit status.
 */
#include "core/console.h"
#include "lwo2kob.h"

int main(int argc, char **argv) {
    console_start();
    return lwo2kob_main(argc, argv);
}
