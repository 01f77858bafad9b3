/*
 * Builds a KOB mesh in memory and, separately, writes the file's records. kob_sample fills the
 * arrays that kob_make sized, while the kob_write functions append to the caller's ByteWriter and
 * take no KobObject. A test must therefore write as many records itself as the counts it gave the
 * header.
 */
#include "support/kob_fixture.h"

#include <algorithm>
#include <cstring>

KobPtr kob_make(int32_t nummaterial, int32_t numtexture, int32_t numsurface, int32_t numvertex) {
    KobPtr object(kob_new());
    object->nummaterial = nummaterial;
    object->numtexture = numtexture;
    object->numsurface = numsurface;
    object->numvertex = numvertex;
    // Needs the counts set above, as it gets nothing but the object. On failure the owning pointer
    // frees the object.
    if (!kob_alloc_arrays(object.get())) return nullptr;
    return object;
}

KobPtr kob_sample() {
    KobPtr o = kob_make(2, 1, 6, 4);
    std::strcpy(o->name, "sample");
    std::strcpy(o->textures[0].name, "wood.kim");
    o->textures[0].flags = 1;
    std::strcpy(o->materials[0].name, "Wood");
    o->materials[0].flags = KOB_FLAT | KOB_TEXTURE;
    o->materials[0].color[0] = 200;
    o->materials[0].color[1] = 100;
    o->materials[0].color[2] = 50;
    std::strcpy(o->materials[1].name, "Paint");
    o->materials[1].flags = KOB_GOURAUD;
    o->materials[1].color[2] = 255;
    // These coordinates have exact binary values, so they can be compared for equality after a
    // round trip.
    const Vec3 points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, -2.25f, 3}};
    for (int i = 0; i < 4; ++i) o->orgvertex[i] = points[i];
    const KobSurface surfaces[] = {
        {KOB_TRIANGLE, 0, {0, 1, 2}, {0, 255, 0}, {0, 0, 127.5f}},
        {KOB_TRIANGLE, 1, {1, 3, 2}, {}, {}},
        {KOB_DOT, 1, {3, 0, 0}, {}, {}},
        {KOB_LINE, 1, {0, 3, 0}, {}, {}},
        {0, 1, {}, {}, {}},
        {8, 0, {}, {}, {}},
    };
    for (int i = 0; i < 6; ++i) o->surfaces[i] = surfaces[i];
    return o;
}

namespace {

void fixed_text(ByteWriter &w, const std::string &text, size_t size) {
    w.text(text.substr(0, size));
    // min keeps the unsigned subtraction from wrapping: in a 32-byte field, 40 characters leave 0
    // zeros and no terminator, 6 leave 26.
    w.zeros(size - std::min(size, text.size()));
}

}  // namespace

void kob_write_header(ByteWriter &w, const std::string &name, int32_t nummaterial, int32_t numtexture,
                      int32_t numsurface, int32_t numvertex, int32_t reserved) {
    w.u32be(0x4B4F4200).u16be(0x0125);
    fixed_text(w, name, 32);
    // reserved precedes the counts in the file, though it is the last parameter. The record takes
    // 4 + 2 + 32 + 5 * 4 = 58 bytes.
    w.u32le(static_cast<uint32_t>(reserved)).u32le(static_cast<uint32_t>(nummaterial));
    w.u32le(static_cast<uint32_t>(numtexture)).u32le(static_cast<uint32_t>(numsurface));
    w.u32le(static_cast<uint32_t>(numvertex));
}

void kob_write_texture(ByteWriter &w, const std::string &name, int32_t flags) {
    fixed_text(w, name, 64);
    w.u32le(static_cast<uint32_t>(flags));
}

void kob_write_material(ByteWriter &w, const std::string &name, int32_t flags, uint8_t r, uint8_t g, uint8_t b,
                        int32_t texture) {
    fixed_text(w, name, 64);
    // Three colour bytes put the texture index at the unaligned offset 71 of a 75-byte record; -1
    // becomes FF FF FF FF.
    w.u32le(static_cast<uint32_t>(flags)).u8(r).u8(g).u8(b).u32le(static_cast<uint32_t>(texture));
}

void kob_write_vertex(ByteWriter &w, float x, float y, float z) { w.f32le(x).f32le(y).f32le(z); }
