// The LightWave scene readers' shared rules and their entry points.
#include "lws_scene.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "core/mstream.h"
#include "lightwave/lwo.h"
#include "lws.h"
#include "lws_versioned.h"

int32_t lws_error = 0;
ModuleError lws_errors = {.tag = "[LWS]", .code = &lws_error, .text_code = LWS_ERR_TEXT};

const char *lws_error_text() { return module_error_text(lws_errors); }

namespace {

// The low 8 bits of a value cut toward zero, without the undefined conversion
// of a float outside the range of int.
uint8_t low_byte(double value) {
    if (!std::isfinite(value)) return 0;
    double m = std::fmod(std::trunc(value), 256.0);
    if (m < 0) m += 256.0;
    return static_cast<uint8_t>(m);
}

// The version of a scene that starts "LWSC" and a whole number, and where its
// text goes on; 0 for anything else (the version 1 reader then judges it).
int header_version(const char *text, const char **rest) {
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (std::strncmp(p, "LWSC", 4) != 0 || !std::isspace(static_cast<unsigned char>(p[4]))) return 0;
    p += 4;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    int version = 0;
    const char *digits = p;
    while (std::isdigit(static_cast<unsigned char>(*p)) && p - digits < 4) version = version * 10 + (*p++ - '0');
    if (p == digits || (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)))) return 0;
    *rest = p;
    return version;
}

// The reader core over the scene's bytes: they are copied into a block one
// byte longer, whose last byte 0 ends the text.
Scene *read_view(ByteView &in, int mode) {
    const std::size_t size = in.left();
    MemoryGuard<char> text(memory_new_array<char>(static_cast<int64_t>(size) + 1));
    if (text == nullptr) return module_fail_null(lws_errors, LWS_ERR_MEMORY);
    if (!in.bytes(text.get(), size)) return module_fail_null(lws_errors, LWS_ERR_OPEN);
    return lws_parse_text(text.get(), mode);
}

}  // namespace

Scene *lws_parse_text(const char *text, int mode) {
    lws_parse_failure_clear();
    const char *rest = nullptr;
    const int version = header_version(text, &rest);
    if (version >= 2 && version <= LWS_NEWEST_VERSION) return lws_parse_versioned(rest, version);
    return lws_parse_v1(text, mode);
}

Scene *lws_load(const char *path, int mode) {
    MemStream *stream = mstream_open(path, "rb");
    if (stream == nullptr) return module_fail_null(lws_errors, LWS_ERR_OPEN);
    Scene *scene = mstream_run(stream, [&](ByteView &in) { return read_view(in, mode); });
    mstream_close(stream);
    return scene;
}

SceneItem *lws_new_object(const char *path, bool whole, int32_t layer) {
    Owned<SceneItem, scene_item_free_all> item(item_create());
    if (item == nullptr) return module_fail_null(lws_errors, LWS_ERR_MEMORY);
    item->type = ITEM_KOB;
    if (path == nullptr) {
        std::printf("  \376 Reading Nullobject\n");
        item->type = ITEM_NULL;
        return item.release();
    }
    std::printf("  \376 Reading File:'%s'\n", path);
    // A path longer than the tool chain's 255 characters names no file that
    // can be opened.
    if (!whole) return module_fail_null(lws_errors, LWS_ERR_OPEN);
    item->data = lwo_load(path, layer);
    if (item->data == nullptr) return module_fail_null(lws_errors, LWS_ERR_OPEN);
    return item.release();
}

SceneItem *lws_new_light() {
    std::printf("\376 Reading Light\n");
    Owned<SceneItem, scene_item_free_all> item(item_create());
    if (item == nullptr) return module_fail_null(lws_errors, LWS_ERR_MEMORY);
    item->type = ITEM_LIGHT;
    item->data = light_create();
    if (item->data == nullptr) return module_fail_null(lws_errors, LWS_ERR_MEMORY);
    return item.release();
}

void lws_engine_axes(double *values, double per_turn) {
    // 16384 units a turn, multiplied in this order as the stored tracks have
    // always been computed.
    const double inverse = 1.0 / per_turn;
    const double heading = values[3], pitch = values[4], bank = values[5];
    values[1] = -values[1];
    values[3] = pitch * 16384.0 * inverse;
    values[4] = heading * 16384.0 * inverse;
    values[5] = bank * 16384.0 * inverse;
}

uint8_t lws_ambient_byte_wrapping(int32_t value, float intensity) {
    // The product is a float, as the byte times the float intensity always was:
    // 40 / 4 x 0.7 gives 7 (in double precision it would be 6.9999999 and cut to 6).
    const auto quarter = static_cast<uint8_t>(value / 4);
    return low_byte(static_cast<float>(quarter) * intensity);
}

uint8_t lws_ambient_byte_clamped(uint8_t colour, double intensity) {
    const float scaled = static_cast<float>(colour / 4) * static_cast<float>(intensity);
    return scaled > 0.0f ? static_cast<uint8_t>(std::min(scaled, 255.0f)) : 0;
}
