// The KSN scene text and its parser; the object loader that fetches each
// object's file by type.
#pragma once

#include <cstdint>

#include "core/module_error.h"
#include "scene/scene.h"

// KSN module: 0 none, then the codes below.
extern int32_t ksn_error;
extern ModuleError ksn_errors;
inline constexpr int32_t KSN_ERR_OPEN = 1;
inline constexpr int32_t KSN_ERR_MEMORY = 2;
inline constexpr int32_t KSN_ERR_TEXT = 3;    // a "[PARSE] ..." message
inline constexpr int32_t KSN_ERR_OBJECT = 4;  // an object's file failed to load: the OBJECT text

// OBJECT module (the object loader): 0 none, then the codes below.
extern int32_t object_error;
extern ModuleError object_errors;
inline constexpr int32_t OBJECT_ERR_OPEN = 1;
inline constexpr int32_t OBJECT_ERR_MEMORY = 2;
inline constexpr int32_t OBJECT_ERR_TEXT = 3;
inline constexpr int32_t OBJECT_ERR_KOB = 4;  // the KOB reader failed: its text

// What the parser does with an object whose file cannot be opened (a damaged
// file always fails the parse).
enum class KsnMissingObject {
    fail,       // the parse fails with code 4, as for any object that does not load
    keep_null,  // the object stays as a null object without a mesh, told to on_missing
};

struct KsnParseOptions {
    const char *object_dir = nullptr;   // put with "/" in front of every object file name when not empty
    const char *texture_dir = nullptr;  // where the objects' textures are looked up (kob_load)
    KsnMissingObject missing = KsnMissingObject::fail;
    // keep_null: called once for each object file that cannot be opened, with
    // the path tried and the system's reason; the object's SCALE and ORIGO are
    // then read and dropped, and it keeps its place, so PARENT and TARGET
    // numbers still count it.
    void (*on_missing)(void *context, const char *path, const char *reason) = nullptr;
    void *context = nullptr;
};

[[nodiscard]] Scene *ksn_load(const char *path, const char *object_dir, const char *texture_dir);
[[nodiscard]] Scene *ksn_load(const char *path, const KsnParseOptions &options);
// The parser over a NUL-terminated KSN text in memory (ksn_load reads the file
// and calls this core). On failure the partial scene is freed and null
// returned. A malformed number, a missing "{" or an early end of the text is
// code 3 with "[PARSE] Line N: " and the tokenizer's reason ("Malformed
// float.", "Unexpected end of file.", "Expected '{', but found 'x'.").
[[nodiscard]] Scene *ksn_parse_text(const char *text, const char *object_dir, const char *texture_dir);
[[nodiscard]] Scene *ksn_parse_text(const char *text, const KsnParseOptions &options);
[[nodiscard]] int object_load(SceneItem *item, const char *path, const char *texture_dir);
const char *object_error_text();
