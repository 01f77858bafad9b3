// The reader of version 1 LightWave scenes.
//
// The scene file is read as a stream of tokens, so line breaks carry no
// meaning. The top level knows a handful of keywords and stops, keeping what
// it has read, at the first word it does not know; LoadObject, AddNullObject,
// AddLight and ShowCamera open sections whose own keywords are listed below.
// Malformed numbers and an unexpected end of the text are the tokenizer's
// failures: every read after one acts as at the end of the text, so the
// reader unwinds, printing nothing more, and reports the failure with its line
// (lws_parse_failure).
//
// The lenient mode reads the scenes that older programs wrote, full of words
// this reader does not know. A word that is none of the keywords where it
// stands is skipped together with the numbers that follow it (a word after it,
// say a file name, is met as the next keyword and skipped in its turn, so no
// known keyword is ever swallowed), and a "[?] Skipped" line tells of it. A
// section also ends, unread, at a word the top level reads, so a section left
// open never takes in the next object or light; and CameraMotion at the top
// level starts the camera section when no camera has been read. Everything
// else reads as in the strict mode: numbers, motions, version and files.
//
// Conversions into the engine's conventions: motion channel 1 (y) changes
// sign, heading and pitch swap places, and the three angles go from degrees to
// 16384 units per turn; the ambient colour is divided by 4 and scaled by the
// ambient intensity (its bytes wrap round); a light falloff f other than 1
// becomes the falloff 1 - f. The first two rules are shared with the reader
// of later versions (lws_scene.h).
#include "lws.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "core/text.h"
#include "core/tokenizer.h"
#include "core/console.h"
#include "lightwave/lwo.h"
#include "object/kob_geometry.h"
#include "object/kob_object.h"

namespace {

// The tokenizer's reason of the last read when it failed on a token, else empty.
char parse_failure[TOK_REASON_SIZE];

}  // namespace

const char *lws_parse_failure() {
    return lws_error == LWS_ERR_TEXT && parse_failure[0] != '\0' ? parse_failure : nullptr;
}

namespace {

constexpr const char *TOP_KEYWORDS =
    "LoadObject AddLight AmbientColor FirstFrame LastFrame FrameStep FramesPerSecond AddNullObject ShowCamera";
enum TopKeyword {
    TOP_LOAD_OBJECT = 1,
    TOP_ADD_LIGHT,
    TOP_AMBIENT_COLOR,
    TOP_FIRST_FRAME,
    TOP_LAST_FRAME,
    TOP_FRAME_STEP,
    TOP_FPS,
    TOP_ADD_NULL_OBJECT,
    TOP_SHOW_CAMERA,
};

constexpr const char *OBJECT_KEYWORDS =
    "ShowObject ObjectMotion EndBehavior ShadowOptions LockedChannels ParentObject GoalObject HLimits PLimits "
    "BLimits IKAnchor DisplacementMap ClipMap DistantDissolve PivotPoint MetaMorph";
enum ObjectKeyword {
    OBJ_SHOW_OBJECT = 1,
    OBJ_MOTION,
    OBJ_END_BEHAVIOR,
    OBJ_SHADOW_OPTIONS,
    OBJ_LOCKED_CHANNELS,
    OBJ_PARENT,
    OBJ_GOAL,
    OBJ_HLIMITS,
    OBJ_PLIMITS,
    OBJ_BLIMITS,
    OBJ_IK_ANCHOR,
    OBJ_DISPLACEMENT_MAP,
    OBJ_CLIP_MAP,
    OBJ_DISTANT_DISSOLVE,
    OBJ_PIVOT_POINT,
    OBJ_METAMORPH,
};

constexpr const char *LIGHT_KEYWORDS =
    "LightName ShowLight LightMotion EndBehavior LightColor LgtIntensity LightType ShadowCasting AddLight "
    "ShadowType TargetObject LightFalloff LightRange";
enum LightKeyword {
    LGT_NAME = 1,
    LGT_SHOW,
    LGT_MOTION,
    LGT_END_BEHAVIOR,
    LGT_COLOR,
    LGT_INTENSITY,
    LGT_TYPE,
    LGT_SHADOW_CASTING,
    LGT_ADD_LIGHT,
    LGT_SHADOW_TYPE,
    LGT_TARGET,
    LGT_FALLOFF,
    LGT_RANGE,
};

constexpr const char *CAMERA_KEYWORDS = "CameraMotion EndBehavior TargetObject DepthofField LockedChannels";
enum CameraKeyword {
    CAM_MOTION = 1,
    CAM_END_BEHAVIOR,
    CAM_TARGET,
    CAM_DEPTH_OF_FIELD,
    CAM_LOCKED_CHANNELS,
};

using ItemOwner = Owned<SceneItem, scene_item_free_all>;

struct Reader {
    Tokenizer *tok;
    Scene *scene;
    int mode;          // LWS_STRICT or LWS_LENIENT
    const char *text;  // the whole scene, for line numbers
};

// The line (from 1) on which the word just read by the tokenizer starts.
int line_of_last_word(const Reader &r, const char *word) {
    const char *end = r.tok->cursor;
    std::size_t length = std::strlen(word);
    const char *start = end;
    while (start > r.text && length > 0) {
        --start;
        if (!std::isspace(static_cast<unsigned char>(*start))) --length;
    }
    int line = 1;
    for (const char *p = r.text; p < start; ++p) line += *p == '\n';
    return line;
}

// What a section's next word is, besides the place of a keyword in its list:
// none of its keywords (strict mode), a word skipped with its numbers, or the
// end of the section (lenient mode; the word is left for the top level).
constexpr int WORD_UNKNOWN = 0;
constexpr int WORD_SKIPPED = -1;
constexpr int SECTION_END = -2;

// Skips the numbers after a word that was read and is not known where it stands.
void skip_word(Reader &r, const char *word) {
    char value[TOKEN_BUFFER_SIZE];
    int values = 0;
    while (tok_peek(r.tok, value) != nullptr && tok_is_number(value)) {
        tok_next(r.tok, value);
        ++values;
    }
    std::printf("[?] Skipped '%s' (%i values)\n", word, values);
}

// A word the top level reads: one of its keywords, and in the lenient mode
// CameraMotion while the scene has no camera.
bool top_level_word(const Reader &r, const char *word) {
    if (keyword_index(word, TOP_KEYWORDS) != 0) return true;
    return r.mode == LWS_LENIENT && r.scene->camera == nullptr && text_equal_nocase(word, "CameraMotion");
}

// The lenient reading of a section's next word, which has been peeked into
// `word`: a keyword is taken, a word the top level reads ends the section, and
// any other word is skipped.
int lenient_word(Reader &r, const char *keywords, char *word) {
    const int keyword = keyword_index(word, keywords);
    if (keyword == 0 && top_level_word(r, word)) return SECTION_END;
    tok_next(r.tok, word);
    if (keyword != 0) return keyword;
    skip_word(r, word);
    return WORD_SKIPPED;
}

// The next word of an object or light section; an early end of the text is a
// parse error.
int section_word(Reader &r, const char *keywords, char *word) {
    if (r.mode != LWS_LENIENT) {
        tok_next_required(r.tok, word);
        if (tok_failed(r.tok)) return SECTION_END;
        return keyword_index(word, keywords);
    }
    tok_peek_required(r.tok, word);
    if (tok_failed(r.tok)) return SECTION_END;
    return lenient_word(r, keywords, word);
}

// Reads the values of one key into a zero-filled array of the track's width.
// Values beyond 32 channels are read and dropped, so the rest of the file
// reads on; a key with fewer channels converts its missing angles as 0.
void read_key_values(Tokenizer *tok, int32_t channels, float (&values)[TRACK_MAX_CHANNELS]) {
    for (int32_t c = 0; c < channels; ++c) {
        const float value = tok_float(tok);
        if (c < TRACK_MAX_CHANNELS) values[c] = value;
    }
    double converted[LWS_MOTION_CHANNELS];
    for (int c = 0; c < LWS_MOTION_CHANNELS; ++c) converted[c] = values[c];
    lws_engine_axes(converted, LWS_DEGREES);
    for (int c = 0; c < LWS_MOTION_CHANNELS; ++c) values[c] = static_cast<float>(converted[c]);
}

void set_ambient(Tokenizer *tok, Scene *scene) {
    int32_t colour[3];
    for (int32_t &component : colour) component = tok_int(tok);
    tok_expect(tok, "AmbIntensity");
    const float intensity = tok_float(tok);
    for (int c = 0; c < 3; ++c) scene->ambient[c] = lws_ambient_byte_wrapping(colour[c], intensity);
}

int lws_read_motion(Tokenizer *tok, SceneItem *item) {
    // The motion's name between parentheses; only unnamed motions are known.
    char before[TOKEN_BUFFER_SIZE], name[TOKEN_BUFFER_SIZE], after[TOKEN_BUFFER_SIZE];
    tok_next_required(tok, before);
    tok_next_required(tok, name);
    tok_next_required(tok, after);
    if (!text_equal_nocase(name, "unnamed")) {
        return module_fail_text(lws_errors, "Expected: 'unnamed' but found '%s'", name);
    }

    const int32_t channels = tok_int(tok);
    const int32_t keys = tok_int(tok);
    if (tok_failed(tok)) return 0;
    std::printf("  \376 Objectmotion (channels,keys): %i,%i\n", channels, keys);
    // More than 32 channels keep the first 32; a motion without channels has
    // nothing to keep. Either way every number is read, so the file reads on.
    Track *track = channels >= 1 ? track_create(channels < TRACK_MAX_CHANNELS ? channels : TRACK_MAX_CHANNELS)
                                 : nullptr;
    if (item->track != nullptr) track_free(item->track);
    item->track = track;

    for (int32_t k = 0; k < keys; ++k) {
        float values[TRACK_MAX_CHANNELS] = {};
        read_key_values(tok, channels, values);
        const int32_t frame = tok_int(tok);
        (void)tok_int(tok);  // linear flag
        const float tension = tok_float(tok);
        const float continuity = tok_float(tok);
        const float bias = tok_float(tok);
        if (tok_failed(tok)) return 0;
        TrackKey *key = track != nullptr ? track_key_at(track, static_cast<float>(frame)) : nullptr;
        if (key == nullptr) continue;
        std::memcpy(key->values, values, sizeof(float) * static_cast<std::size_t>(track->channels));
        key->tension = tension;
        key->continuity = continuity;
        key->bias = bias;
    }
    return 1;
}

int read_object_keywords(Reader &r, ItemOwner &item) {
    Tokenizer *tok = r.tok;
    char word[TOKEN_BUFFER_SIZE];
    for (;;) {
        switch (section_word(r, OBJECT_KEYWORDS, word)) {
            case OBJ_SHOW_OBJECT: {
                const int32_t refresh = tok_int(tok);
                const int32_t colour = tok_int(tok);
                if (tok_failed(tok)) break;
                std::printf("  \376 Refresh and Colorvalue: %i,%i\n", refresh, colour);
                break;
            }
            case OBJ_MOTION: (void)lws_read_motion(tok, item.get()); break;
            case OBJ_END_BEHAVIOR:
                std::printf("  \376 Loop behavior\n");
                (void)tok_int(tok);
                break;
            case OBJ_SHADOW_OPTIONS:
                (void)tok_int(tok);
                if (tok_failed(tok)) break;
                std::printf("  \376 Shadow options..  ending object..\n");
                scene_add_item(r.scene, item.release());
                return 1;
            case OBJ_LOCKED_CHANNELS:
            case OBJ_GOAL:
            case OBJ_IK_ANCHOR: (void)tok_int(tok); break;
            case OBJ_PARENT:
                item->parent_index = tok_int(tok);
                if (tok_failed(tok)) break;
                std::printf("  \376 Parent object: %i\n", item->parent_index);
                break;
            case OBJ_HLIMITS:
            case OBJ_PLIMITS:
            case OBJ_BLIMITS:
                (void)tok_float(tok);
                (void)tok_float(tok);
                break;
            case OBJ_DISPLACEMENT_MAP:
            case OBJ_CLIP_MAP:
            case OBJ_DISTANT_DISSOLVE: break;
            case OBJ_PIVOT_POINT: {
                const float x = tok_float(tok);
                const float y = tok_float(tok);
                const float z = tok_float(tok);
                if (item->type == ITEM_KOB && item->data != nullptr) {
                    kob_translate(static_cast<KobObject *>(item->data), x, y, z);
                }
                break;
            }
            case OBJ_METAMORPH: (void)tok_float(tok); break;
            case WORD_SKIPPED: break;
            case SECTION_END:
                scene_add_item(r.scene, item.release());
                return 1;
            default: return module_fail_text(lws_errors, "[LWS] Unsupported or unknown chunk");
        }
    }
}

void light_falloff(SceneLight *light, float falloff) {
    if (falloff == 1.0f) return;
    light->flags |= LIGHT_FALLOFF;
    light->falloff = 1.0f - falloff;
}

int read_light_keywords(Reader &r, ItemOwner &item) {
    Tokenizer *tok = r.tok;
    SceneLight *light = static_cast<SceneLight *>(item->data);
    char word[TOKEN_BUFFER_SIZE];
    for (;;) {
        const int keyword = section_word(r, LIGHT_KEYWORDS, word);
        if (keyword == WORD_UNKNOWN) return module_fail_text(lws_errors, "[LIGHT] Unsupported or unknown chunk");
        if (keyword == WORD_SKIPPED) continue;
        if (keyword == SECTION_END) {
            scene_add_item(r.scene, item.release());
            return 1;
        }
        std::printf("dolight: %s\n", word);
        switch (keyword) {
            case LGT_NAME: {
                char name[TOKEN_BUFFER_SIZE];
                tok_next_required(tok, name);
                if (tok_failed(tok)) break;
                std::printf("  \376 Light name: %s\n", name);
                break;
            }
            case LGT_SHOW: {
                const int32_t refresh = tok_int(tok);
                const int32_t colour = tok_int(tok);
                if (tok_failed(tok)) break;
                std::printf("  \376 Refresh & Color value: %i,%i\n", refresh, colour);
                break;
            }
            case LGT_MOTION: (void)lws_read_motion(tok, item.get()); break;
            case LGT_END_BEHAVIOR: {
                const int32_t behavior = tok_int(tok);
                if (!tok_failed(tok)) std::printf("  \376 Endbehavior: %i\n", behavior);
                break;
            }
            case LGT_COLOR:
                for (uint8_t &component : light->colour) component = static_cast<uint8_t>(tok_int(tok));
                if (tok_failed(tok)) break;
                std::printf("  \376 Lightcolor: (%i,%i,%i)\n", light->colour[0], light->colour[1], light->colour[2]);
                break;
            case LGT_INTENSITY:
                light->intensity = tok_float(tok);
                if (tok_failed(tok)) break;
                std::printf("  \376 Lightintens..\n");
                break;
            case LGT_TYPE:
                (void)tok_int(tok);
                if (tok_failed(tok)) break;
                std::printf("  \376 Lighttype...\n");
                break;
            case LGT_SHADOW_CASTING: {
                const int32_t casting = tok_int(tok);
                if (tok_failed(tok)) break;
                std::printf("  \376 Shadowcasting: %i\n", casting);
                scene_add_item(r.scene, item.release());
                return 1;
            }
            case LGT_ADD_LIGHT: std::printf("  \376 Adding light to scene\n"); break;
            case LGT_SHADOW_TYPE:
                (void)tok_int(tok);
                if (tok_failed(tok)) break;
                std::printf("  \376 Shadowtype\n");
                scene_add_item(r.scene, item.release());
                return 1;
            case LGT_TARGET: (void)tok_int(tok); break;
            case LGT_FALLOFF:
                light_falloff(light, tok_float(tok));
                if (tok_failed(tok)) break;
                std::printf("  \376 Falloff...\n");
                break;
            case LGT_RANGE: (void)tok_float(tok); break;
            default: break;
        }
    }
}

int lws_read_object(Reader &r, int is_null) {
    std::printf("\376 Reading object information\n");
    char path[TOKEN_BUFFER_SIZE];
    const int whole = tok_path(r.tok, path);
    if (tok_failed(r.tok)) return 0;

    ItemOwner item(lws_new_object(is_null ? nullptr : path, whole != 0, LWO_ALL_LAYERS));
    if (item == nullptr) return 0;
    return read_object_keywords(r, item);
}

int lws_read_light(Reader &r) {
    ItemOwner item(lws_new_light());
    if (item == nullptr) return 0;
    return read_light_keywords(r, item);
}

// The next word of the camera section. The strict mode ends the section at
// any word that is none of its keywords, consumed with it; the end of the
// text ends it in both modes.
int camera_word(Reader &r, char *word) {
    if (r.mode != LWS_LENIENT) {
        if (tok_next(r.tok, word) == nullptr) return SECTION_END;
        const int keyword = keyword_index(word, CAMERA_KEYWORDS);
        return keyword != 0 ? keyword : SECTION_END;
    }
    if (tok_peek(r.tok, word) == nullptr) return SECTION_END;
    return lenient_word(r, CAMERA_KEYWORDS, word);
}

// What one keyword does to the camera section.
constexpr int CAMERA_GOES_ON = 1;
constexpr int CAMERA_ENDS = 0;
constexpr int CAMERA_FAILED = -1;

int camera_keyword(Reader &r, SceneCamera *camera, int keyword) {
    switch (keyword) {
        case CAM_MOTION: {
            ItemOwner motion(item_create());
            if (motion == nullptr) {
                module_fail(lws_errors, LWS_ERR_MEMORY);
                return CAMERA_FAILED;
            }
            (void)lws_read_motion(r.tok, motion.get());
            track_free(camera->track);
            camera->track = motion->track;
            motion->track = nullptr;
            return CAMERA_GOES_ON;
        }
        case CAM_END_BEHAVIOR: (void)tok_int(r.tok); return CAMERA_GOES_ON;
        case CAM_TARGET:
            camera->target_index = tok_int(r.tok);
            if (tok_failed(r.tok)) return CAMERA_ENDS;
            std::printf("  + Target: %i\n", camera->target_index);
            return CAMERA_ENDS;
        case CAM_DEPTH_OF_FIELD: (void)tok_int(r.tok); return CAMERA_ENDS;
        case CAM_LOCKED_CHANNELS:
            std::printf("  + Locked channels\n");
            (void)tok_int(r.tok);
            return CAMERA_GOES_ON;
        case WORD_SKIPPED: return CAMERA_GOES_ON;
        default: return CAMERA_ENDS;
    }
}

// Entered after ShowCamera and its two values (first_keyword 0), or in the
// lenient mode after a CameraMotion that starts the section (CAM_MOTION).
int lws_read_camera(Reader &r, int first_keyword) {
    std::printf("\376 Reading camera\n");
    SceneCamera *camera = camera_create();
    if (camera == nullptr) return module_fail(lws_errors, LWS_ERR_MEMORY);
    camera_free_all(r.scene->camera);
    r.scene->camera = camera;

    char word[TOKEN_BUFFER_SIZE];
    int keyword = first_keyword != 0 ? first_keyword : camera_word(r, word);
    for (;;) {
        const int result = camera_keyword(r, camera, keyword);
        if (result == CAMERA_FAILED) return 0;
        if (result == CAMERA_ENDS) return 1;
        keyword = camera_word(r, word);
    }
}

// The top-level keywords up to the end of the text, or in the strict mode up
// to the first word that is none of them; 0 when an object or a light failed
// (lws_error tells why).
int read_top_level(Reader &r) {
    char word[TOKEN_BUFFER_SIZE];
    while (tok_next(r.tok, word) != nullptr) {
        int ok = 1;
        switch (keyword_index(word, TOP_KEYWORDS)) {
            case TOP_LOAD_OBJECT: ok = lws_read_object(r, 0); break;
            case TOP_ADD_LIGHT: ok = lws_read_light(r); break;
            case TOP_AMBIENT_COLOR: set_ambient(r.tok, r.scene); break;
            case TOP_FIRST_FRAME:
            case TOP_LAST_FRAME:
            case TOP_FRAME_STEP: (void)tok_int(r.tok); break;
            case TOP_FPS: r.scene->fps = tok_float(r.tok); break;
            case TOP_ADD_NULL_OBJECT:
                // A null object that fails is reported and left out.
                if (!lws_read_object(r, 1) && !tok_failed(r.tok)) std::printf("%s\n", lws_error_text());
                break;
            case TOP_SHOW_CAMERA:
                (void)tok_int(r.tok);
                (void)tok_int(r.tok);
                ok = lws_read_camera(r, 0);
                break;
            default:
                if (r.mode != LWS_LENIENT) {
                    console_error("lws2ksn",
                                  "stopped at the unknown word '%s' on line %d; the rest of the scene is not read "
                                  "(--lenient reads on)",
                                  word, line_of_last_word(r, word));
                    return 1;
                }
                // The one word the lenient top level reads beyond its
                // keywords: CameraMotion before any camera.
                if (top_level_word(r, word)) {
                    ok = lws_read_camera(r, CAM_MOTION);
                } else {
                    skip_word(r, word);
                }
                break;
        }
        if (!ok) return 0;
    }
    return 1;
}

}  // namespace

namespace {

// The tokenizer's failure as the read's error: "[LWS] Line N: reason", its
// reason kept for lws_parse_failure.
std::nullptr_t parse_failed(const Tokenizer *tok, Scene *scene) {
    scene_free_all(scene);
    std::snprintf(parse_failure, sizeof parse_failure, "%s", tok_failure_text(tok));
    return module_fail_text_null(lws_errors, "Line %d: %s", tok_failure_line(tok), tok_failure_text(tok));
}

}  // namespace

void lws_parse_failure_clear() { parse_failure[0] = '\0'; }

Scene *lws_parse_v1(const char *text, int mode) {
    lws_parse_failure_clear();
    Tokenizer tokenizer = tok_start(text);
    Tokenizer *tok = &tokenizer;
    tok_expect(tok, "LWSC");
    if (tok_failed(tok)) return parse_failed(tok, nullptr);
    Scene *scene = scene_create();
    if (scene == nullptr) {
        module_fail(lws_errors, LWS_ERR_MEMORY);
        return nullptr;
    }

    const int32_t version = tok_int(tok);
    if (tok_failed(tok)) return parse_failed(tok, scene);
    if (version > 1) {
        module_fail_text(lws_errors, "Wrong version number: %i", version);
        scene_free_all(scene);
        return nullptr;
    }
    std::printf("Version: %i\n", version);
    Reader r{tok, scene, mode, text};
    const int ok = read_top_level(r);
    if (tok_failed(tok)) return parse_failed(tok, scene);
    if (!ok) {
        scene_free_all(scene);
        return nullptr;
    }
    return scene;
}
