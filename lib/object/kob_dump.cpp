// A mesh as text: the dump to standard output, the assembler source, and the
// choice between the two output forms of a mesh. The dump's material lines end
// in "\b \b", which erases the last comma (or the trailing blank) on a
// terminal.
#include "object/kob_dump.h"

#include <cerrno>
#include <cstdio>

#include "core/file_io.h"
#include "core/file_output.h"
#include "object/kob_file.h"

namespace {

// Names are NUL-terminated by every producer; the precision keeps a damaged
// record from running past its field.
template <std::size_t N>
int name_length(const char (&name)[N]) {
    std::size_t n = 0;
    while (n < N && name[n] != '\0') ++n;
    return static_cast<int>(n);
}

// Records in an array; a count of 0 or less, as a file may give it, has none.
int32_t records(int32_t count, const void *array) { return array != nullptr && count > 0 ? count : 0; }

void dump_materials(const KobObject *object) {
    std::printf("  Materiallist:\n");
    for (int32_t i = 0; i < records(object->nummaterial, object->materials); ++i) {
        const KobMaterial &m = object->materials[i];
        std::printf("    m%3d: '%.*s' (%d,%d,%d) ", i, name_length(m.name), m.name, m.color[0], m.color[1],
                    m.color[2]);
        if (m.flags & KOB_FLAT) std::printf("Flat,");
        if (m.flags & KOB_GOURAUD) std::printf("Gourade,");
        if (m.flags & KOB_TEXTURE) std::printf("Texture[%d],", m.texture);
        if (m.flags & KOB_ENVMAP) std::printf("Envmap[%d],", m.texture);
        std::printf("\b \b\n");
    }
}

void dump_surfaces(const KobObject *object) {
    std::printf("  Surfacelist:\n");
    for (int32_t i = 0; i < records(object->numsurface, object->surfaces); ++i) {
        const KobSurface &s = object->surfaces[i];
        if (s.flags & KOB_DOT) {
            std::printf("    s%3i:  f: %i - (%i)\n", i, s.flags, s.vertex[0]);
        } else if (s.flags & KOB_LINE) {
            std::printf("    s%3i:  f: %i - (%i,%i)\n", i, s.flags, s.vertex[0], s.vertex[1]);
        } else {
            std::printf("    s%3i: m:%i, f:%i - (%i,%i,%i) tex: (%f,%f),(%f,%f),(%f,%f)\n", i, s.material, s.flags,
                        s.vertex[0], s.vertex[1], s.vertex[2], static_cast<double>(s.u[0]),
                        static_cast<double>(s.v[0]), static_cast<double>(s.u[1]), static_cast<double>(s.v[1]),
                        static_cast<double>(s.u[2]), static_cast<double>(s.v[2]));
        }
    }
}

}  // namespace

void kob_dump(const KobObject *object, int with_vertices, int with_surfaces) {
    std::printf("-\376- Dumping KOB, version %x -\376-\n", KOB_VERSION);
    std::printf("  Name....:%.*s\n", name_length(object->name), object->name);
    std::printf("  Vertexes:%i\n", object->numvertex);
    std::printf("  Surfaces:%i\n", object->numsurface);
    std::printf("  Material:%i\n", object->nummaterial);
    std::printf("  Textures:%i\n", object->numtexture);
    // A list's title follows any count other than 0, a negative one included.
    if (object->nummaterial != 0) dump_materials(object);
    if (object->numtexture != 0) {
        std::printf("  Texturelist:\n");
        for (int32_t i = 0; i < records(object->numtexture, object->textures); ++i) {
            const KobTexture &t = object->textures[i];
            std::printf("    t%3d: '%.*s'\n", i, name_length(t.name), t.name);
        }
    }
    if (object->numvertex != 0 && with_vertices) {
        std::printf("  Vertexlist:\n");
        for (int32_t i = 0; i < records(object->numvertex, object->orgvertex); ++i) {
            const Vec3 &v = object->orgvertex[i];
            std::printf("    p%3i: %6.3f,%6.3f,%6.3f\n", i, static_cast<double>(v.x), static_cast<double>(v.y),
                        static_cast<double>(v.z));
        }
    }
    if (object->numsurface != 0 && with_surfaces) dump_surfaces(object);
}

namespace {

// One `dd` line of labels "<name><letter><i>", comma-separated. Without any
// entry the line holds the operand 0, so the source stays well formed.
void write_label_list(std::FILE *f, const char *name, char letter, int32_t count, const char *comment) {
    std::fprintf(f, "          dd        ");
    if (count <= 0) {
        std::fprintf(f, "0         ; %s\n", comment);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (i + 1 < count)
            std::fprintf(f, "ofs %s%c%i,", name, letter, i);
        else
            std::fprintf(f, "ofs %s%c%i         ; %s\n", name, letter, i, comment);
    }
}

// A failed save: the module's text names the file, errno keeps the system's
// reason for the caller.
int fail_save(const char *verb, const char *name) {
    const int reason = errno;
    module_fail_text(kob_errors, "[SAVE] Unable to %s file: %s.", verb, name);
    errno = reason;
    return 0;
}

}  // namespace

// The source defines the object label and the vertex list only; the labels of
// surfaces, normals, work arrays, materials and textures are left to the code
// that includes it. The text goes out through a 64 KiB stdio buffer (a mesh
// is a line per vertex) to an output that replaces the file only once every
// write and the close succeeded; a failed write is reported like a file that
// cannot be created, errno keeping the system's reason.
int kob_save_asm(const char *path, const KobObject *object, const char *label) {
    char buffer[1 << 16];  // outlives the stream, which the commit or abort closes
    FileOutput *output = file_output_open(path);
    if (output == nullptr) return fail_save("open", path);
    const char *name = label != nullptr ? label : path;
    std::FILE *f = output->file;
    std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
    std::fprintf(f, ";-------++-- Generated file --++------------\n");
    std::fprintf(f, "%s        dd        %i         ; nummaterial\n", name, object->nummaterial);
    std::fprintf(f, "          dd        %i          ; numvertex\n", object->numvertex);
    std::fprintf(f, "          dd        %i          ; numsurface\n", object->numsurface);
    std::fprintf(f, "          dd        %i          ; numtexture\n", object->numtexture);
    std::fprintf(f, "          dd        ofs %s_sp    ; Surface pointer\n", name);
    std::fprintf(f, "          dd        ofs %s_ov    ; Orgvertex\n", name);
    std::fprintf(f, "          dd        ofs %s_on    ; Orgnormal\n", name);
    std::fprintf(f, "          dd        ofs %s_rv    ; Rotvertex\n", name);
    std::fprintf(f, "          dd        ofs %s_rn    ; Rotnormal\n", name);
    std::fprintf(f, "          dd        ofs %s_pv    ; Projected vertex\n", name);
    write_label_list(f, name, 'm', object->nummaterial, "Material list");
    write_label_list(f, name, 't', object->numtexture, "texture list");
    std::fprintf(f, ";---------------++-- Orgvertex --++-----------------\n");
    std::fprintf(f, "%s_ov", name);
    const int32_t numvertex = object->orgvertex != nullptr ? object->numvertex : 0;
    for (int32_t i = 0; i < numvertex; ++i) {
        const Vec3 &v = object->orgvertex[i];
        std::fprintf(f, "    float %f,%f,%f\n", static_cast<double>(v.x), static_cast<double>(v.y),
                     static_cast<double>(v.z));
    }
    // The stream keeps a failed write, so the commit fails with its reason.
    if (!file_output_commit(output)) return fail_save("write", path);
    return 1;
}

int kob_save_as(const char *path, KobObject *object, int format, const char *label) {
    switch (format) {
        case 0: return kob_save(path, object);
        case 1: return kob_save_asm(path, object, label);
        default: return 0;
    }
}
