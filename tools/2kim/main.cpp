#include "2kim.h"

int main(int argc, char **argv) { return run_2kim(argc, argv); }
