// The texture cache: one KimImage per texture name for the whole run, in a
// process-wide doubly linked list, newest first. Names compare byte for byte,
// case included. A name longer than the entry's 63-character field is kept
// whole in a block of its own, so two long names that share their first 63
// characters stay two textures. A name whose file cannot be loaded is not
// cached, so a later request tries the file again.
#include "image/texture_cache.h"

#include <cstdio>
#include <cstring>

#include "core/memory.h"

namespace {

struct TextureEntry {
    char name[64];
    char *long_name;  // the whole name when it does not fit `name`; null otherwise
    KimImage *image;
};

struct TextureNode {
    TextureNode *next;
    TextureNode *prev;
    TextureEntry *entry;
};

TextureNode *cache_head = nullptr;

const char *entry_name(const TextureEntry *e) { return e->long_name != nullptr ? e->long_name : e->name; }

// A new entry holding a copy of the name; null when an allocation fails.
TextureEntry *new_entry(const char *name, KimImage *image) {
    MemoryGuard<TextureEntry> entry(memory_new<TextureEntry>());
    if (entry.get() == nullptr) return nullptr;
    const std::size_t length = std::strlen(name);
    if (length < sizeof entry->name) {
        std::memcpy(entry->name, name, length + 1);
    } else {
        entry->long_name = static_cast<char *>(memory_alloc(length + 1));
        if (entry->long_name == nullptr) return nullptr;
        std::memcpy(entry->long_name, name, length + 1);
        std::memcpy(entry->name, name, sizeof entry->name - 1);
    }
    entry->image = image;
    return entry.release();
}

}  // namespace

KimImage *texture_get(const char *name) {
    for (TextureNode *node = cache_head; node != nullptr; node = node->next)
        if (std::strcmp(entry_name(node->entry), name) == 0) return node->entry->image;

    KimImage *image = kim_load(name);
    if (image == nullptr) return nullptr;
    TextureNode *node = memory_new<TextureNode>();
    TextureEntry *entry = node != nullptr ? new_entry(name, image) : nullptr;
    if (entry == nullptr) {
        memory_free(node);
        kim_free(image);
        return nullptr;
    }
    node->entry = entry;
    node->next = cache_head;
    if (cache_head != nullptr) cache_head->prev = node;
    cache_head = node;
    return image;
}

// Entries and images stay allocated: objects may still hold the images.
void texture_flush() {
    while (cache_head != nullptr) {
        TextureNode *next = cache_head->next;
        memory_free(cache_head);
        cache_head = next;
    }
}

void texture_dump() {
    std::printf("-\376- Dumping texture cache -\376-\n");
    int number = 1;
    for (const TextureNode *node = cache_head; node != nullptr; node = node->next, ++number) {
        const TextureEntry *e = node->entry;
        const KimImage *image = e->image;
        std::printf("Texture: %i\n", number);
        std::printf("Name...: %s\n", entry_name(e));
        std::printf("Width..: %i\n", image->width);
        std::printf("Height.: %i\n", image->height);
        std::printf("Type...: ");
        if (image->flags & KIM_8BIT)
            std::printf("8-bit\n");
        else if (image->flags & KIM_24BIT)
            std::printf("24-bit\n");
        else if (image->flags & KIM_32BIT)
            std::printf("32-bit\n");
        std::printf("Zbuffer: %s\n", (image->flags & KIM_ZBUFFER) ? "yes" : "no");
        std::printf("Ytable.: %s\n", (image->flags & KIM_YTABLE) ? "yes" : "no");
        std::printf("----------------------------\n");
    }
}
