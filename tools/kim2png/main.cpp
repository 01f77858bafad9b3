/*
 * Calls console_start first, then returns kim2png_main's status to the system.
 */
#include "kim2png.h"
#include "core/console.h"

int main(int argc, char **argv) {
    console_start();
    return kim2png_main(argc, argv);
}
