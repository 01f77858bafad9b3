// 3ds2kob: converts a 3D Studio file into the KSN scene "test.ksn" and one KOB
// file per mesh (obj0.kob, obj1.kob, ...), all in the current directory, and
// prints the scene it read.
#pragma once

// The whole run: banner, switches, conversion. Returns the exit status.
int main_3ds2kob(int argc, char **argv);
