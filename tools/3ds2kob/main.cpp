#include "3ds2kob.h"

int main(int argc, char **argv) { return main_3ds2kob(argc, argv); }
