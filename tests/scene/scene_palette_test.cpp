/*
 * Checks how scene_build_palette makes one 256-colour palette for a scene out of its meshes' 8-bit
 * pictures and untextured material colours. Tests fill the fixture's scene through add_mesh() and
 * paletted(), run the builder and compare the result with one worked out directly by
 * palette_from_colours, palette_remap or shade_table. The builder also writes into the materials
 * and the images, so the tests look there too. The fixture counts memory blocks from before the
 * scene is made until after it is freed, so a leak shows even when a build fails.
 */
#include "scene/scene_palette.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "image/colour_tables.h"
#include "image/kim.h"
#include "image/quantize.h"
#include "support/kob_fixture.h"

namespace {

using Bytes8 = std::vector<uint8_t>;

// One row of a mesh's material table. palette_index is the value before the build, which lets a
// test see what the builder keeps of it.
struct MaterialSpec {
    int32_t flags;
    uint8_t r, g, b;
    int32_t texture;
    uint32_t palette_index;
};

// Red lands in the low byte: {200, 10, 10} gives 0x0A0AC8, the form palette_nearest takes.
uint32_t pack(const uint8_t *c) { return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16; }

// 256 colours in 256 distinct cells of the quantizer's tree.
Bytes8 busy_palette() {
    Bytes8 palette(768);
    for (int i = 0; i < 256; ++i) {
        // Red and green alone tell the entries apart, as i % 16 and i / 16 form a different pair
        // for each i. Entry 77 has 13 and 4, so red 216 and green 72; its blue is 0 because 77 is
        // a multiple of 7.
        palette[i * 3] = uint8_t(i % 16 * 16 + 8);
        palette[i * 3 + 1] = uint8_t(i / 16 * 16 + 8);
        palette[i * 3 + 2] = uint8_t(i % 7 * 30);
    }
    return palette;
}

class ScenePalette : public testing::Test {
protected:
    ScenePalette() : scene_(scene_create()) {}
    ~ScenePalette() override {
        // The images are freed here, once each, because several texture slots may point to the
        // same one. The block count is compared last, when nothing of the scene should remain.
        scene_free_all(scene_);
        for (KimImage *image : images_) kim_free(image);
        EXPECT_EQ(memory_blocks(), blocks_);
    }

    // A mesh item with these materials and textures, added to the scene.
    KobObject *add_mesh(const std::vector<MaterialSpec> &materials, const std::vector<KimImage *> &textures) {
        KobPtr o = kob_make(int32_t(materials.size()), int32_t(textures.size()), 0, 0);
        for (size_t i = 0; i < materials.size(); ++i) {
            const MaterialSpec &m = materials[i];
            o->materials[i].flags = m.flags;
            o->materials[i].color[0] = m.r;
            o->materials[i].color[1] = m.g;
            o->materials[i].color[2] = m.b;
            o->materials[i].texture = m.texture;
            o->materials[i].palette_index = m.palette_index;
        }
        for (size_t i = 0; i < textures.size(); ++i) o->textures[i].image = textures[i];
        SceneItem *item = item_create();
        item->type = ITEM_KOB;
        // The item takes the mesh over from the smart pointer, so scene_free_all frees it and the
        // pointer returned below is good until the fixture ends.
        item->data = o.release();
        scene_add_item(scene_, item);
        return static_cast<KobObject *>(item->data);
    }

    KimImage *paletted(const Bytes8 &palette) {
        const uint8_t indices[6] = {0, 1, 2, 77, 200, 255};
        images_.push_back(kim_create_8(nullptr, palette.data(), indices, 3, 2));
        return images_.back();
    }

    // Members are initialised in the order they are declared, so this must stay above scene_.
    // Below it, the count would include the scene's own memory and the check in the destructor
    // would fail.
    int32_t blocks_ = memory_blocks();  // before the scene is made
    Scene *scene_;
    std::vector<KimImage *> images_;
};

// What the builder makes of this colour list without a shade table.
Bytes8 quantized(const Bytes8 &colours) {
    Bytes8 palette(768, 0);
    EXPECT_EQ(palette_from_colours(palette.data(), colours.data(), int32_t(colours.size() / 3)), 1);
    std::memset(&palette[255 * 3], 255, 3);
    return palette;
}

TEST_F(ScenePalette, SceneWithoutMeshesIsBlackUpToWhite) {
    SceneItem *null_item = item_create();
    null_item->type = ITEM_NULL;
    scene_add_item(scene_, null_item);
    // The 0xAA fill makes an entry the builder skips stand out from black.
    Bytes8 palette(768, 0xAA);
    ASSERT_EQ(scene_build_palette(scene_, palette.data(), nullptr), 1);
    Bytes8 expected(768, 0);
    std::memset(&expected[255 * 3], 255, 3);
    EXPECT_EQ(palette, expected);
    EXPECT_EQ(scene_build_palette(scene_, nullptr, nullptr), 1);
}

TEST_F(ScenePalette, SharedImageCountsOnceAndMaterialsGetTheirEntries) {
    const Bytes8 picture = busy_palette();
    KimImage *image = paletted(picture);
    // Two of the six materials should add a colour: the flat {200, 10, 10} and the Gouraud {10,
    // 200, 10}. A textured material counts through its picture, even the first one, which is flat
    // as well. The picture is reached through three texture slots in two meshes.
    KobObject *a = add_mesh({{KOB_FLAT | KOB_TEXTURE, 1, 2, 3, 0, 0x12345678},
                             {KOB_FLAT, 200, 10, 10, 0, 0x1200},
                             {KOB_TEXTURE, 0, 0, 0, 1, 0},
                             {KOB_DOUBLESIDED, 9, 9, 9, 0, 0x55}},
                            {image, image});
    KobObject *b = add_mesh({{KOB_GOURAUD, 10, 200, 10, 0, 0}, {KOB_GOURAUD | KOB_TEXTURE, 0, 0, 0, 0, 0}}, {image});

    Bytes8 palette(768);
    ASSERT_EQ(scene_build_palette(scene_, palette.data(), nullptr), 1);

    Bytes8 once = picture;
    once.insert(once.end(), {200, 10, 10, 10, 200, 10});
    EXPECT_EQ(palette, quantized(once));
    // The list as it would be with the picture counted again: 256 + 258 = 514 colours. If both
    // lists quantized alike, the comparison above could not show a double count.
    Bytes8 twice = picture;
    twice.insert(twice.end(), once.begin(), once.end());
    ASSERT_NE(quantized(twice), quantized(once)) << "the case tells once from twice";

    EXPECT_EQ(a->materials[0].palette_index, 0x12345678u) << "textured: unchanged";
    // The index joins the bits above the low byte: from 0x1200, an index of 0x25 would give
    // 0x1225.
    EXPECT_EQ(a->materials[1].palette_index, 0x1200u | uint32_t(palette_nearest(palette.data(), 0x0A0AC8)));
    EXPECT_EQ(a->materials[3].palette_index, 0x55u) << "neither flat nor Gouraud: unchanged";
    EXPECT_EQ(b->materials[0].palette_index, uint32_t(palette_nearest(palette.data(), 0x0AC80A)));
    EXPECT_NE(b->materials[0].palette_index, a->materials[1].palette_index);

    // The image is on the scene palette, its indices moved once.
    Bytes8 expected_palette = picture, expected_indices = {0, 1, 2, 77, 200, 255};
    palette_remap(palette.data(), expected_palette.data(), expected_indices.data(), 3, 2);
    EXPECT_EQ(Bytes8(image->palette, image->palette + 768), palette);
    EXPECT_EQ(Bytes8(image->indices, image->indices + 6), expected_indices);
}

TEST_F(ScenePalette, ShadeTableRequantizesBeforeTheIndicesAreChosen) {
    KobObject *o = add_mesh({{KOB_FLAT, 250, 120, 30, 0, 0}, {KOB_FLAT, 30, 60, 90, 0, 0}}, {paletted(busy_palette())});
    scene_->ambient[0] = 20;
    scene_->maxlight[1] = 250;
    Bytes8 plain(768);
    // This build also moves the picture onto the plain palette, so the next one collects those 256
    // colours and the two materials again.
    ASSERT_EQ(scene_build_palette(scene_, plain.data(), nullptr), 1);

    Bytes8 palette(768), shade(SHADE_TABLE_SIZE);
    ASSERT_EQ(scene_build_palette(scene_, palette.data(), shade.data()), 1);
    EXPECT_NE(palette, plain);
    Bytes8 expected = plain;
    Bytes8 expected_shade(SHADE_TABLE_SIZE);
    // The light values are packed red first: ambient {20, 0, 0} is 0x000014 and maxlight {128,
    // 250, 128} is 0x80FA80. The call changes the expected palette in place, and black and white
    // go into its ends afterwards.
    ASSERT_EQ(shade_table(expected_shade.data(), expected.data(), 0x000014, 0x80FA80), 1);
    std::memset(&expected[0], 0, 3);
    std::memset(&expected[255 * 3], 255, 3);
    EXPECT_EQ(palette, expected);
    EXPECT_EQ(shade, expected_shade);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(o->materials[i].palette_index,
                  uint32_t(palette_nearest(palette.data(), pack(o->materials[i].color))));
}

TEST_F(ScenePalette, TrueColourAndMissingTexturesTakeNoPart) {
    const uint8_t rgb[6] = {255, 0, 0, 0, 0, 255};
    images_.push_back(kim_create_24(nullptr, rgb, 2, 1));
    KimImage *true_colour = images_.back();
    add_mesh({{KOB_TEXTURE, 0, 0, 0, 0, 0},
              {KOB_TEXTURE, 0, 0, 0, 1, 0},  // a texture without an image
              {KOB_TEXTURE, 0, 0, 0, 5, 0},  // past the texture list
              {KOB_FLAT, 100, 100, 100, 0, 0}},
             {true_colour, nullptr});
    Bytes8 palette(768);
    ASSERT_EQ(scene_build_palette(scene_, palette.data(), nullptr), 1);
    // One grey is the whole colour list; the other three materials add nothing, and the build
    // still succeeds.
    EXPECT_EQ(palette, quantized({100, 100, 100}));
    EXPECT_EQ(true_colour->flags, KIM_24BIT);
    EXPECT_EQ(true_colour->palette, nullptr);
}

TEST_F(ScenePalette, OutOfMemoryFailsWithThePaletteAsItWas) {
    add_mesh({{KOB_FLAT, 100, 100, 100, 0, 0}}, {paletted(busy_palette())});
    add_mesh({{KOB_TEXTURE, 0, 0, 0, 0, 0}}, {paletted(busy_palette())});
    Bytes8 palette(768, 0xAA), shade(SHADE_TABLE_SIZE);
    // Two pictures of 768 bytes and one material colour need 1539 bytes, well over this limit.
    memory_set_block_limit(600);  // room for the image list, not for the colours
    EXPECT_EQ(scene_build_palette(scene_, palette.data(), nullptr), 0);
    // The limit outlasts the call, so it is lifted before anything else needs memory.
    memory_set_block_limit(0);
    EXPECT_EQ(palette, Bytes8(768, 0xAA));
    memory_set_block_limit(200000);  // the lists fit; a block of the quantizer's nodes does not
    EXPECT_EQ(scene_build_palette(scene_, palette.data(), shade.data()), 0);
    memory_set_block_limit(0);
}

}  // namespace
