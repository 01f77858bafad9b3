/*
 * Starts the console, then returns ksnview_main's status as the exit status.
 */
#include "core/console.h"
#include "ksnview.h"
#include "render/window/display_window.h"

int main(int argc, char **argv) {
    console_start();
    return ksnview_main(argc, argv, &display_window);
}
