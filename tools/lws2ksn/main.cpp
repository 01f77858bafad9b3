#include "lws2ksn.h"

int main(int argc, char **argv) { return lws2ksn_main(argc, argv); }
