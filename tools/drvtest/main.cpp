#include "display_window.h"
#include "drvtest.h"

int main(int argc, char **argv) { return drvtest_main(argc, argv, &display_window); }
