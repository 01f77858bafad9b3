/*
 * Resizes a picture by flattening its deepest colour plane to packed 8-bit red, green, blue and
 * passing that to stb_image_resize, which is compiled into this file. A request for the same size
 * bypasses the filter and writes the flattened pixels straight into the result. Textures go
 * through the same path at a fixed square size, then gain an indexed and a 16-bit plane. A failure
 * at any stage releases the partly built image and gives null.
 */
#include "image/resample.h"


#include "core/memory.h"
#include "image/pixel_convert.h"

// The resampler's functions stay private to this file.
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
// Both macros must be defined before the stb header is included, so that its working memory comes
// from memory_alloc and goes back through memory_free. The context is evaluated only to keep it
// from counting as unused.
#define STBIR_MALLOC(size, context) ((void)(context), memory_alloc(size))
#define STBIR_FREE(block, context) ((void)(context), memory_free(block))
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#endif
#include <stb/stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// The deepest colour plane of `image` as 8-bit red, green, blue into `rgb`
// (width * height * 3 bytes); 0 when it has none.
int rgb_of(const KimImage &image, uint8_t *rgb) {
    const int64_t n = static_cast<int64_t>(image.width) * image.height;
    uint32_t plane = 0;
    // A plane counts only when its flag is set and its pointer is present; otherwise the next
    // shallower one is tried. The 8-bit plane needs its palette too.
    if ((image.flags & KIM_32BIT) && image.pixels32 != nullptr)
        plane = KIM_32BIT;
    else if ((image.flags & KIM_24BIT) && image.pixels24 != nullptr)
        plane = KIM_24BIT;
    else if ((image.flags & KIM_16BIT) && image.pixels16 != nullptr)
        plane = KIM_16BIT;
    else if ((image.flags & KIM_8BIT) && image.indices != nullptr && image.palette != nullptr)
        plane = KIM_8BIT;
    else
        return 0;
    kim_plane_rgb(image, plane, 0, n, rgb);
    return 1;
}

}  // namespace

KimImage *kim_resample(const KimImage *image, int32_t width, int32_t height) {
    if (image == nullptr || image->width < 1 || image->height < 1 || width < 1 || height < 1)
        return module_fail_null(kim_errors, KIM_ERR_SIZE);
    KimImage *result = kim_alloc(width, height, KIM_24BIT);  // refuses more than KIM_MAX_PIXELS
    if (result == nullptr) return nullptr;
    if (image->width == width && image->height == height) {
        if (!rgb_of(*image, result->pixels24)) {
            kim_free(result);
            // A picture without a usable colour plane reports the same code as a bad size.
            return module_fail_null(kim_errors, KIM_ERR_SIZE);
        }
        return result;
    }
    const std::size_t source_bytes = static_cast<std::size_t>(image->width) * image->height * 3;
    // The guard releases this buffer on every return below, while result is a plain pointer and
    // needs kim_free on each failure path.
    MemoryGuard<uint8_t> source(memory_new_array<uint8_t>(static_cast<int64_t>(source_bytes)));
    if (source == nullptr) {
        kim_free(result);
        return module_fail_null(kim_errors, KIM_ERR_MEMORY);
    }
    if (!rgb_of(*image, source.get())) {
        kim_free(result);
        return module_fail_null(kim_errors, KIM_ERR_SIZE);
    }
    // The zero strides mean tightly packed rows, matching what rgb_of writes. There are 3 channels
    // and no alpha to weight by.
    if (!stbir_resize_uint8_srgb(source.get(), image->width, image->height, 0, result->pixels24, width, height, 0, 3,
                                 STBIR_ALPHA_CHANNEL_NONE, 0)) {
        kim_free(result);
        return module_fail_null(kim_errors, KIM_ERR_MEMORY);
    }
    return result;
}

KimImage *kim_make_texture(const KimImage *picture) {
    KimImage *texture = kim_resample(picture, KIM_TEXTURE_SIDE, KIM_TEXTURE_SIDE);
    // The palette first: it is quantized from the 24-bit plane only while no
    // 16-bit plane is there.
    if (texture != nullptr && (kim_make_8(texture) != 1 || kim_make_16(texture) != 1)) {
        // A texture lacking either extra plane is dropped whole, so callers get all three planes
        // or null.
        kim_free(texture);
        return nullptr;
    }
    return texture;
}
