/*
 * Turns OBJ and MTL text into a model and a list of materials, line by line. LineReader cuts out
 * the lines and Words splits them; both point into the caller's text, which must outlive the
 * reading. obj_read passes the lines to one ObjState, whose current material, smoothing and
 * membership apply to the surfaces that follow. With an object name it still stores the whole
 * model, marking surfaces and corners with their membership, and obj_select then drops what lies
 * outside. A failure leaves its reason, with the line number where there is one, in the error
 * text.
 */
#include "obj_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// A line's words, split at blanks and tabs.
struct Words {
    // Moving p is the whole state of a reading, so copying a Words or saving p allows a return to
    // an earlier word.
    const char *p;
    const char *end;

    bool at_end() {
        skip_blanks();
        return p == end;
    }
    void skip_blanks() {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
    }
    std::string_view next() {
        skip_blanks();
        const char *start = p;
        while (p < end && *p != ' ' && *p != '\t') ++p;
        return {start, static_cast<std::size_t>(p - start)};
    }
    // The rest of the line without its leading and trailing blanks.
    std::string_view rest() {
        skip_blanks();
        // The end is trimmed in a local, and p stays on the first word, so the same words can
        // still be read one by one afterwards.
        const char *e = end;
        while (e > p && (e[-1] == ' ' || e[-1] == '\t')) --e;
        return {p, static_cast<std::size_t>(e - p)};
    }
};

// from_chars takes no leading plus sign, so one is skipped, and it accepts "inf" and "nan", which
// isfinite refuses. The whole word must be used up: "1.5x" fails.
bool parse_float(std::string_view word, float &value) {
    const char *b = word.data(), *e = word.data() + word.size();
    if (b < e && *b == '+') ++b;
    if (b == e) return false;
    const auto [ptr, ec] = std::from_chars(b, e, value);
    return ec == std::errc() && ptr == e && std::isfinite(value);
}

bool parse_int(std::string_view word, int64_t &value) {
    const char *b = word.data(), *e = word.data() + word.size();
    if (b < e && *b == '+') ++b;
    if (b == e) return false;
    const auto [ptr, ec] = std::from_chars(b, e, value);
    return ec == std::errc() && ptr == e;
}

// Where the text stands and why it failed.
struct LineReader {
    const char *p;
    const char *end;
    int64_t line = 0;
    std::string *error;

    bool next(Words &words) {
        if (p >= end) return false;
        const char *start = p;
        const void *nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char *e = nl != nullptr ? static_cast<const char *>(nl) : end;
        p = nl != nullptr ? e + 1 : end;
        // Drops the carriage return of CRLF files, which would otherwise stick to the last word.
        if (e > start && e[-1] == '\r') --e;
        ++line;
        words = {start, e};
        return true;
    }

    bool fail(const std::string &reason) {
        *error = "line " + std::to_string(line) + ": " + reason;
        return false;
    }
    bool out_of_memory() { return fail("out of memory"); }
    bool bad_number(std::string_view word, const char *what) {
        return fail(std::string("'") + std::string(word) + "' is not a number (" + what + ")");
    }
};

// KOB counts and indices are int32_t; keeping the arrays within this lets index() narrow its
// result without loss.
constexpr int64_t MAX_COUNT = std::numeric_limits<int32_t>::max();

struct ObjState {
    ObjModel &model;
    LineReader in;
    const char *object;
    std::string material;
    bool smooth = false;
    int32_t use = -1;  // the current (material, smooth) pair; -1 until a surface asks
    // OBJ_IN_O and OBJ_IN_G bits for the surfaces that follow. Both are tracked because an 'o'
    // line, which makes the groups irrelevant, may still come later.
    uint8_t membership = 0;
    std::vector<int32_t> corners;  // the face being read: vertex, texture coordinate pairs

    // A pair is numbered when the first surface needs it, so a usemtl with no surfaces makes no
    // material, and a return to an earlier pair finds its old number.
    int32_t current_use() {
        if (use >= 0) return use;
        for (std::size_t i = 0; i < model.uses.size(); ++i)
            if (model.uses[i].smooth == smooth && model.uses[i].name == material) return use = static_cast<int32_t>(i);
        model.uses.push_back({material, smooth});
        return use = static_cast<int32_t>(model.uses.size() - 1);
    }

    // A corner "v", "v/vt", "v//vn" or "v/vt/vn": the vertex and texture
    // coordinate indices counted from 0 (vt -1 when absent).
    bool corner(std::string_view word, int32_t &v, int32_t &vt) {
        const std::size_t slash = word.find('/');
        if (!index(word.substr(0, slash), static_cast<int64_t>(model.positions.size()), "vertex", v)) return false;
        vt = -1;
        // obj_select keeps the vertices recorded here with a wanted membership, so a surface's
        // corners must carry the same byte as the surface does in add().
        if (object != nullptr && !model.references.push({v, membership})) return in.out_of_memory();
        if (slash == std::string_view::npos) return true;
        std::string_view rest = word.substr(slash + 1);
        const std::size_t slash2 = rest.find('/');
        // For "5//7" the rest is "/7": this part is empty, vt stays -1, and the 7 is checked
        // below. With more slashes the last part is no number and is refused.
        std::string_view t = rest.substr(0, slash2);
        if (!t.empty() &&
            !index(t, static_cast<int64_t>(model.texcoords.size() / 2), "texture coordinate", vt))
            return false;
        if (slash2 != std::string_view::npos) {  // the normal's index is checked as a number only
            int64_t n = 0;
            std::string_view nw = rest.substr(slash2 + 1);
            if (!nw.empty() && !parse_int(nw, n)) return in.bad_number(nw, "normal index");
        }
        return true;
    }

    bool index(std::string_view word, int64_t count, const char *what, int32_t &out) {
        int64_t i = 0;
        if (!parse_int(word, i)) return in.bad_number(word, (std::string(what) + " index").c_str());
        // Positive indices count from 1, negative ones back from the latest entry: with 8 read, 8
        // and -1 both give 7, and -8 gives 0. Zero, and entries further on in the file, are
        // refused.
        const int64_t resolved = i > 0 ? i - 1 : count + i;
        if (i == 0 || resolved < 0 || resolved >= count)
            return in.fail(std::string(what) + " index " + std::string(word) + " out of range (" +
                           std::to_string(count) + " read so far)");
        out = static_cast<int32_t>(resolved);
        return true;
    }

    // surfaces and membership grow together, so that an index in one finds the same surface in the
    // other; without an object name membership stays empty.
    bool add(const KobSurface &s) {
        if (static_cast<int64_t>(model.surfaces.size()) >= MAX_COUNT) return in.fail("more surfaces than a KOB holds");
        if (!model.surfaces.push(s) || (object != nullptr && !model.membership.push(membership)))
            return in.out_of_memory();
        return true;
    }

    bool face(Words &w) {
        int32_t v = 0, t = 0;
        int n = 0;
        KobSurface s{};
        s.flags = KOB_TRIANGLE;
        s.material = current_use();
        // The corners come in file order; reversed, the polygon is a fan
        // from the last corner: (c[n-1], c[n-2], c[n-3]), (c[n-1], c[n-3], c[n-4]), ...
        corners.clear();
        while (!w.at_end()) {
            if (!corner(w.next(), v, t)) return false;
            corners.push_back(v);
            corners.push_back(t);
            ++n;
        }
        if (n < 3) return in.fail("a face needs 3 corners, this one has " + std::to_string(n));
        // Texture coordinates become texels of a 256 x 256 picture, with v turned over because OBJ
        // counts it from the bottom: (0.25, 0.75) gives u 64, v 64.
        auto put = [&](int k, int c) {
            const int32_t vi = corners[2 * c], ti = corners[2 * c + 1];
            s.vertex[k] = vi;
            if (ti >= 0) {
                s.u[k] = 256.0f * model.texcoords[2 * static_cast<std::size_t>(ti)];
                s.v[k] = 256.0f * (1.0f - model.texcoords[2 * static_cast<std::size_t>(ti) + 1]);
            } else {
                s.u[k] = s.v[k] = 0.0f;
            }
        };
        // n corners make n - 2 triangles. For a quad these are (c3, c2, c1) and (c3, c1, c0); s
        // keeps its kind and material while put replaces the three corners.
        for (int i = 1; i + 1 < n; ++i) {
            put(0, n - 1);
            put(1, n - 1 - i);
            put(2, n - 2 - i);
            if (!add(s)) return false;
        }
        return true;
    }

    bool polyline(Words &w) {
        int32_t previous = -1, v = 0, t = 0;
        int n = 0;
        KobSurface s{};
        s.flags = KOB_LINE;
        s.material = current_use();
        while (!w.at_end()) {
            if (!corner(w.next(), v, t)) return false;
            if (n++ > 0) {
                s.vertex[0] = previous;
                s.vertex[1] = v;
                if (!add(s)) return false;
            }
            previous = v;
        }
        if (n < 2) return in.fail("a line needs 2 points, this one has " + std::to_string(n));
        return true;
    }

    bool dots(Words &w) {
        int32_t v = 0, t = 0;
        KobSurface s{};
        s.flags = KOB_DOT;
        s.material = current_use();
        int n = 0;
        while (!w.at_end()) {
            if (!corner(w.next(), v, t)) return false;
            s.vertex[0] = v;
            if (!add(s)) return false;
            ++n;
        }
        if (n == 0) return in.fail("a point line names no vertex");
        return true;
    }

    // Words beyond `most` are passed over, such as a fourth number after a vertex. Values not
    // given keep what the caller put there, so "vt 0.5" has v 0.
    bool numbers(Words &w, float *values, int least, int most, const char *what) {
        int n = 0;
        while (n < most && !w.at_end()) {
            const std::string_view word = w.next();
            if (!parse_float(word, values[n])) return in.bad_number(word, what);
            ++n;
        }
        if (n < least) return in.fail(std::string(what) + " needs " + std::to_string(least) + " numbers");
        return true;
    }

    bool line(Words &w) {
        const std::string_view key = w.next();
        if (key.empty() || key[0] == '#') return true;
        if (key == "v") {
            float xyz[3];
            if (!numbers(w, xyz, 3, 3, "vertex")) return false;
            if (static_cast<int64_t>(model.positions.size()) >= MAX_COUNT) return in.fail("more vertices than a KOB holds");
            if (!model.positions.push({xyz[0], xyz[1], xyz[2]})) return in.out_of_memory();
        } else if (key == "vt") {
            float uv[2] = {0.0f, 0.0f};
            if (!numbers(w, uv, 1, 2, "texture coordinate")) return false;
            if (static_cast<int64_t>(model.texcoords.size() / 2) >= MAX_COUNT)
                return in.fail("more texture coordinates than can be indexed");
            if (!model.texcoords.push(uv[0]) || !model.texcoords.push(uv[1])) return in.out_of_memory();
        } else if (key == "f") {
            return face(w);
        } else if (key == "l") {
            return polyline(w);
        } else if (key == "p") {
            return dots(w);
        } else if (key == "vn") {
            // computed again when the KOB is loaded
        } else if (key == "usemtl") {
            const std::string_view name = w.rest();
            if (name != material) {
                material.assign(name);
                use = -1;
            }
        } else if (key == "s") {
            const std::string_view word = w.next();
            int64_t group = 0;
            bool on;
            if (word == "off" || word.empty()) {
                on = false;
            } else if (parse_int(word, group)) {
                on = group != 0;
            } else {
                return in.bad_number(word, "smoothing group");
            }
            if (on != smooth) {
                smooth = on;
                use = -1;
            }
        } else if (key == "o") {
            model.has_o = true;
            if (object != nullptr) membership = static_cast<uint8_t>((membership & ~OBJ_IN_O) | (w.rest() == object ? OBJ_IN_O : 0));
        } else if (key == "g") {
            if (object != nullptr) {
                // A group line may list several names. The whole rest is tried first, for a name
                // with blanks, then each word: "g wheel left" matches "wheel left", "wheel" and
                // "left".
                uint8_t in_g = w.rest() == object ? OBJ_IN_G : 0;
                while (!w.at_end())
                    if (w.next() == object) in_g = OBJ_IN_G;
                membership = static_cast<uint8_t>((membership & ~OBJ_IN_G) | in_g);
            }
        } else if (key == "mtllib") {
            while (!w.at_end()) model.libraries.emplace_back(w.next());
        } else {
            if (model.skipped++ == 0) model.first_skipped.assign(key.substr(0, 32));
        }
        return true;
    }
};

}  // namespace

bool obj_read(ByteView text, const char *object, ObjModel &model) {
    const char *begin = reinterpret_cast<const char *>(text.cursor());
    ObjState st{model, {begin, begin + text.left(), 0, &model.error}, object, {}, false, -1, 0, {}};
    Words w{};
    while (st.in.next(w))
        if (!st.line(w)) return false;
    model.lines = st.in.line;
    if (model.surfaces.empty()) {
        st.in.line = model.lines == 0 ? 1 : model.lines;
        return st.in.fail(model.lines == 0 ? "empty file" : "no faces, lines or points");
    }
    return true;
}

// Keeps the surfaces whose membership has the deciding bit, 'o' lines taking precedence over
// groups, and renumbers their vertices and materials without gaps. False with an empty error means
// that nothing matched.
bool obj_select(ObjModel &model) {
    const uint8_t bit = model.has_o ? OBJ_IN_O : OBJ_IN_G;
    MemoryGuard<int32_t> vertex_map(memory_new_array<int32_t>(static_cast<int64_t>(model.positions.size())));
    CountedArray<Vec3> positions;
    // With no positions a null map is no failure. Reserving for the full count now means the
    // pushes below cannot run out of memory.
    if ((vertex_map == nullptr && !model.positions.empty()) || !positions.reserve(model.positions.size())) {
        model.error = "out of memory";
        return false;
    }
    std::fill_n(vertex_map.get(), model.positions.size(), -1);
    std::vector<int32_t> use_map(model.uses.size(), -1);
    std::vector<ObjMaterialUse> uses;
    for (const ObjReference &r : model.references) {
        int32_t &to = vertex_map.get()[r.vertex];
        // Vertices are numbered at their first wanted reference: 5, 2, 5 gives vertex 5 the number
        // 0 and vertex 2 the number 1. Without the test of `to`, shared vertices would be stored
        // twice.
        if ((r.membership & bit) == 0 || to >= 0) continue;
        to = static_cast<int32_t>(positions.size());
        (void)positions.push(model.positions[static_cast<std::size_t>(r.vertex)]);  // room reserved
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < model.surfaces.size(); ++i) {
        if (i < model.membership.size() && (model.membership[i] & bit) == 0) continue;
        KobSurface s = model.surfaces[i];
        // Only the slots this kind uses hold vertex numbers, so the others must not go through the
        // map. The used ones were recorded by corner() with the surface's own membership, so the
        // map has a number for them.
        const int corners = s.flags == KOB_DOT ? 1 : s.flags == KOB_LINE ? 2 : 3;
        for (int k = 0; k < corners; ++k) s.vertex[k] = vertex_map.get()[s.vertex[k]];
        int32_t &m = use_map[static_cast<std::size_t>(s.material)];
        if (m < 0) {
            m = static_cast<int32_t>(uses.size());
            uses.push_back(model.uses[static_cast<std::size_t>(s.material)]);
        }
        s.material = m;
        // kept never passes i, so the array is compacted in place without overwriting a surface
        // not yet read.
        model.surfaces[kept++] = s;
    }
    model.surfaces.truncate(kept);
    model.membership = {};
    model.references = {};
    // texcoords need no such change, since the surfaces hold u and v values rather than indices
    // into them.
    model.positions = std::move(positions);
    model.uses.swap(uses);
    return kept > 0;
}

// Rounds to the nearest byte, so 0.5 gives 128. The negated test sends NaN to 0 along with the
// negative values.
uint8_t obj_colour_byte(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 1.0) return 255;
    return static_cast<uint8_t>(std::lround(value * 255.0));
}

namespace {

// How many values each map option takes (the most; -o, -s and -t take 1 to 3 numbers).
struct MapOption {
    const char *name;
    int values;
    bool numbers;  // takes up to `values` numbers rather than exactly `values` words
};
constexpr MapOption MAP_OPTIONS[] = {{"-blendu", 1, false}, {"-blendv", 1, false}, {"-bm", 1, false},
                                     {"-boost", 1, false},  {"-cc", 1, false},     {"-clamp", 1, false},
                                     {"-imfchan", 1, false}, {"-mm", 2, false},    {"-o", 3, true},
                                     {"-s", 3, true},       {"-t", 3, true},       {"-texres", 1, false},
                                     {"-type", 1, false}};

// For "-s 2 2 -bm 0.5 old wood.png", -s takes two numbers and stops at -bm, which is no number;
// -bm takes one word, and the rest with its blank is the name.
std::string map_file(Words w) {
    for (;;) {
        w.skip_blanks();
        if (w.p == w.end || *w.p != '-') break;
        const char *before = w.p;
        const std::string_view option = w.next();
        const MapOption *known = nullptr;
        for (const MapOption &o : MAP_OPTIONS)
            if (option == o.name) known = &o;
        if (known == nullptr) {  // a name that starts with '-'
            w.p = before;
            break;
        }
        for (int i = 0; i < known->values && !w.at_end(); ++i) {
            const char *at = w.p;
            float f = 0.0f;
            if (known->numbers && !parse_float(w.next(), f)) {
                w.p = at;
                break;
            }
            if (!known->numbers) w.next();
        }
    }
    std::string name(w.rest());
    for (char &c : name)
        if (c == '\\') c = '/';
    return name;
}

}  // namespace

// Appends to materials, so several libraries can share one list. Kd and map_Kd change the material
// last added; other keywords are skipped without a count.
bool mtl_read(ByteView text, std::vector<MtlMaterial> &materials, std::string &error) {
    const char *begin = reinterpret_cast<const char *>(text.cursor());
    LineReader in{begin, begin + text.left(), 0, &error};
    Words w{};
    while (in.next(w)) {
        const std::string_view key = w.next();
        if (key == "newmtl") {
            materials.push_back({});
            materials.back().name.assign(w.rest());
        } else if (key == "Kd" || key == "map_Kd") {
            if (materials.empty()) return in.fail(std::string(key) + " before any newmtl");
            MtlMaterial &m = materials.back();
            if (key == "map_Kd") {
                m.texture = map_file(w);
                continue;
            }
            const Words values = w;
            if (const std::string_view form = w.next(); form == "spectral" || form == "xyz") continue;  // not kept: white
            w = values;
            float rgb[3];
            int n = 0;
            while (n < 3 && !w.at_end()) {
                const std::string_view word = w.next();
                if (!parse_float(word, rgb[n])) return in.bad_number(word, "Kd");
                ++n;
            }
            if (n == 2 || n == 0) return in.fail("Kd needs 1 or 3 numbers");
            // One number is a grey: "Kd 0.5" gives 128, 128, 128.
            if (n == 1) rgb[1] = rgb[2] = rgb[0];
            for (int i = 0; i < 3; ++i) m.color[i] = obj_colour_byte(rgb[i]);
        }
    }
    return true;
}
