// The KSN writer and the scene's assembler export.
//
// Both writers produce text line by line with fixed format strings; the exact
// indentation (four blanks, or two tabs before INTENSITY) and the blank after
// every number of a KEY line are part of the format that the engine's parser
// and older tools expect. Progress goes to standard output, the byte 254 being
// the console's bullet. Every KOB mesh of the object list is saved beside the
// scene, in the folder its path names, as <prefix><n>.kob, where n counts all
// items of the list, so the names of meshes skip the null objects between
// them. FILE lines hold the bare name: a reader that loads the scene with its
// folder as the object folder finds the meshes wherever the two were moved.
//
// Every file goes out whole or not at all (file_output): the scene file takes
// its name only once every write and the close succeeded. A mesh that cannot
// be saved is told to the caller's report and the rest is still written.
#include "scene/ksn_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/file_output.h"

#include "object/kob_dump.h"
#include "object/kob_object.h"

namespace {

constexpr int FORMAT_KSN = 0;
constexpr int FORMAT_ASM = 1;
// The text goes to the file in blocks of this size rather than stdio's default.
constexpr std::size_t TEXT_BUFFER = 1 << 16;

// A track built by hand could claim more channels than a key holds.
int channels_of(const Track *track) {
    if (track->channels < 0) return 0;
    return track->channels > TRACK_MAX_CHANNELS ? TRACK_MAX_CHANNELS : track->channels;
}

const SceneLight &light_of(const SceneItem *item) {
    static const SceneLight none{};
    return item->data != nullptr ? *static_cast<const SceneLight *>(item->data) : none;
}

// Where the meshes of one write go: the folder part of the scene's path (up to
// and with its last '/'; empty for a bare name) and the names' prefix.
struct MeshPlace {
    const char *folder;
    std::size_t folder_length;
    const char *prefix;
    const char *const *names;  // each object's FILE name, the caller saving the meshes; null: <prefix><n>.kob
};

// The prefix, the largest count and ".kob" always fit.
constexpr std::size_t MESH_NAME_SIZE = KSN_MESH_PREFIX_MAX + 16;

MeshPlace mesh_place(const char *scene_path, const char *prefix) {
    const char *slash = std::strrchr(scene_path, '/');
    return {scene_path, slash != nullptr ? static_cast<std::size_t>(slash - scene_path) + 1 : 0, prefix, nullptr};
}

void mesh_name(const MeshPlace &place, int n, char (&name)[MESH_NAME_SIZE]) {
    std::snprintf(name, sizeof name, "%s%i.kob", place.prefix, n);
}

// The mesh's path beside the scene; false when it is longer than a path may be.
bool mesh_path(const MeshPlace &place, const char *name, char (&path)[PATH_MAX_LEN + 1]) {
    const int length =
        std::snprintf(path, sizeof path, "%.*s%s", static_cast<int>(place.folder_length), place.folder, name);
    return length >= 0 && static_cast<std::size_t>(length) < sizeof path;
}

// The OBJECT block of both writers; the assembler form leaves out PARENT and
// VECTOR_ROTATION.
void write_object(std::FILE *f, const SceneItem *item, const char *file_name, bool ksn) {
    std::fprintf(f, "OBJECT\n{\n");
    if (item->type == ITEM_KOB) {
        std::fprintf(f, "    TYPE kob\n");
        std::fprintf(f, "    FILE %s\n", file_name);
    } else {
        std::fprintf(f, "    TYPE null\n");
    }
    if (ksn && item->parent_index != -1) std::fprintf(f, "    PARENT %i\n", item->parent_index);
    std::fprintf(f, "    ANGLEADD %i %i %i\n", item->angleadd[0], item->angleadd[1], item->angleadd[2]);
    if (ksn && (item->flags & ITEM_VECTOR_ROTATION) != 0) std::fprintf(f, "    VECTOR_ROTATION\n");
    if (item->track != nullptr) ksn_write_anim(f, item->track);
    std::fprintf(f, "}\n");
}

void report_failure(const SceneWriteReport *report, const char *path, int error) {
    if (report != nullptr && report->failed != nullptr) report->failed(report->context, path, error);
}

// Writes every object block and saves the meshes; a failed mesh save is
// reported and leaves the scene file complete.
void write_objects(std::FILE *f, const Scene *scene, int format, const MeshPlace &place,
                   const SceneWriteReport *report) {
    std::printf("\376 Writing objects.\n");
    int n = 0;
    for (const SceneItem *item = scene->objects; item != nullptr; item = item->next, ++n) {
        if (place.names != nullptr) {
            write_object(f, item, place.names[n] != nullptr ? place.names[n] : "", format == FORMAT_KSN);
            continue;
        }
        char file_name[MESH_NAME_SIZE];
        mesh_name(place, n, file_name);
        write_object(f, item, file_name, format == FORMAT_KSN);
        if (item->type == ITEM_KOB && item->data != nullptr) {
            char path[PATH_MAX_LEN + 1];
            if (!mesh_path(place, file_name, path)) {
                report_failure(report, path, ENAMETOOLONG);
            } else if (!kob_save_as(path, static_cast<KobObject *>(item->data), format, file_name)) {
                report_failure(report, path, errno);
            }
        }
    }
}

void write_camera(std::FILE *f, const SceneCamera *camera, bool ksn) {
    std::printf("\376 Writing camera.\n");
    std::fprintf(f, "CAMERA\n{\n");
    std::fprintf(f, "    UPV %6.3f %6.3f %6.3f\n", camera->up.x, camera->up.y, camera->up.z);
    std::fprintf(f, "    ANGLEADD %i %i %i\n", 0, 0, 0);
    if (ksn && (camera->flags & CAMERA_POSTARGET) != 0) std::fprintf(f, "    POSTARGET\n");
    if (camera->target_index != -1) std::fprintf(f, "    TARGET %i\n", camera->target_index);
    if (camera->track != nullptr) ksn_write_anim(f, camera->track);
    std::fprintf(f, "}\n");
}

// The camera a scene without one gets: looking from (0, 0, -1000), POSTARGET
// set. Null (and nothing kept) when it cannot be allocated.
SceneCamera *default_camera() {
    SceneCamera *camera = camera_create();
    if (camera == nullptr) return nullptr;
    camera->track = track_create(9);
    TrackKey *key = camera->track != nullptr ? track_key_at(camera->track, 0.0f) : nullptr;
    if (key == nullptr) {
        camera_free_all(camera);
        return nullptr;
    }
    key->values[0] = 0.0f;
    key->values[1] = 0.0f;
    key->values[2] = -1000.0f;
    camera->flags = CAMERA_POSTARGET;
    return camera;
}

// Opens the scene file; null (reported, errno kept) when it cannot be created,
// or when the meshes' prefix would not make plain names beside it (EINVAL).
FileOutput *start(const char *path, const char *prefix, char (&buffer)[TEXT_BUFFER],
                  const SceneWriteReport *report) {
    const bool plain = ksn_mesh_prefix_valid(prefix);
    if (!plain) errno = EINVAL;
    FileOutput *output = plain ? file_output_open(path) : nullptr;
    if (output == nullptr) {
        const int reason = errno;
        report_failure(report, path, reason);
        errno = reason;
        return nullptr;
    }
    std::setvbuf(output->file, buffer, _IOFBF, sizeof buffer);
    return output;
}

// Gives the file its name; 0 (reported, errno kept) when a write failed on the
// way (a full disk, say) or the close did, the old file then staying as it was.
int finish(FileOutput *output, const char *path, const SceneWriteReport *report) {
    if (file_output_commit(output)) return 1;
    const int reason = errno;
    report_failure(report, path, reason);
    errno = reason;
    return 0;
}

void write_label_list(std::FILE *f, const char *label, const char *entry, const SceneItem *first) {
    std::fputs(label, f);
    int n = 0;
    for (const SceneItem *item = first; item != nullptr; item = item->next, ++n) {
        std::fprintf(f, item->next != nullptr ? " ofs %s%i," : " ofs %s%i", entry, n);
    }
    std::fputs("\n", f);
}

const char *prefix_or_default(const char *prefix) { return prefix != nullptr ? prefix : KSN_MESH_PREFIX; }

int write_ksn(Scene *scene, const char *path, const MeshPlace &place, const SceneWriteReport *report);

}  // namespace

bool ksn_mesh_prefix_valid(const char *prefix) {
    if (prefix == nullptr) return false;
    std::size_t length = 0;
    for (; prefix[length] != '\0'; ++length) {
        const char c = prefix[length];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        if (!plain || length == KSN_MESH_PREFIX_MAX) return false;
    }
    return length > 0;
}

void ksn_write_anim(std::FILE *file, const Track *track) {
    std::fprintf(file, "    ANIM\n");
    std::fprintf(file, "    {\n");
    std::fprintf(file, "        INFOCH %i\n", track->channels);
    std::fprintf(file, "        KEYNUM %i\n", track->key_count);
    const int channels = channels_of(track);
    const TrackKey *key = track->first_key;
    for (int32_t k = 0; k < track->key_count && key != nullptr; ++k, key = key->next) {
        std::fprintf(file, "        KEY ");
        std::fprintf(file, "%f ", key->time);
        for (int c = 0; c < channels; ++c) std::fprintf(file, "%f ", key->values[c]);
        std::fprintf(file, "%f ", key->tension);
        std::fprintf(file, "%f ", key->continuity);
        std::fprintf(file, "%f ", key->bias);
        std::fprintf(file, "\n");
    }
    std::fprintf(file, "    }\n");
}

int ksn_write(Scene *scene, const char *path, const SceneWriteReport *report, const char *mesh_prefix) {
    return write_ksn(scene, path, mesh_place(path, prefix_or_default(mesh_prefix)), report);
}

int ksn_write_named(Scene *scene, const char *path, const char *const *mesh_names, const SceneWriteReport *report) {
    MeshPlace place = mesh_place(path, KSN_MESH_PREFIX);
    place.names = mesh_names;
    return write_ksn(scene, path, place, report);
}

namespace {

int write_ksn(Scene *scene, const char *path, const MeshPlace &place, const SceneWriteReport *report) {
    char buffer[TEXT_BUFFER];  // outlives the stream, which finish() closes
    FileOutput *output = start(path, place.prefix, buffer, report);
    if (output == nullptr) return 0;
    std::FILE *f = output->file;

    std::fprintf(f, "__KSN__\n");
    std::printf("\376 Writing scene information.\n");
    std::fprintf(f, "AMBIENT\t%i %i %i\n", scene->ambient[0], scene->ambient[1], scene->ambient[2]);
    std::fprintf(f, "MAXLIGHT %i %i %i\n", scene->maxlight[0], scene->maxlight[1], scene->maxlight[2]);
    std::fprintf(f, "FPS %6.3f\n", scene->fps);
    std::fprintf(f, "ZCLIP %f %f\n", scene->znear, scene->zfar);

    std::printf("\376 Writing lightsources.\n");
    for (const SceneItem *item = scene->lights; item != nullptr; item = item->next) {
        const SceneLight &light = light_of(item);
        std::fprintf(f, "LIGHT\n{\n");
        std::fprintf(f, "    TYPE omni\n");
        std::fprintf(f, "    COLOR %i %i %i\n", light.colour[0], light.colour[1], light.colour[2]);
        std::fprintf(f, "\t\tINTENSITY %9.3f\n", light.intensity);
        if ((light.flags & LIGHT_FALLOFF) != 0) std::fprintf(f, "    FALLOFF %9.3f\n", light.falloff);
        if (item->track != nullptr) ksn_write_anim(f, item->track);
        std::fprintf(f, "}\n");
    }

    write_objects(f, scene, FORMAT_KSN, place, report);

    if (scene->camera == nullptr) scene->camera = default_camera();
    if (scene->camera != nullptr) write_camera(f, scene->camera, true);
    return finish(output, path, report);
}

}  // namespace

int ksn_write_asm(Scene *scene, const char *path, const SceneWriteReport *report, const char *mesh_prefix) {
    const MeshPlace place = mesh_place(path, prefix_or_default(mesh_prefix));
    char buffer[TEXT_BUFFER];  // outlives the stream, which finish() closes
    FileOutput *output = start(path, place.prefix, buffer, report);
    if (output == nullptr) return 0;
    std::FILE *f = output->file;

    std::printf("\376 Generating assembler source..\n");
    std::fprintf(f, ";........----  Source code generated with lws2ksn.exe, version 1.01 ----............\n");
    std::printf("\376 Writing scene information.\n");
    std::fprintf(f, "ambient   dd\t%i,%i,%i\n", scene->ambient[0], scene->ambient[1], scene->ambient[2]);
    std::fprintf(f, "maxlight  dd\t%i,%i,%i\n", scene->maxlight[0], scene->maxlight[1], scene->maxlight[2]);
    std::fprintf(f, "fps       dd\t%6.3f\n", scene->fps);
    std::fprintf(f, "zclip     dd  %f,%f\n", scene->znear, scene->zfar);
    write_label_list(f, "lightlist dd", "light", scene->lights);
    write_label_list(f, "objectlist dd", "obj", scene->objects);

    std::printf("\376 Writing lightsources.\n");
    int k = 0;
    for (const SceneItem *item = scene->lights; item != nullptr; item = item->next, ++k) {
        const SceneLight &light = light_of(item);
        std::fprintf(f, "light%i  ", k);
        std::fprintf(f, "  type dd\tLIGHT_OMNI\n");
        std::fprintf(f, "  color dd %i,%i,%i\n", light.colour[0], light.colour[1], light.colour[2]);
        std::fprintf(f, "  intensity dd %9.3f\n", light.intensity);
        if (item->track != nullptr) {
            ksn_write_anim(f, item->track);
        } else {
            std::fprintf(f, "  anim  dd NULL\n");
        }
    }

    write_objects(f, scene, FORMAT_ASM, place, report);

    if (scene->camera != nullptr) write_camera(f, scene->camera, false);
    return finish(output, path, report);
}

int scene_save(Scene *scene, const char *path, int format, const SceneWriteReport *report, const char *mesh_prefix) {
    int result = 0;
    if (format == FORMAT_KSN) {
        result = ksn_write(scene, path, report, mesh_prefix);
    } else if (format == FORMAT_ASM) {
        result = ksn_write_asm(scene, path, report, mesh_prefix);
    }
    return result == 1 ? 1 : 0;
}
