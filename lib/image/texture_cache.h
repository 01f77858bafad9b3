// One KimImage per texture name for the whole run; users never free them.
#pragma once

#include "image/kim.h"

[[nodiscard]] KimImage *texture_get(const char *name);
void texture_flush();
void texture_dump();
