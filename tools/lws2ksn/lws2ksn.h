// The lws2ksn program: a LightWave scene into a KSN scene file, plus one KOB
// file per mesh object (obj0.kob, obj1.kob, ...) in the current directory.
#pragma once

// Runs the program on its command line and returns the exit status.
int lws2ksn_main(int argc, char **argv);
