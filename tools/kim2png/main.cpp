#include "kim2png.h"

int main(int argc, char **argv) { return kim2png_main(argc, argv); }
