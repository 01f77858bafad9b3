#include "lwo2kob.h"

int main(int argc, char **argv) { return lwo2kob_main(argc, argv); }
