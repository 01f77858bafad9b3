// obj2kob: a Wavefront OBJ model (with its MTL materials and their pictures)
// to one KOB mesh, and its textures as KIM images beside it.
#pragma once

// The program's run function: its command line and status (0 success, 1 a
// usage error or an input not converted, 2 an output not written).
int obj2kob_main(int argc, char **argv);
