// A scene as readable text, and the KSN module's error texts.
#pragma once

#include "scene/scene.h"

void ksn_dump(const Scene *scene);
const char *ksn_error_text();
