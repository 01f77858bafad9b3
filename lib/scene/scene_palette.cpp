// The scene palette builder.
//
// Steps: collect the palettes of the distinct texture images (compared by
// pointer; each contributes its 256 entries once) and the colours of the
// untextured flat and Gouraud materials, in the order of the objects and their
// materials; quantize them into entries 1 to 254; with a shade table, requantize
// for the table; fix entries 0 (black) and 255 (white); give each untextured
// flat or Gouraud material its nearest entry; remap each image once, in the
// order met. Texture images without a palette and index plane (true-colour
// textures) are left out: they add no colours and are not remapped.
#include "scene/scene_palette.h"

#include <cstring>

#include "core/memory.h"
#include "image/colour_tables.h"
#include "image/kim.h"
#include "image/quantize.h"
#include "object/kob_object.h"

namespace {

// A list in counted memory that doubles as it grows.
template <class T>
class GrowList {
public:
    GrowList() = default;
    GrowList(const GrowList &) = delete;
    GrowList &operator=(const GrowList &) = delete;
    ~GrowList() { memory_free(items_); }

    T *items() const { return items_; }
    uint32_t count() const { return count_; }

    [[nodiscard]] bool append(const T *values, uint32_t n) {
        if (n > capacity_ - count_) {
            const uint64_t wanted = static_cast<uint64_t>(count_) + n;
            uint64_t capacity = capacity_ < 64 ? 64 : static_cast<uint64_t>(capacity_) * 2;
            while (capacity < wanted) capacity *= 2;
            if (capacity > UINT32_MAX) return false;
            T *grown = memory_new_array<T>(static_cast<int64_t>(capacity));
            if (grown == nullptr) return false;
            if (count_ > 0) std::memcpy(grown, items_, count_ * sizeof(T));
            memory_free(items_);
            items_ = grown;
            capacity_ = static_cast<uint32_t>(capacity);
        }
        std::memcpy(items_ + count_, values, n * sizeof(T));
        count_ += n;
        return true;
    }

    void release() {
        memory_free(items_);
        items_ = nullptr;
        count_ = capacity_ = 0;
    }

private:
    T *items_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

uint32_t pack(const uint8_t *colour) { return colour[0] | colour[1] << 8 | static_cast<uint32_t>(colour[2]) << 16; }

KobObject *mesh_of(const SceneItem *item) {
    return item->type == ITEM_KOB ? static_cast<KobObject *>(item->data) : nullptr;
}

bool untextured_colour(const KobMaterial &m) {
    return !(m.flags & KOB_TEXTURE) && (m.flags & (KOB_FLAT | KOB_GOURAUD));
}

// The paletted image of a textured material, or null.
KimImage *paletted_texture(const KobObject &o, const KobMaterial &m) {
    if (o.textures == nullptr || m.texture < 0 || m.texture >= o.numtexture) return nullptr;
    KimImage *image = o.textures[m.texture].image;
    if (image == nullptr || !(image->flags & KIM_8BIT) || image->palette == nullptr || image->indices == nullptr)
        return nullptr;
    return image;
}

bool contains(const GrowList<KimImage *> &images, const KimImage *image) {
    for (uint32_t i = 0; i < images.count(); ++i)
        if (images.items()[i] == image) return true;
    return false;
}

bool collect(const Scene *scene, GrowList<KimImage *> &images, GrowList<uint8_t> &colours) {
    for (const SceneItem *item = scene->objects; item != nullptr; item = item->next) {
        const KobObject *o = mesh_of(item);
        if (o == nullptr || o->materials == nullptr) continue;
        for (int32_t i = 0; i < o->nummaterial; ++i) {
            const KobMaterial &m = o->materials[i];
            if (m.flags & KOB_TEXTURE) {
                KimImage *image = paletted_texture(*o, m);
                if (image == nullptr || contains(images, image)) continue;
                if (!images.append(&image, 1) || !colours.append(image->palette, 768)) return false;
            } else if (untextured_colour(m) && !colours.append(m.color, 3)) {
                return false;
            }
        }
    }
    return true;
}

void fix_ends(uint8_t *palette) {
    std::memset(palette, 0, 3);
    std::memset(palette + 255 * 3, 255, 3);
}

}  // namespace

int scene_build_palette(Scene *scene, uint8_t *palette, uint8_t *shade_table) {
    if (palette == nullptr) return 1;
    if (scene == nullptr) return 0;
    GrowList<KimImage *> images;
    GrowList<uint8_t> colours;
    if (!collect(scene, images, colours)) return 0;

    std::memset(palette, 0, 768);
    if (!palette_from_colours(palette, colours.items(), static_cast<int32_t>(colours.count() / 3))) return 0;
    fix_ends(palette);
    colours.release();
    if (shade_table != nullptr) {
        (void)tables_reset();
        if (!tables_add_shade(shade_table, pack(scene->ambient), pack(scene->maxlight)) || !tables_build(palette))
            return 0;
    }
    fix_ends(palette);

    for (SceneItem *item = scene->objects; item != nullptr; item = item->next) {
        KobObject *o = mesh_of(item);
        if (o == nullptr || o->materials == nullptr) continue;
        for (int32_t i = 0; i < o->nummaterial; ++i) {
            KobMaterial &m = o->materials[i];
            if (untextured_colour(m))
                m.palette_index =
                    (m.palette_index & ~0xFFu) | static_cast<uint32_t>(palette_nearest(palette, pack(m.color)));
        }
    }
    for (uint32_t i = 0; i < images.count(); ++i) {
        KimImage *image = images.items()[i];
        palette_remap(palette, image->palette, image->indices, image->width, image->height);
    }
    return 1;
}
