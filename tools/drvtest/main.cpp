/*
 * Prepares the console, then runs drvtest_main with the window layer.
 */
#include "core/console.h"
#include "drvtest.h"
#include "render/window/display_window.h"

int main(int argc, char **argv) {
    console_start();
    return drvtest_main(argc, argv, &display_window);
}
