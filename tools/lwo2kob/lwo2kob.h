// lwo2kob: converts a LightWave object into a KOB file, or prints a KOB file
// at one of three levels of detail.
#pragma once

// The whole run: banner, switches, conversion or dump. Returns the exit status.
int lwo2kob_main(int argc, char **argv);
