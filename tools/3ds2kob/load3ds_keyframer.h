// The keyframer of a 3D Studio file (chunk 0xB000): the nodes that move the
// named objects and the camera, read into 9-channel tracks (position x, y, z;
// rotation; scale x, y, z) of the scene objects and the camera that the
// object name table (load3ds_names) holds.
#pragma once

#include "core/byte_view.h"

// Reads the data of one keyframer chunk. 1, or 0 with load3ds_error 2 when a
// track or key could not be allocated.
[[nodiscard]] int load3ds_keyframer(ByteView data);
