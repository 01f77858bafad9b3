#include "core/console.h"
#include "render/window/display_window.h"
#include "drvtest.h"

int main(int argc, char **argv) {
    console_start();
    return drvtest_main(argc, argv, &display_window);
}
