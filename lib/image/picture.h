// Pictures of every format the tool chain reads, recognised by their bytes.
//
// The readers are tried on one stream in a fixed order: KIM, GIF, PCX, BMP,
// PNG, JPEG, TIFF, PNM, TGA. Strong signatures come first and TGA, which has
// none, last. The first reader that recognises the bytes decides: it gives
// the picture or the failure, and no later reader is tried.
#pragma once

#include <cstdint>

#include "core/module_error.h"
#include "core/mstream.h"
#include "image/kim.h"

// The picture module's error code: 0 none, 3 no reader recognised the bytes,
// 4 the reader that recognised them failed (its own module error says why).
extern int32_t picture_error;
extern ModuleError picture_errors;
inline constexpr int32_t PICTURE_ERR_FORMAT = 3;
inline constexpr int32_t PICTURE_ERR_READER = 4;
inline constexpr int32_t PICTURE_ERR_TEXT = 5;
// "[Picture] ..." for the current code.
const char *picture_error_text();

// The formats read, in the order they are tried.
inline constexpr char PICTURE_FORMATS[] = "KIM, GIF, PCX, BMP, PNG, JPEG, TIFF, PNM, TGA";

// What a read found besides the picture.
struct PictureRead {
    const char *format = nullptr;     // "GIF": the reader that recognised the bytes; null when none did
    ModuleError *failed = nullptr;    // that reader's module error when it failed (pcx_errors, ...)
    KimShortfall shortfall{};         // for a KIM file, what its planes lack (bytes 0 when whole)
};

// Reads the picture at the stream's position; the stream stays open. On
// success its position is left after the last byte the reader read, on
// failure where it was. Null on failure: with PICTURE_ERR_FORMAT when no
// reader recognised the bytes, else with PICTURE_ERR_READER and `read->failed`
// naming the reader's module error, whose code and text give the reason (a
// PCX plane count it cannot read is PCX_ERR_PLANES). The PCX reader prints its
// header trace to standard output; the others print nothing.
[[nodiscard]] KimImage *picture_read(MemStream *stream, PictureRead *read);
