// The keyframer of a 3D Studio file (chunk 0xB000): the nodes that move the
// named objects and the camera, read into 9-channel tracks (position x, y, z;
// rotation; scale x, y, z) of the scene objects and the camera that the
// read's object name table (Load3dsContext) holds.
#pragma once

#include "core/byte_view.h"

struct Load3dsContext;

// Reads the data of one keyframer chunk. 1, or 0 with load3ds_error 2 when a
// track or key could not be allocated.
[[nodiscard]] int load3ds_keyframer(Load3dsContext &context, ByteView data);
