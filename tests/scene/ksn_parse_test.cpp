/*
 * Feeds scene texts and files to ksn_parse_text and ksn_load, then checks the resulting Scene or,
 * on failure, the null result, ksn_error and the message. The first tests use short texts for one
 * kind of block or error; later ones add KOB meshes on disk, an archive and a round trip through
 * ksn_write. Several failure tests read memory_blocks() before the parse and again after it, which
 * shows that a half-built scene was released. A scene that parses belongs to the test, which frees
 * it through Parsed or by calling scene_free_all.
 */
#include "scene/ksn_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/memory.h"
#include "object/kob_object.h"
#include "scene/ksn_dump.h"
#include "scene/ksn_write.h"
#include "support/test_support.h"

namespace {

// A KOB file with two vertices and nothing else: radius 5.
Bytes two_vertex_kob() {
    ByteWriter w;
    // The magic and the version are big-endian, the counts and floats after them little-endian.
    // The name field is 32 bytes: 4 for "pair" and 28 zeros.
    w.u32be(0x4B4F4200).u16be(0x0125).text("pair").zeros(32 - 4);
    w.u32le(0).u32le(0).u32le(0).u32le(0).u32le(2);  // reserved, materials, textures, surfaces, vertices
    // The vertex lengths are sqrt(9 + 16) = 5 and 1, so the larger one gives the radius of 5 that
    // the load tests expect.
    w.f32le(3).f32le(4).f32le(0);
    w.f32le(0).f32le(0).f32le(1);
    return w.bytes;
}

// Parses a text; the scene is freed with everything in it when the test ends.
struct Parsed {
    // Null after a failed parse. The destructor passes that null on as well, so scene_free_all has
    // to accept it.
    Scene *scene = nullptr;
    explicit Parsed(const std::string &text, const char *object_dir = nullptr)
        : scene(ksn_parse_text(text.c_str(), object_dir, nullptr)) {}
    ~Parsed() { scene_free_all(scene); }
    // Does no null check, so a test must assert p.scene before it reads through the arrow.
    Scene *operator->() const { return scene; }
};

// Counts along the next pointers; an empty list, a null head, gives 0.
int list_length(const SceneItem *item) {
    int n = 0;
    for (; item != nullptr; item = item->next) ++n;
    return n;
}

TEST(KsnParse, HeaderAloneGivesTheStartValues) {
    Parsed p("__KSN__");
    ASSERT_NE(p.scene, nullptr);
    EXPECT_EQ(p->fps, 40.0f);
    EXPECT_EQ(p->znear, 0.0f);
    EXPECT_EQ(p->zfar, 1000.0f);
    EXPECT_EQ(p->maxlight[0], 128);
    EXPECT_EQ(p->maxlight[2], 128);
    EXPECT_EQ(p->objects, nullptr);
    EXPECT_EQ(p->lights, nullptr);
    EXPECT_EQ(p->camera, nullptr);
}

TEST(KsnParse, GlobalValuesAndTheTrailingToken) {
    // Keywords match in either case, and a comma works as the decimal point, so "1,5" reads as
    // 1.5. One leftover word at the end is tolerated; the error test below shows that two are not.
    Parsed p("__ksn__\nFPS 25\nambient 257 2 -1\nZClip 1,5 800\nmaxlight 10 20 30\nstray");
    ASSERT_NE(p.scene, nullptr) << ksn_error_text();
    EXPECT_EQ(p->fps, 25.0f);
    // 257 is 0x101, which leaves 1; likewise -1 leaves 255 in the third channel.
    EXPECT_EQ(p->ambient[0], 1);  // low 8 bits
    EXPECT_EQ(p->ambient[1], 2);
    EXPECT_EQ(p->ambient[2], 255);
    EXPECT_EQ(p->znear, 1.5f);
    EXPECT_EQ(p->zfar, 800.0f);
    EXPECT_EQ(p->maxlight[0], 10);
    EXPECT_EQ(p->maxlight[2], 30);
}

TEST(KsnParse, ErrorsLeaveTheirTextAndFreeThePartialScene) {
    struct Case {
        std::string text;
        std::string error;
    };
    // These errors concern the meaning of the text and carry no line number, unlike the tokenizer
    // errors further down. For the channel count, 0 and 33 lie outside the accepted range. A KEY
    // needs an INFOCH before it, as the channel count decides how many values the key has. SCALE
    // and ORIGO need a mesh that is already loaded, which "type kob" without a FILE does not
    // provide.
    const Case cases[] = {
        {"__ksn__ fps 25 stray more", "[KSN] [PARSE] Expecting end of file."},
        {"__ksn__ object { type null } scene", "[KSN] [PARSE] Unknown token."},
        {"__ksn__ anim { }", "[KSN] [PARSE] Unknown token."},
        {"__ksn__ MORPH", "[KSN] [PARSE] Unknown token."},
        {"__ksn__ object { type box }", "[KSN] [PARSE] Bad or no objecttype"},
        {"__ksn__ object { type null oops }", "[KSN] [PARSE] Expected '}' but found 'oops'."},
        {"__ksn__ light { color 1 2 3 ( }", "[KSN] [PARSE] Expected '}' but found '('."},
        {"__ksn__ object { type null anim { infoch 1 key 0 1 0 0 0 bogus } }",
         "[KSN] [PARSE] Expected '}' but found 'bogus'."},
        {"__ksn__ object { type null anim { key 5 1 2 3 0 0 0 } }", "[KSN] [PARSE] Key before infoch."},
        {"__ksn__ light { anim { infoch 0 } }", "[KSN] [PARSE] Bad channel count."},
        {"__ksn__ camera { anim { infoch 33 } }", "[KSN] [PARSE] Bad channel count."},
        {"__ksn__ object { type kob scale 2 2 2 }", "[KSN] [PARSE] Scale or origo without a mesh."},
        {"__ksn__ object { type null origo 1 0 0 }", "[KSN] [PARSE] Scale or origo without a mesh."},
    };
    for (const Case &c : cases) {
        // Taken for each case separately, so a leak is reported with the text that caused it.
        const int32_t blocks = memory_blocks();
        EXPECT_EQ(ksn_parse_text(c.text.c_str(), nullptr, nullptr), nullptr) << c.text;
        EXPECT_EQ(ksn_error, 3) << c.text;
        EXPECT_EQ(std::string(ksn_error_text()), c.error) << c.text;
        // Asking for the text must not use it up or add a second prefix to it.
        EXPECT_EQ(std::string(ksn_error_text()), c.error) << "asked twice";
        EXPECT_EQ(memory_blocks(), blocks) << c.text;
    }
}

TEST(KsnParse, LongWordInTheBraceMessageIsCut) {
    // 255 characters is the longest word a token holds, so the word itself arrives uncut and only
    // the message is shortened.
    const std::string word(255, 'w');
    const std::string text = "__ksn__ object { type null " + word + " }";
    EXPECT_EQ(ksn_parse_text(text.c_str(), nullptr, nullptr), nullptr);
    const std::string message = "[PARSE] Expected '}' but found '" + word + "'.";
    // "[KSN] " and the words up to the opening quote take 6 + 32 = 38 characters, so 217 of the
    // 255 letters remain and the closing quote is lost.
    EXPECT_EQ(std::string(ksn_error_text()), ("[KSN] " + message).substr(0, 255));
}

// Malformed numbers, a missing word and an early end come back as the KSN
// error with the line of the offending token, whatever the parse met while it
// unwound (a brace, an object type, a channel count), and leave no block.
TEST(KsnParse, TokenizerFailuresReturnWithTheirLine) {
    struct Case {
        const char *text;
        const char *error;
    };
    const Case cases[] = {
        {"__ksn__ camera { upv 0 1 0 target }", "[KSN] [PARSE] Line 1: Malformed integer."},
        {"__ksn__ object type null", "[KSN] [PARSE] Line 1: Expected '{', but found 'type'."},
        {"__ksn__ light { color 1 2", "[KSN] [PARSE] Line 1: Unexpected end of file."},
        {"KSN fps 1", "[KSN] [PARSE] Line 1: Expected '__ksn__', but found 'KSN'."},
        {"", "[KSN] [PARSE] Line 1: Expected '__ksn__', but found ''."},
        {"__ksn__\nfps 25\nzclip 1 far\n", "[KSN] [PARSE] Line 3: Malformed float."},
        {"__ksn__\nambient 1 2\n", "[KSN] [PARSE] Line 3: Unexpected end of file."},
        {"__ksn__ object {\n type", "[KSN] [PARSE] Line 2: Unexpected end of file."},
        {"__ksn__ object { type null\n anim { infoch x } }", "[KSN] [PARSE] Line 2: Malformed integer."},
        {"__ksn__ object { type null anim {\n infoch 3\n key 0 1 2 3 0 0 0\n key 1 1 2 q 0 0 0 } }",
         "[KSN] [PARSE] Line 4: Malformed float."},
        {"__ksn__ object { type kob file", "[KSN] [PARSE] Line 1: Unexpected end of file."},
        {"__ksn__ object { type null }\nobject {\n parent one }", "[KSN] [PARSE] Line 3: Malformed integer."},
        {"__ksn__ light { type spot intensity 1,5 falloff }", "[KSN] [PARSE] Line 1: Malformed float."},
        {"__ksn__ camera { anim }", "[KSN] [PARSE] Line 1: Expected '{', but found '}'."},
    };
    for (const Case &c : cases) {
        const int32_t blocks = memory_blocks();
        EXPECT_EQ(ksn_parse_text(c.text, nullptr, nullptr), nullptr) << c.text;
        EXPECT_EQ(ksn_error, KSN_ERR_TEXT) << c.text;
        EXPECT_STREQ(ksn_error_text(), c.error) << c.text;
        EXPECT_EQ(memory_blocks(), blocks) << c.text;
    }
}

TEST(KsnParse, LightBlocks) {
    // INTENSITY is multiplied by 63 on reading, so 1.5 becomes 94.5.
    Parsed p("__ksn__ light { type omni color 255 128 -1 intensity 1.5 }\n"
             "light { TYPE spot exact falloff 0,5 position 1 2 3 type sun }");
    ASSERT_NE(p.scene, nullptr) << ksn_error_text();
    ASSERT_EQ(list_length(p->lights), 2);
    // New lights go to the front of their list, so the block written last is the head. Objects
    // keep the order of the text.
    const SceneItem *newest = p->lights;
    const SceneItem *first = newest->next;
    EXPECT_EQ(first->type, ITEM_LIGHT);
    const auto *l1 = static_cast<const SceneLight *>(first->data);
    EXPECT_EQ(l1->flags, LIGHT_OMNI);
    EXPECT_EQ(l1->colour[0], 255);
    EXPECT_EQ(l1->colour[1], 128);
    EXPECT_EQ(l1->colour[2], 255);
    EXPECT_EQ(l1->intensity, 94.5f);
    const auto *l2 = static_cast<const SceneLight *>(newest->data);
    // "type sun" names no known light kind and leaves the earlier spot setting alone. FALLOFF
    // stores its number and also sets its flag.
    EXPECT_EQ(l2->flags, LIGHT_SPOT | LIGHT_EXACT | LIGHT_FALLOFF);
    EXPECT_EQ(l2->falloff, 0.5f);
    // The second block has no INTENSITY line, and the value then stays 0.
    EXPECT_EQ(l2->intensity, 0.0f);
}

TEST(KsnParse, AnimBlocks) {
    // SCALE applies to the keys after it until the next SCALE, which replaces the factors and does
    // not multiply them. The first key at 10 becomes 2 2 2. After "scale 1 -1 0,5" the key at 5
    // turns 4 4 4 into 4 -4 2, and the second key at 10 turns 3 3 3 into 3 -3 1.5. KEYNUM 99 has
    // no effect on the number of keys.
    Parsed p("__ksn__ object { type null anim { infoch 3 keynum 99 scale 2 2 2 key 10 1 1 1 0 0 0\n"
             "scale 1 -1 0,5 key 5 4 4 4 0,1 0,2 0,3 key 10 3 3 3 0 0 0 } }\n"
             "object { type null anim { infoch 1 key 0 7 1 1 1 } anim { infoch 2 key 3 1 2 0 0 0 } }");
    ASSERT_NE(p.scene, nullptr) << ksn_error_text();
    const Track *track = p->objects->track;
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->channels, 3);
    // The text has no key at 0; the track brings that one itself. Keys are linked by time, so 5
    // comes before 10 although it was written later.
    ASSERT_EQ(track->key_count, 3);  // keys 0, 5, 10; the second key at 10 refills it
    const TrackKey *k0 = track->first_key;
    const TrackKey *k5 = k0->next;
    const TrackKey *k10 = k5->next;
    EXPECT_EQ(k5->time, 5.0f);
    EXPECT_EQ(k5->values[0], 4.0f);
    EXPECT_EQ(k5->values[1], -4.0f);
    EXPECT_EQ(k5->values[2], 2.0f);
    EXPECT_EQ(k5->tension, 0.1f);
    EXPECT_EQ(k5->continuity, 0.2f);
    EXPECT_EQ(k5->bias, 0.3f);
    EXPECT_EQ(k10->time, 10.0f);
    EXPECT_EQ(k10->values[0], 3.0f);
    EXPECT_EQ(k10->values[1], -3.0f);
    EXPECT_EQ(k10->values[2], 1.5f);

    // A second ANIM block with its own INFOCH replaces the track.
    const Track *second = p->objects->next->track;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->channels, 2);
    // The key at 0 that comes with the new track, plus the one at 3; nothing of the one-channel
    // track is left.
    EXPECT_EQ(second->key_count, 2);
    EXPECT_EQ(second->first_key->next->values[1], 2.0f);
}

TEST(KsnParse, ScaleOfTheAnimBlockFromTheFormat) {
    Parsed p("__ksn__ light { anim { infoch 3 scale 2 2 2 key 10 1 1 1 0 0 0 } }");
    ASSERT_NE(p.scene, nullptr) << ksn_error_text();
    // first_key is the track's own key at 0, so the key from the text is the one after it.
    const TrackKey *key = p->lights->track->first_key->next;
    EXPECT_EQ(key->time, 10.0f);
    EXPECT_EQ(key->values[0], 2.0f);
    EXPECT_EQ(key->values[1], 2.0f);
    EXPECT_EQ(key->values[2], 2.0f);
}

TEST(KsnParse, ObjectTypesAndListing) {
    // The optional lets the parse run inside the capture while the scene lives on after it.
    // emplace builds the Parsed in place, because a copy would hold the same pointer and free the
    // scene twice.
    std::optional<Parsed> parsed;
    const std::string out = capture_stdout([&] {
        parsed.emplace("__ksn__ object { type null angleadd 1 -2 3 vector_rotation angles material position 1 2 3 }\n"
                       "object { type kim file sky.kim }\n"
                       "object { type ksnd } object { type kcam }\n"
                       "object { file untyped.kob }\n"
                       "object { TYPE NULL parent 1 }\n"
                       "object { type null parent 5 }",
                       "objects");
    });
    // The checks wait until the capture is over, since GoogleTest reports failures on stdout and
    // they would otherwise land in the captured text.
    const Parsed &p = *parsed;
    EXPECT_EQ(out,
              "  \376 Loading kim:objects/sky.kim.. =)\n[!] Error: Type missmath!\n");
    ASSERT_NE(p.scene, nullptr) << ksn_error_text();
    ASSERT_EQ(list_length(p->objects), 3);  // kim, sound, camera and untyped items are not listed
    const SceneItem *o1 = p->objects;
    EXPECT_EQ(o1->type, ITEM_NULL);
    // The 2 is set without any directive in the block asking for it; the tests compare the whole
    // flag word, so a change of that default shows up here.
    EXPECT_EQ(o1->flags, 2 | ITEM_VECTOR_ROTATION);
    EXPECT_EQ(o1->angleadd[0], 1);
    EXPECT_EQ(o1->angleadd[1], -2);
    EXPECT_EQ(o1->angleadd[2], 3);
    EXPECT_EQ(o1->parent_index, -1);
    const SceneItem *o2 = o1->next;
    // Parent numbers start at 1, so 1 means the first listed object, and -1 above means no parent.
    EXPECT_EQ(o2->parent_index, 1);
    EXPECT_EQ(o2->parent, o1);
    const SceneItem *o3 = o2->next;
    // The text has seven OBJECT blocks but only three get listed, so 5 is out of range: numbers
    // count the listed objects, not the blocks.
    EXPECT_EQ(o3->parent_index, 5);  // past the list: no pointer, the number stays
    EXPECT_EQ(o3->parent, nullptr);
}

TEST(KsnParse, CameraBlocks) {
    Parsed p("__ksn__ object { type null } camera { target 1 }\n"
             "camera { angleadd 4 5 6 upv 0 -1 0,5 postarget anim { infoch 9 key 0 1 2 3 4 5 6 7 8 9 0 0 0 } }");
    ASSERT_NE(p.scene, nullptr) << ksn_error_text();
    const SceneCamera *camera = p->camera;  // the later block replaces the first camera
    ASSERT_NE(camera, nullptr);
    // Nothing carries over from the first camera: its "target 1" is gone, the index is back at -1
    // and CAMERA_NO_TARGET is set.
    EXPECT_EQ(camera->flags, 8 | CAMERA_POSTARGET | CAMERA_NO_TARGET);
    EXPECT_EQ(camera->angleadd[2], 6);
    EXPECT_EQ(camera->up.y, -1.0f);
    EXPECT_EQ(camera->up.z, 0.5f);
    EXPECT_EQ(camera->target_index, -1);
    ASSERT_NE(camera->track, nullptr);
    EXPECT_EQ(camera->track->channels, 9);
    // A key at 0 fills the one the track already has, so it is first_key itself. The three numbers
    // after the nine channel values are tension, continuity and bias.
    EXPECT_EQ(camera->track->first_key->values[8], 9.0f);

    Parsed q("__ksn__ object { type null } camera { target 1 } ");
    ASSERT_NE(q.scene, nullptr);
    EXPECT_EQ(q->camera->flags, 8 | CAMERA_TARGET);
    EXPECT_EQ(q->camera->target, q->objects);
    // There is no object 3, so the pointer stays null while the number is kept, the same as for an
    // object's parent.
    Parsed r("__ksn__ camera { target 3 }");
    ASSERT_NE(r.scene, nullptr);
    EXPECT_EQ(r->camera->target, nullptr);
    EXPECT_EQ(r->camera->target_index, 3);

    // Each ANIM block gives the camera the track it declares: a later block
    // without INFOCH leaves the camera without one.
    Parsed s("__ksn__ camera { anim { infoch 9 key 0 1 2 3 4 5 6 7 8 9 0 0 0 } anim { keynum 0 } }");
    ASSERT_NE(s.scene, nullptr) << ksn_error_text();
    EXPECT_EQ(s->camera->track, nullptr);
}

TEST(KsnParse, KobObjectsFromFiles) {
    TempDir dir;
    write_file(dir.file("pair.kob"), two_vertex_kob());
    // The second object scales before it moves: (3,4,0) becomes (6,8,0) and then (7,8,0). The
    // other order would give x = (3 + 1) * 2 = 8.
    Parsed p("__ksn__ object { type kob file pair.kob }\n"
             "object { type kob file pair.kob scale 2 2 2 origo 1 0 0 }",
             dir.path().c_str());
    ASSERT_NE(p.scene, nullptr) << ksn_error_text();
    ASSERT_EQ(list_length(p->objects), 2);
    const SceneItem *plain = p->objects;
    EXPECT_EQ(plain->type, ITEM_KOB);
    ASSERT_NE(plain->data, nullptr);
    EXPECT_FLOAT_EQ(plain->radius, 5.0f);
    const SceneItem *moved = plain->next;
    const auto *mesh = static_cast<const KobObject *>(moved->data);
    ASSERT_EQ(mesh->numvertex, 2);
    EXPECT_EQ(mesh->orgvertex[0].x, 7.0f);  // scaled, then moved
    EXPECT_EQ(mesh->orgvertex[0].y, 8.0f);
    EXPECT_EQ(mesh->orgvertex[1].x, 1.0f);
    EXPECT_EQ(mesh->orgvertex[1].z, 2.0f);
    // The farthest vertex is now (7,8,0), and 49 + 64 = 113. A radius taken before SCALE and ORIGO
    // would still be 5.
    EXPECT_FLOAT_EQ(moved->radius, std::sqrt(113.0f));  // measured after the directives
}

TEST(KsnParse, FailedObjectLoadNestsTheTexts) {
    TempDir dir;
    const int32_t blocks = memory_blocks();
    const std::string text = "__ksn__ object { type kob file missing.kob }";
    EXPECT_EQ(ksn_parse_text(text.c_str(), dir.path().c_str(), nullptr), nullptr);
    EXPECT_EQ(ksn_error, 4);
    EXPECT_EQ(object_error, 4);
    EXPECT_STREQ(object_error_text(), "[OBJECT] - [KOB] Unable to open file.");
    // Each layer wraps the text of the one below and appends its own period, hence two periods
    // here and one in the OBJECT text.
    EXPECT_STREQ(ksn_error_text(), "[KSN] - [OBJECT] - [KOB] Unable to open file..");
    EXPECT_EQ(memory_blocks(), blocks);

    // The version bytes are swapped compared with a valid file, 25 01 instead of 01 25. The file
    // ends right after them, so the version has to be judged before the rest of the header is
    // read.
    write_file(dir.file("bad.kob"), {'K', 'O', 'B', 0, 0x25, 0x01});
    const std::string bad = "__ksn__ object { type kob file bad.kob }";
    EXPECT_EQ(ksn_parse_text(bad.c_str(), dir.path().c_str(), nullptr), nullptr);
    EXPECT_STREQ(ksn_error_text(), "[KSN] - [OBJECT] - [KOB] Wrong file version..");

    // A path that does not fit 255 characters cannot be opened.
    const std::string long_dir(250, 'd');
    EXPECT_EQ(ksn_parse_text("__ksn__ object { type kob file abcdef.kob }", long_dir.c_str(), nullptr), nullptr);
    EXPECT_STREQ(ksn_error_text(), "[KSN] - [OBJECT] Unable to open file.");

    // A file name longer than a token is not taken for the file its first 255
    // characters name.
    TempDir here(true);
    const std::string cut(255, 'k');
    write_file(cut, two_vertex_kob());
    // Control case: a name of exactly 255 characters still opens, so the failure below is due to
    // the three extra letters.
    Parsed whole("__ksn__ object { type kob file " + cut + " }");
    EXPECT_NE(whole.scene, nullptr) << ksn_error_text();
    // Cut to 255 characters, this name would match the file just written and load the wrong mesh
    // without any error.
    const std::string long_name = "__ksn__ object { type kob file " + cut + "abc }";
    EXPECT_EQ(ksn_parse_text(long_name.c_str(), nullptr, nullptr), nullptr);
    EXPECT_STREQ(ksn_error_text(), "[KSN] - [OBJECT] Unable to open file.");
}

// keep_null: an object whose file cannot be opened is told to the caller and
// stays as a null object in its place, its mesh directives dropped (and a mesh
// an earlier FILE line loaded freed); a damaged file still fails the parse.
TEST(KsnParse, MissingObjectsCanBeKeptAsNullObjects) {
    TempDir dir;
    write_file(dir.file("pair.kob"), two_vertex_kob());
    write_file(dir.file("bad.kob"), {'K', 'O', 'B', 0, 0x25, 0x01});
    std::vector<std::string> told;
    KsnParseOptions options;
    options.object_dir = dir.path().c_str();
    options.missing = KsnMissingObject::keep_null;
    options.context = &told;
    // The lambda captures nothing; the vector reaches it through the context pointer, so told must
    // outlive each parse that uses these options.
    options.on_missing = [](void *context, const char *path, const char *reason) {
        static_cast<std::vector<std::string> *>(context)->push_back(std::string(path) + ": " + reason);
    };
    const std::string cut(300, 'k');
    // The four objects are a missing file with mesh directives, a good one whose parent is the
    // missing one, a good FILE followed by a missing one, and a name too long for a token.
    const std::string text = "__ksn__ object { type kob file gone.kob scale 2 2 2 origo 1 1 1 }\n"
                             "object { type kob file pair.kob parent 1 }\n"
                             "object { type kob file pair.kob file gone.kob }\n"
                             "object { type kob file " + cut + " }\n"
                             "camera { target 1 }";
    const int32_t blocks = memory_blocks();
    Scene *scene = ksn_parse_text(text.c_str(), options);
    ASSERT_NE(scene, nullptr) << ksn_error_text();
    // One entry per failed FILE line, in the order of the text. The overlong name is told as its
    // first 255 letters, without the object folder.
    const std::vector<std::string> expected = {dir.file("gone.kob") + ": No such file or directory",
                                               dir.file("gone.kob") + ": No such file or directory",
                                               cut.substr(0, 255) + ": File name too long"};
    EXPECT_EQ(told, expected);
    ASSERT_EQ(list_length(scene->objects), 4);
    // scene_item_at counts from 0, whereas PARENT and TARGET count from 1, so "parent 1" and
    // "target 1" both mean this item.
    const SceneItem *gone = scene_item_at(scene, 0);
    EXPECT_EQ(gone->type, ITEM_NULL);
    EXPECT_EQ(gone->data, nullptr);
    const SceneItem *pair = scene_item_at(scene, 1);
    EXPECT_EQ(pair->type, ITEM_KOB);
    EXPECT_EQ(pair->parent, gone) << "the objects after a missing one keep their numbers";
    EXPECT_FLOAT_EQ(pair->radius, 5.0f);
    EXPECT_EQ(scene_item_at(scene, 2)->type, ITEM_NULL);
    EXPECT_EQ(scene_item_at(scene, 2)->data, nullptr) << "the mesh of the first FILE line is not kept";
    EXPECT_EQ(scene_item_at(scene, 3)->type, ITEM_NULL);
    EXPECT_EQ(scene->camera->target, gone);
    scene_free_all(scene);
    EXPECT_EQ(memory_blocks(), blocks);

    // Emptied so that the check below proves the callback was not called for the damaged file.
    told.clear();
    EXPECT_EQ(ksn_parse_text("__ksn__ object { type kob file bad.kob }", options), nullptr);
    EXPECT_STREQ(ksn_error_text(), "[KSN] - [OBJECT] - [KOB] Wrong file version..");
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(KsnLoad, ReadsFilesAndReportsMissingOnes) {
    TempDir dir;
    write_file(dir.file("pair.kob"), two_vertex_kob());
    // The CRLF line ends check that a carriage return counts as white space and does not stick to
    // a word or a file name.
    write_text(dir.file("scene.ksn"), "__KSN__\r\nFPS 30\r\nOBJECT\r\n{\r\n    TYPE kob\r\n    FILE pair.kob\r\n}\r\n");
    Scene *scene = ksn_load(dir.file("scene.ksn").c_str(), dir.path().c_str(), "");
    ASSERT_NE(scene, nullptr) << ksn_error_text();
    EXPECT_EQ(scene->fps, 30.0f);
    ASSERT_NE(scene->objects, nullptr);
    EXPECT_FLOAT_EQ(scene->objects->radius, 5.0f);
    scene_free_all(scene);

    // Counted only after the first scene is freed, so the comparison covers the failed load alone.
    const int32_t blocks = memory_blocks();
    EXPECT_EQ(ksn_load(dir.file("none.ksn").c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(ksn_error, 1);
    EXPECT_STREQ(ksn_error_text(), "[KSN] Unable to open file");
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(KsnLoad, ReadsTheSceneAndItsMeshesFromAnArchive) {
    TempDir dir;
    const std::string text = "__KSN__ OBJECT { TYPE kob FILE pair.kob } OBJECT { TYPE kob FILE meshes/pair.kob }";
    Bytes scene_bytes(text.begin(), text.end());
    Bytes mesh = two_vertex_kob();
    Archive *archive = archive_create(dir.file("pack.dbf").c_str());
    ASSERT_NE(archive, nullptr);
    // The first element is spelled std::pair so that the type of the list can be deduced; the
    // plain braces after it take the same type. The pointers spare a copy of the bytes.
    for (auto [name, bytes] : {std::pair{"scene.ksn", &scene_bytes}, {"pair.kob", &mesh}, {"meshes/pair.kob", &mesh}}) {
        ArchiveEntry *entry = archive_add(archive, name);
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(archive_write(entry, bytes->data(), static_cast<uint32_t>(bytes->size())), 1);
    }
    // The archive is closed before anything is loaded, because ksn_load finds it by path and does
    // not use this handle.
    archive_close(archive);

    // No folder "pack" exists on disk, only pack.dbf, so a load through this path can succeed only
    // from the archive. The second mesh shows that an entry name may itself contain a slash.
    const std::string packed = dir.file("pack");  // the archive's base name as a folder
    Scene *scene = ksn_load((packed + "/scene.ksn").c_str(), packed.c_str(), nullptr);
    ASSERT_NE(scene, nullptr) << ksn_error_text();
    ASSERT_NE(scene->objects, nullptr);
    ASSERT_NE(scene->objects->next, nullptr);
    EXPECT_FLOAT_EQ(scene->objects->radius, 5.0f);
    EXPECT_FLOAT_EQ(scene->objects->next->radius, 5.0f);
    scene_free_all(scene);
}

// What the writer produces reads back the same, but for the light intensities
// (written as stored, read times 63) and the light kinds (always written omni).
TEST(KsnLoad, ReadsWhatTheWriterWrote) {
    TempDir dir(true);  // the writer puts obj<n>.kob into the current folder
    Scene *scene = scene_create();
    scene->ambient[0] = 16;
    scene->maxlight[1] = 200;
    scene->fps = 30.0f;
    scene->znear = 0.5f;
    scene->zfar = 2500.0f;

    SceneItem *light = item_create();
    light->type = ITEM_LIGHT;
    auto *l = light_create();
    l->flags = LIGHT_SPOT | LIGHT_FALLOFF;
    l->colour[0] = 255;
    l->colour[2] = 7;
    l->intensity = 2.0f;
    l->falloff = 0.25f;
    light->data = l;
    scene_add_item(scene, light);

    SceneItem *mesh_item = item_create();
    mesh_item->type = ITEM_KOB;
    KobObject *mesh = kob_new();
    // The count has to be set first: kob_alloc_arrays gets nothing but the mesh and takes the
    // array sizes from it.
    mesh->numvertex = 1;
    ASSERT_TRUE(kob_alloc_arrays(mesh));
    // The length is sqrt(9 + 16) = 5. The item's own radius is not set here, so the 5 checked
    // below is measured when the mesh is read.
    mesh->orgvertex[0] = Vec3{0.0f, 3.0f, 4.0f};
    mesh_item->data = mesh;
    mesh_item->track = track_create(9);
    // This adds a second key beside the one at 0, which is why two are expected after reading.
    TrackKey *key = track_key_at(mesh_item->track, 12.0f);
    // Gives -1, -0.5 and so on up to 3. Such halves are exact both as floats and in short decimal
    // text, so the values can be compared with EXPECT_EQ.
    for (int c = 0; c < 9; ++c) key->values[c] = 0.5f * static_cast<float>(c) - 1.0f;
    key->tension = 0.25f;
    key->continuity = -0.5f;
    key->bias = 0.125f;
    scene_add_item(scene, mesh_item);

    SceneItem *null_item = item_create();
    null_item->type = ITEM_NULL;
    // Only the number is set, not the parent pointer; reading the file back has to turn it into a
    // pointer to the first object.
    null_item->parent_index = 1;
    null_item->flags |= ITEM_VECTOR_ROTATION;
    null_item->angleadd[1] = -40;
    scene_add_item(scene, null_item);

    int written = 0;
    // The capture keeps the writer's progress output out of the test log; the result is passed out
    // through written.
    capture_stdout([&] { written = ksn_write(scene, "scene.ksn"); });
    ASSERT_EQ(written, 1);
    // The meshes the writer left in the current folder are found because dir is both that folder
    // and the object folder.
    Scene *read = ksn_load("scene.ksn", dir.path().c_str(), nullptr);
    ASSERT_NE(read, nullptr) << ksn_error_text();

    EXPECT_EQ(read->ambient[0], 16);
    EXPECT_EQ(read->maxlight[1], 200);
    EXPECT_EQ(read->fps, 30.0f);
    EXPECT_EQ(read->znear, 0.5f);
    EXPECT_EQ(read->zfar, 2500.0f);

    ASSERT_EQ(list_length(read->lights), 1);
    const auto *rl = static_cast<const SceneLight *>(read->lights->data);
    // The spot kind comes back as omni, while the falloff flag survives because the FALLOFF value
    // is written.
    EXPECT_EQ(rl->flags, LIGHT_OMNI | LIGHT_FALLOFF);
    EXPECT_EQ(rl->colour[0], 255);
    EXPECT_EQ(rl->colour[2], 7);
    EXPECT_EQ(rl->intensity, 2.0f * 63.0f);
    EXPECT_EQ(rl->falloff, 0.25f);

    ASSERT_EQ(list_length(read->objects), 2);
    const SceneItem *ro = read->objects;
    EXPECT_EQ(ro->type, ITEM_KOB);
    EXPECT_FLOAT_EQ(ro->radius, 5.0f);
    ASSERT_NE(ro->track, nullptr);
    EXPECT_EQ(ro->track->channels, 9);
    ASSERT_EQ(ro->track->key_count, 2);
    const TrackKey *rk = ro->track->first_key->next;
    EXPECT_EQ(rk->time, 12.0f);
    // key still points into the scene that was written, so that scene may be freed only after this
    // comparison.
    for (int c = 0; c < 9; ++c) EXPECT_EQ(rk->values[c], key->values[c]) << c;
    EXPECT_EQ(rk->tension, 0.25f);
    EXPECT_EQ(rk->continuity, -0.5f);
    EXPECT_EQ(rk->bias, 0.125f);
    const SceneItem *rn = ro->next;
    EXPECT_EQ(rn->type, ITEM_NULL);
    EXPECT_EQ(rn->parent, ro);
    EXPECT_EQ(rn->flags, 2 | ITEM_VECTOR_ROTATION);
    EXPECT_EQ(rn->angleadd[1], -40);

    // The writer gave the scene its default camera: 9 channels, z at -1000.
    ASSERT_NE(read->camera, nullptr);
    EXPECT_EQ(read->camera->flags, 8 | CAMERA_POSTARGET | CAMERA_NO_TARGET);
    ASSERT_NE(read->camera->track, nullptr);
    EXPECT_EQ(read->camera->track->first_key->values[2], -1000.0f);
    scene_free_all(read);
    scene_free_all(scene);
}

// Inputs that once misbehaved, and a few small valid files. None of them
// holds a malformed number, which would stop the program.
TEST(KsnLoad, RegressionFilesEndCleanly) {
    int files = 0;
    capture_stdout([&] {
        files = replay_regressions("regress/ksn", [](const std::string &path) {
            Scene *scene = ksn_load(path.c_str(), nullptr, nullptr);
            // A rejected file gives null here, and scene_free_all is called for it all the same.
            scene_free_all(scene);
            return scene != nullptr;
        });
    });
    // Without this check an empty or misplaced regression folder would pass unnoticed.
    EXPECT_GT(files, 0);
}

}  // namespace
