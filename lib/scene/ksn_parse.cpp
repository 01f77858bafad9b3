// The KSN scene text and its parser.
//
// A KSN text is "__ksn__" followed by top-level entries: object, light and
// camera blocks in braces, and the fps, ambient, zclip and maxlight values.
// Keywords are compared without regard to case. The first token that is not a
// top-level keyword ends the entries: as the very last token of the text it is
// ignored, otherwise the text is refused. Inside a block a word that is not one
// of the block's keywords ends the block and must be "}"; the item is put into
// the scene before that check. A malformed number, a missing "{" and an early
// end of the text are the tokenizer's failures: from the first one on, every
// read acts as at the end of the text, so the parse unwinds at the next word
// it tests, and the tokenizer's reason with its line becomes the error,
// whatever the unwinding met on its way.
//
// A parse stops at the first error; the scene built so far is freed, and the
// text of the error stays in the KSN module (code 3 with a "[PARSE] ..."
// message, or 4 when an object's file failed to load).
#include "scene/ksn_parse.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "core/mstream.h"
#include "core/tokenizer.h"
#include "object/kob_file.h"
#include "object/kob_geometry.h"

int32_t ksn_error = 0;
int32_t object_error = 0;
ModuleError ksn_errors = {.tag = "[KSN]", .code = &ksn_error, .text_code = KSN_ERR_TEXT,
                          .nested_code = KSN_ERR_OBJECT, .nested = object_error_text};
ModuleError object_errors = {.tag = "[OBJECT]", .code = &object_error, .text_code = OBJECT_ERR_TEXT,
                             .nested_code = OBJECT_ERR_KOB, .nested = kob_error_text};

namespace {

constexpr const char *TOP_KEYWORDS = "object scene anim morph light camera fps ambient zclip maxlight";
enum TopKeyword {
    TOP_OBJECT = 1,
    TOP_SCENE,
    TOP_ANIM,
    TOP_MORPH,
    TOP_LIGHT,
    TOP_CAMERA,
    TOP_FPS,
    TOP_AMBIENT,
    TOP_ZCLIP,
    TOP_MAXLIGHT,
};

constexpr const char *OBJECT_KEYWORDS =
    "type file position scale origo angles angleadd material anim parent vector_rotation";
enum ObjectKeyword {
    OBJ_TYPE = 1,
    OBJ_FILE,
    OBJ_POSITION,
    OBJ_SCALE,
    OBJ_ORIGO,
    OBJ_ANGLES,
    OBJ_ANGLEADD,
    OBJ_MATERIAL,
    OBJ_ANIM,
    OBJ_PARENT,
    OBJ_VECTOR_ROTATION,
};

// Item types in the order of OBJECT_TYPES.
constexpr const char *OBJECT_TYPES = "kob kim ksnd kcam null";
constexpr int32_t TYPE_OF_WORD[] = {ITEM_KOB, ITEM_KIM, ITEM_SOUND, ITEM_CAMERA, ITEM_NULL};

constexpr const char *LIGHT_KEYWORDS = "type position color intensity exact falloff anim";
enum LightKeyword {
    LGT_TYPE = 1,
    LGT_POSITION,
    LGT_COLOR,
    LGT_INTENSITY,
    LGT_EXACT,
    LGT_FALLOFF,
    LGT_ANIM,
};

constexpr const char *LIGHT_KINDS = "spot omni";
enum LightKind {
    KIND_SPOT = 1,
    KIND_OMNI,
};

constexpr const char *CAMERA_KEYWORDS = "angleadd upv anim target postarget";
enum CameraKeyword {
    CAM_ANGLEADD = 1,
    CAM_UPV,
    CAM_ANIM,
    CAM_TARGET,
    CAM_POSTARGET,
};

constexpr const char *ANIM_KEYWORDS = "infoch keynum key scale";
enum AnimKeyword {
    ANIM_INFOCH = 1,
    ANIM_KEYNUM,
    ANIM_KEY,
    ANIM_SCALE,
};

// What a block keyword handler answers: the keyword was read, an error was
// recorded, or the word is none of the block's keywords and ends the block.
constexpr int KEYWORD_READ = 1;
constexpr int KEYWORD_FAILED = 0;
constexpr int BLOCK_END = -1;

using ItemOwner = Owned<SceneItem, scene_item_free_all>;
using CameraOwner = Owned<SceneCamera, camera_free_all>;
using TrackOwner = Owned<Track, track_free>;

struct Parser {
    Tokenizer *tok;
    Scene *scene;
    const KsnParseOptions *options;
    bool object_missing;  // the object block being read named a file that cannot be opened (keep_null)
    char token[TOKEN_BUFFER_SIZE];
};

int parse_fail(const char *message) { return module_fail_text(ksn_errors, "%s", message); }

// The tokenizer's failure as the parse's error.
int syntax_fail(const Parser &p) {
    return module_fail_text(ksn_errors, "[PARSE] Line %d: %s", tok_failure_line(p.tok), tok_failure_text(p.tok));
}

// The closing brace of a block, after the word that ended its keyword list.
int expect_block_end(const Parser &p) {
    if (p.token[0] == '}' && p.token[1] == '\0') return 1;
    return module_fail_text(ksn_errors, "[PARSE] Expected '}' but found '%s'.", p.token);
}

// Parent and target numbers count objects from 1. A number past the end of the
// object list leaves the pointer null and the number as it was read.
SceneItem *object_by_number(const Scene *scene, int32_t number) {
    return scene_item_at(scene, number > INT32_MIN ? number - 1 : number);
}

void read_ints(Tokenizer *tok, int32_t *values, int count) {
    for (int i = 0; i < count; ++i) values[i] = tok_int(tok);
}

void read_colour(Tokenizer *tok, uint8_t *colour) {
    for (int i = 0; i < 3; ++i) colour[i] = static_cast<uint8_t>(tok_int(tok) & 0xFF);
}

Vec3 read_vec3(Tokenizer *tok) {
    Vec3 v;
    v.x = tok_float(tok);
    v.y = tok_float(tok);
    v.z = tok_float(tok);
    return v;
}

// One KEY line: time, one value per channel, then tension, continuity, bias.
// The first three channels are multiplied by the block's scale factors.
int parse_key(Parser &p, Track *track, const Vec3 &scale) {
    const float time = tok_float(p.tok);
    TrackKey *key = track_key_at(track, time);
    if (key == nullptr) return module_fail(ksn_errors, KSN_ERR_MEMORY);
    for (int32_t c = 0; c < track->channels; ++c) key->values[c] = tok_float(p.tok);
    const float factors[3] = {scale.x, scale.y, scale.z};
    for (int32_t c = 0; c < track->channels && c < 3; ++c) key->values[c] *= factors[c];
    key->tension = tok_float(p.tok);
    key->continuity = tok_float(p.tok);
    key->bias = tok_float(p.tok);
    return 1;
}

// An ANIM block; INFOCH makes a new track for the owner (replacing an earlier
// one) and must come before the block's first KEY.
int parse_anim(Parser &p, Track **owner) {
    tok_expect(p.tok, "{");
    Vec3 scale{1.0f, 1.0f, 1.0f};
    bool has_infoch = false;
    for (;;) {
        tok_next_required(p.tok, p.token);
        if (tok_failed(p.tok)) return 0;
        switch (keyword_index(p.token, ANIM_KEYWORDS)) {
            case ANIM_INFOCH: {
                const int32_t channels = tok_int(p.tok);
                if (channels < 1 || channels > TRACK_MAX_CHANNELS) return parse_fail("[PARSE] Bad channel count.");
                Track *track = track_create(channels);
                if (track == nullptr) return module_fail(ksn_errors, KSN_ERR_MEMORY);
                track_free(*owner);
                *owner = track;
                has_infoch = true;
                break;
            }
            case ANIM_KEYNUM: (void)tok_int(p.tok); break;
            case ANIM_KEY:
                if (!has_infoch) return parse_fail("[PARSE] Key before infoch.");
                if (!parse_key(p, *owner, scale)) return 0;
                break;
            case ANIM_SCALE: scale = read_vec3(p.tok); break;
            default: return expect_block_end(p);
        }
    }
}

// Mesh directives apply to a KOB object whose file has been loaded.
KobObject *item_mesh(const SceneItem *item) {
    return item->type == ITEM_KOB ? static_cast<KobObject *>(item->data) : nullptr;
}

// SCALE multiplies every vertex of the mesh, ORIGO moves it.
int mesh_directive(Parser &p, SceneItem *item, bool scale) {
    const Vec3 v = read_vec3(p.tok);
    if (p.object_missing) return KEYWORD_READ;
    KobObject *mesh = item_mesh(item);
    if (mesh == nullptr) return parse_fail("[PARSE] Scale or origo without a mesh.");
    if (scale) {
        kob_scale(mesh, v.x, v.y, v.z);
    } else {
        kob_translate(mesh, v.x, v.y, v.z);
    }
    return KEYWORD_READ;
}

// An object whose file cannot be opened, under keep_null: told to the
// caller and kept without a mesh.
int keep_missing(Parser &p, const char *path, const char *reason) {
    p.object_missing = true;
    if (p.options->on_missing != nullptr) p.options->on_missing(p.options->context, path, reason);
    return KEYWORD_READ;
}

int load_object_file(Parser &p, SceneItem *item) {
    const int whole = tok_path(p.tok, p.token);
    if (tok_failed(p.tok)) return KEYWORD_FAILED;
    const char *dir = p.options->object_dir;
    char path[256];
    int length = 0;
    if (dir != nullptr && dir[0] != '\0') {
        length = std::snprintf(path, sizeof path, "%s/%s", dir, p.token);
    } else {
        length = std::snprintf(path, sizeof path, "%s", p.token);
    }
    const bool keep = p.options->missing == KsnMissingObject::keep_null;
    // A cut path would name another file: no such file can be opened.
    if (!whole || length < 0 || length >= static_cast<int>(sizeof path)) {
        if (keep) return keep_missing(p, p.token, std::strerror(ENAMETOOLONG));
        module_fail(object_errors, OBJECT_ERR_OPEN);
        return module_fail(ksn_errors, KSN_ERR_OBJECT);
    }
    if (!object_load(item, path, p.options->texture_dir)) {
        if (keep && kob_error == KOB_ERR_OPEN) {
            const char *reason = module_error_reason(kob_errors);
            return keep_missing(p, path, reason != nullptr ? reason : "cannot be opened");
        }
        return module_fail(ksn_errors, KSN_ERR_OBJECT);
    }
    return KEYWORD_READ;
}

int object_keyword(Parser &p, SceneItem *item) {
    switch (keyword_index(p.token, OBJECT_KEYWORDS)) {
        case OBJ_TYPE: {
            tok_next_required(p.tok, p.token);
            const int kind = keyword_index(p.token, OBJECT_TYPES);
            if (kind == 0) return parse_fail("[PARSE] Bad or no objecttype");
            item->type = TYPE_OF_WORD[kind - 1];
            return KEYWORD_READ;
        }
        case OBJ_FILE: return load_object_file(p, item);
        case OBJ_POSITION: (void)read_vec3(p.tok); return KEYWORD_READ;
        case OBJ_SCALE: return mesh_directive(p, item, true);
        case OBJ_ORIGO: return mesh_directive(p, item, false);
        case OBJ_ANGLES:
        case OBJ_MATERIAL: return KEYWORD_READ;
        case OBJ_ANGLEADD: read_ints(p.tok, item->angleadd, 3); return KEYWORD_READ;
        case OBJ_ANIM: return parse_anim(p, &item->track);
        case OBJ_PARENT:
            item->parent_index = tok_int(p.tok);
            item->parent = object_by_number(p.scene, item->parent_index);
            return KEYWORD_READ;
        case OBJ_VECTOR_ROTATION: item->flags |= ITEM_VECTOR_ROTATION; return KEYWORD_READ;
        default: return BLOCK_END;
    }
}

// Items of the types that are not listed (kim, sound, camera, or no type) are
// read and then freed, since nothing refers to them.
void add_item(Scene *scene, SceneItem *item) {
    scene_add_item(scene, item);
    const bool listed = item->type == ITEM_KOB || item->type == ITEM_NULL || item->type == ITEM_LIGHT;
    if (!listed) scene_item_free_all(item);
}

// Reads a block's keywords up to the word that ends it, which stays in p.token.
template <class Keyword>
int read_block(Parser &p, Keyword keyword) {
    for (;;) {
        tok_next_required(p.tok, p.token);
        if (tok_failed(p.tok)) return 0;
        const int result = keyword();
        if (result == KEYWORD_FAILED) return 0;
        if (result == BLOCK_END) return 1;
    }
}

int parse_object(Parser &p) {
    tok_expect(p.tok, "{");
    ItemOwner item(item_create());
    if (item == nullptr) return module_fail(ksn_errors, KSN_ERR_MEMORY);
    p.object_missing = false;
    if (!read_block(p, [&] { return object_keyword(p, item.get()); })) return 0;
    if (p.object_missing) {
        // Whatever else the block loaded, an object with a missing file has no mesh.
        if (item->type == ITEM_KOB) kob_free(static_cast<KobObject *>(item->data));
        item->data = nullptr;
        item->type = ITEM_NULL;
    }
    if (KobObject *mesh = item_mesh(item.get())) item->radius = kob_radius(mesh);
    add_item(p.scene, item.release());
    return expect_block_end(p);
}

int light_keyword(Parser &p, SceneItem *item, SceneLight *light) {
    switch (keyword_index(p.token, LIGHT_KEYWORDS)) {
        case LGT_TYPE:
            tok_next_required(p.tok, p.token);
            switch (keyword_index(p.token, LIGHT_KINDS)) {
                case KIND_SPOT: light->flags |= LIGHT_SPOT; break;
                case KIND_OMNI: light->flags |= LIGHT_OMNI; break;
                default: break;  // any other kind is read and ignored
            }
            return KEYWORD_READ;
        case LGT_POSITION: (void)read_vec3(p.tok); return KEYWORD_READ;
        case LGT_COLOR: read_colour(p.tok, light->colour); return KEYWORD_READ;
        case LGT_INTENSITY: light->intensity = static_cast<float>(tok_float(p.tok) * 63.0); return KEYWORD_READ;
        case LGT_EXACT: light->flags |= LIGHT_EXACT; return KEYWORD_READ;
        case LGT_FALLOFF:
            light->flags |= LIGHT_FALLOFF;
            light->falloff = tok_float(p.tok);
            return KEYWORD_READ;
        case LGT_ANIM: return parse_anim(p, &item->track);
        default: return BLOCK_END;
    }
}

int parse_light(Parser &p) {
    tok_expect(p.tok, "{");
    ItemOwner item(item_create());
    if (item == nullptr) return module_fail(ksn_errors, KSN_ERR_MEMORY);
    SceneLight *light = light_create();
    item->type = ITEM_LIGHT;
    item->data = light;
    if (!read_block(p, [&] { return light_keyword(p, item.get(), light); })) return 0;
    add_item(p.scene, item.release());
    return expect_block_end(p);
}

int camera_keyword(Parser &p, SceneCamera *camera) {
    switch (keyword_index(p.token, CAMERA_KEYWORDS)) {
        case CAM_ANGLEADD: read_ints(p.tok, camera->angleadd, 3); return KEYWORD_READ;
        case CAM_UPV: {
            const Vec3 up = read_vec3(p.tok);
            camera_set_up(camera, &up);
            return KEYWORD_READ;
        }
        case CAM_ANIM: {
            // The block is read for a track of its own (none without INFOCH),
            // which then becomes the camera's.
            Track *read = nullptr;
            const int ok = parse_anim(p, &read);
            TrackOwner track(read);
            if (!ok) return KEYWORD_FAILED;
            track_free(camera->track);
            camera->track = track.release();
            return KEYWORD_READ;
        }
        case CAM_TARGET:
            camera->target_index = tok_int(p.tok);
            camera->target = object_by_number(p.scene, camera->target_index);
            camera->flags |= CAMERA_TARGET;
            return KEYWORD_READ;
        case CAM_POSTARGET: camera->flags |= CAMERA_POSTARGET; return KEYWORD_READ;
        default: return BLOCK_END;
    }
}

// A later camera block replaces the scene's camera.
int parse_camera(Parser &p) {
    tok_expect(p.tok, "{");
    CameraOwner camera(camera_create());
    if (camera == nullptr) return module_fail(ksn_errors, KSN_ERR_MEMORY);
    if (!read_block(p, [&] { return camera_keyword(p, camera.get()); })) return 0;
    if ((camera->flags & CAMERA_TARGET) == 0) camera->flags |= CAMERA_NO_TARGET;
    camera_free_all(p.scene->camera);
    p.scene->camera = camera.release();
    return expect_block_end(p);
}

int parse_entries(Parser &p) {
    while (tok_next(p.tok, p.token) != nullptr) {
        int ok = 1;
        switch (keyword_index(p.token, TOP_KEYWORDS)) {
            case TOP_OBJECT: ok = parse_object(p); break;
            case TOP_SCENE:
            case TOP_ANIM:
            case TOP_MORPH: return parse_fail("[PARSE] Unknown token.");
            case TOP_LIGHT: ok = parse_light(p); break;
            case TOP_CAMERA: ok = parse_camera(p); break;
            case TOP_FPS: p.scene->fps = tok_float(p.tok); break;
            case TOP_AMBIENT: read_colour(p.tok, p.scene->ambient); break;
            case TOP_ZCLIP:
                p.scene->znear = tok_float(p.tok);
                p.scene->zfar = tok_float(p.tok);
                break;
            case TOP_MAXLIGHT: read_colour(p.tok, p.scene->maxlight); break;
            default:
                // An unknown word ends the entries; only as the last token is it let pass.
                if (tok_next(p.tok, p.token) != nullptr) return parse_fail("[PARSE] Expecting end of file.");
                return 1;
        }
        if (!ok) return 0;
    }
    return 1;
}

// Parses into `scene`; on failure frees it and returns null.
Scene *parse_into(Scene *scene, const char *text, const KsnParseOptions &options) {
    Tokenizer tok = tok_start(text);
    Parser p{};
    p.tok = &tok;
    p.scene = scene;
    p.options = &options;
    tok_expect(p.tok, "__ksn__");
    int ok = parse_entries(p);  // at once done after a failure
    // A failure of the tokenizer is the error, whatever the parse met after it.
    if (tok_failed(p.tok)) ok = syntax_fail(p);
    if (!ok) {
        scene_free_all(scene);
        return nullptr;
    }
    return scene;
}

}  // namespace

Scene *ksn_parse_text(const char *text, const KsnParseOptions &options) {
    Scene *scene = scene_create();
    if (scene == nullptr) return nullptr;
    return parse_into(scene, text, options);
}

Scene *ksn_parse_text(const char *text, const char *object_dir, const char *texture_dir) {
    KsnParseOptions options;
    options.object_dir = object_dir;
    options.texture_dir = texture_dir;
    return ksn_parse_text(text, options);
}

Scene *ksn_load(const char *path, const char *object_dir, const char *texture_dir) {
    KsnParseOptions options;
    options.object_dir = object_dir;
    options.texture_dir = texture_dir;
    return ksn_load(path, options);
}

Scene *ksn_load(const char *path, const KsnParseOptions &options) {
    Scene *scene = scene_create();
    if (scene == nullptr) return nullptr;
    // One zero byte after the data ends the text, which is parsed in place.
    MemoryGuard<char> text(reinterpret_cast<char *>(file_load(path, nullptr, 1)));
    if (text.get() == nullptr) {
        scene_free(scene);
        module_fail(ksn_errors, KSN_ERR_OPEN);
        return nullptr;
    }
    return parse_into(scene, text.get(), options);
}

int object_load(SceneItem *item, const char *path, const char *texture_dir) {
    switch (item->type) {
        case ITEM_KOB: {
            KobObject *mesh = kob_load(path, texture_dir);
            if (mesh == nullptr) return module_fail(object_errors, OBJECT_ERR_KOB);
            kob_free(static_cast<KobObject *>(item->data));  // a second FILE line replaces the mesh
            item->data = mesh;
            return 1;
        }
        case ITEM_KIM:
            std::printf("  \376 Loading kim:%s.. =)\n", path);
            return 1;
        default:
            std::printf("[!] Error: Type missmath!\n");
            return 1;
    }
}

const char *object_error_text() { return module_error_text(object_errors); }
