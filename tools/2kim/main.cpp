/*
 * Calls console_start before main_2kim prints anything, then exits with main_2kim's status.
 */
#include "2kim.h"
#include "core/console.h"

int main(int argc, char **argv) {
    console_start();
    return main_2kim(argc, argv);
}
