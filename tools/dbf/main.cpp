#include "dbf.h"

int main(int argc, char **argv) { return dbf_main(argc, argv); }
