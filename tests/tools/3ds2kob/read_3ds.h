// What the 3D Studio reader's tests share: reading a file image from memory
// with the reader's output captured, and the checks every scene must pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/mstream.h"
#include "load3ds.h"
#include "object/kob_object.h"
#include "object/kob_validate.h"
#include "support/tds_writer.h"
#include "support/test_support.h"

// Every mesh of a scene keeps the object model's invariants.
inline void expect_valid_meshes(const Scene *scene) {
    for (const SceneItem *item = scene->objects; item != nullptr; item = item->next) {
        ASSERT_EQ(item->type, ITEM_KOB);
        const auto *mesh = static_cast<const KobObject *>(item->data);
        ASSERT_NE(mesh, nullptr);
        KobFault fault{};
        EXPECT_EQ(kob_validate(mesh, &fault), 1) << "fault " << fault.kind << " in record " << fault.record;
        if (mesh->numsurface > 0) {
            EXPECT_EQ(mesh->nummaterial, 1);  // the one standard material
        }
    }
}

// Reads a file image with load3ds_read, capturing what the reader prints;
// the scene is freed with the object, and the read's name table stays here.
struct Read {
    Scene *scene = nullptr;
    std::string out;
    std::unique_ptr<Load3dsNameTable> names = std::make_unique<Load3dsNameTable>();
    explicit Read(const Bytes &file) {
        MemStream *stream = mstream_from_memory(file.data(), static_cast<uint32_t>(file.size()));
        EXPECT_NE(stream, nullptr);
        out = capture_stdout([&] { scene = load3ds_read(stream, names.get()); });
        mstream_close(stream);
        if (scene != nullptr) expect_valid_meshes(scene);
    }
    ~Read() { scene_free_all(scene); }
    Read(const Read &) = delete;
    Read &operator=(const Read &) = delete;
    Scene *operator->() const { return scene; }
    const Load3dsName *find(const char *name) const { return load3ds_find_name(*names, name); }
};

// Keeps the trace lines out of expectations where they do not matter.
struct Quiet {
    Quiet() { load3ds_verbose = 0; }
    ~Quiet() { load3ds_verbose = 1; }
};

inline const KobObject *mesh_of(const SceneItem *item) { return static_cast<const KobObject *>(item->data); }

inline int count_objects(const Scene *scene) {
    int n = 0;
    for (const SceneItem *item = scene->objects; item != nullptr; item = item->next) ++n;
    return n;
}
