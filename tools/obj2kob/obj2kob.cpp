// obj2kob [options] model.obj out.kob
//
// The whole conversion is made in memory first: the OBJ text, its material
// libraries and pictures are read, the mesh and its textures built, and only
// then are the files written (the textures, then the KOB that names them), each
// through file_output. A failed read writes nothing; a failed write ends with
// status 2 and leaves the file it would have replaced as it was.
#include "obj2kob.h"

#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/console.h"
#include "core/memory.h"
#include "core/mstream.h"
#include "image/kim.h"
#include "object/kob_file.h"
#include "object/kob_object.h"
#include "obj_read.h"
#include "obj_texture.h"

namespace {

constexpr const char *PROGRAM = "obj2kob";
constexpr int STATUS_FAILED = 1, STATUS_WRITE = 2;

constexpr char USAGE[] =
    "Usage: obj2kob [options] model.obj out.kob\n"
    "Converts a Wavefront OBJ model and its MTL materials to a KOB mesh; the\n"
    "pictures its materials use become 256 x 256 textures <stem>_t<N>.kim beside out.kob.\n"
    "Options:\n"
    "  --object NAME  keep only the faces under 'o NAME' (or 'g NAME' in a file without 'o' lines)\n"
    "  --scale S      multiply every coordinate by S (default 1)\n"
    "  --help         show this text\n"
    "  --version      show the version\n";

struct Options {
    CommandLineFiles files{};
    const char *object = nullptr;
    double scale = 1.0;
};

// The whole text must be one number: "2x" and an empty text are refused, and so is one too large
// for a double, which strtod turns into infinity. Zero would flatten the model to a point.
bool valid_scale(const char *text) {
    char *end = nullptr;
    const double s = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(s) && s != 0.0;
}

CommandLineSwitch take_switch(void *context, int argc, char **argv, int &index) {
    auto &o = *static_cast<Options *>(context);
    const char *arg = argv[index];
    if (std::strcmp(arg, "--object") == 0) {
        o.object = command_line_value(PROGRAM, argc, argv, index, nullptr, "a name");
        return o.object != nullptr ? CommandLineSwitch::Taken : CommandLineSwitch::Refused;
    }
    if (std::strcmp(arg, "--scale") == 0) {
        const char *value = command_line_value(PROGRAM, argc, argv, index, valid_scale, "a number other than 0");
        if (value == nullptr) return CommandLineSwitch::Refused;
        o.scale = std::strtod(value, nullptr);
        return CommandLineSwitch::Taken;
    }
    return CommandLineSwitch::Unknown;
}

// No separator is added, so folder must be empty or end in its slash: "models/" and "car.mtl" give
// "models/car.mtl". An absolute name stands as it is.
std::string beside(const std::string &folder, const std::string &name) {
    return !name.empty() && name[0] == '/' ? name : folder + name;
}

// A whole file read by one reader core; false when it cannot be opened, with
// the system's reason in `why`.
template <class Core>
bool read_text_file(const std::string &path, std::string &why, Core &&core, bool &parsed) {
    // Cleared first so that a null stream with errno still 0 can be told from one with a system
    // reason.
    errno = 0;
    MemStream *stream = mstream_open(path.c_str(), "rb");
    if (stream == nullptr) {
        why = errno != 0 ? std::strerror(errno) : "cannot be opened";
        return false;
    }
    parsed = mstream_run(stream, [&](ByteView &view) {
        const bool ok = core(view);
        // The cores here take their view by value, so this one has not moved; skipping to its end
        // consumes the whole text whether or not the core succeeded.
        view.skip(view.left());
        return ok;
    });
    mstream_close(stream);
    return true;
}

// A null image records a picture that could not be read, so that texture_for neither tries it nor
// warns about it again.
struct Texture {
    std::string source;  // the picture's path, resolved where it exists
    KimImage *image;
};

// Owns the images and the KOB for the length of obj2kob_main, so each early return there releases
// what was made so far through the destructor.
struct Conversion {
    ObjModel model;
    std::vector<MtlMaterial> library;
    std::vector<Texture> textures;
    KobObject *object = nullptr;

    ~Conversion() {
        for (Texture &t : textures) kim_free(t.image);
        kob_free(object);
    }
};

// Standard output is flushed first so that progress lines come before the error when both streams
// go to one place.
int fail_input(const char *path, const char *format, const std::string &reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "[!] %s: %s: %s\n", path, format, reason.c_str());
    return STATUS_FAILED;
}

// Reads every material library the model names, beside the model. A missing
// one is a warning; a damaged one fails the conversion (status 1).
int read_libraries(const std::string &input, Conversion &c) {
    const std::string folder = command_line_folder(input);
    for (const std::string &name : c.model.libraries) {
        const std::string path = beside(folder, name);
        std::string why, error;
        bool parsed = false;
        // Materials from this index on belong to the library about to be read. Those before it
        // already have their picture paths resolved, and prefixing a folder again would spoil
        // them.
        const std::size_t first = c.library.size();
        if (!read_text_file(path, why, [&](ByteView view) { return mtl_read(view, c.library, error); }, parsed)) {
            std::printf("[&] Material library %s not read (%s): its materials are white\n", path.c_str(), why.c_str());
            continue;
        }
        if (!parsed) return fail_input(path.c_str(), "MTL", error);
        // A picture is named relative to the library that names it.
        for (std::size_t i = first; i < c.library.size(); ++i)
            if (!c.library[i].texture.empty()) c.library[i].texture = beside(command_line_folder(path), c.library[i].texture);
    }
    return 0;
}

// Libraries are searched in the order they were read, so the first definition of a name wins. Null
// when there is none.
const MtlMaterial *find_material(const Conversion &c, const std::string &name) {
    for (const MtlMaterial &m : c.library)
        if (m.name == name) return &m;
    return nullptr;
}

// The texture index for a picture, read once however many materials use it;
// -1 (after a warning) when it cannot be read.
int32_t texture_for(Conversion &c, const std::string &path) {
    // One picture under two spellings ("tex/a.png", "./tex//a.png") is one texture.
    char resolved[PATH_MAX];
    // realpath fails for a file that does not exist; the path as written then serves as the key,
    // so a missing picture is also found on its second use.
    const std::string key = realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
    for (std::size_t i = 0; i < c.textures.size(); ++i)
        if (c.textures[i].source == key) return c.textures[i].image != nullptr ? static_cast<int32_t>(i) : -1;
    std::string why;
    KimImage *image = obj_texture_load(path.c_str(), why);
    if (image == nullptr) std::printf("[&] Picture %s not read (%s): its materials are untextured\n", path.c_str(), why.c_str());
    // Failed pictures are stored too, so an index here is not yet a KOB texture number;
    // obj2kob_main renumbers them.
    c.textures.push_back({key, image});
    return image != nullptr ? static_cast<int32_t>(c.textures.size() - 1) : -1;
}

// Fills the KOB materials from the uses and the libraries; textures are
// numbered among the pictures read.
void make_materials(Conversion &c, KobObject *o, std::vector<int32_t> &texture_of) {
    // One KOB material per use: a name used both smooth and flat makes two, which share colour and
    // texture but differ in shading.
    for (std::size_t i = 0; i < c.model.uses.size(); ++i) {
        const ObjMaterialUse &use = c.model.uses[i];
        KobMaterial &m = o->materials[i];
        // Surfaces before any usemtl have an empty name. snprintf cuts a name too long for the
        // field, but the library is searched with the full one.
        std::snprintf(m.name, sizeof m.name, "%s", use.name.empty() ? "default" : use.name.c_str());
        m.flags = use.smooth ? KOB_GOURAUD : KOB_FLAT;
        m.color[0] = m.color[1] = m.color[2] = 255;
        texture_of[i] = -1;
        if (use.name.empty()) continue;
        const MtlMaterial *found = find_material(c, use.name);
        if (found == nullptr) {
            // When libraries were named but gave no material, the warning is left out:
            // read_libraries has already reported those it could not open.
            if (!c.library.empty() || c.model.libraries.empty())
                std::printf("[&] Material '%s' is not defined: white\n", use.name.c_str());
            continue;
        }
        std::memcpy(m.color, found->color, 3);
        if (!found->texture.empty()) texture_of[i] = texture_for(c, found->texture);
    }
}

}  // namespace

int obj2kob_main(int argc, char **argv) {
    // A status of 0 or more ends the program here; a negative one lets the parsing below go on.
    if (const int answered = command_line_common(PROGRAM, USAGE, argc, argv); answered >= 0) return answered;
    Options opt;
    if (!command_line_files(PROGRAM, argc, argv, take_switch, &opt, false, opt.files)) {
        std::fputs(USAGE, stderr);
        return STATUS_FAILED;
    }
    if (opt.files.input == nullptr || opt.files.output == nullptr || opt.files.too_many) {
        console_error(PROGRAM, "%s", opt.files.too_many ? "one model and one output only" : "a model and an output are needed");
        std::fputs(USAGE, stderr);
        return STATUS_FAILED;
    }
    const std::string input = opt.files.input, output = opt.files.output;
    Conversion c;

    std::string why;
    bool parsed = false;
    // The object name must be given already here: obj_read records memberships only when it has
    // one, and obj_select depends on them.
    if (!read_text_file(input, why, [&](ByteView view) { return obj_read(view, opt.object, c.model); }, parsed))
        return fail_input(input.c_str(), "cannot be opened", why);
    if (!parsed) return fail_input(input.c_str(), "OBJ", c.model.error);
    // Selecting before make_materials runs means that materials used only outside the object are
    // gone by then, and their pictures are not loaded. obj_select sets an error only for lack of
    // memory; an empty one means that nothing matched.
    if (opt.object != nullptr && !obj_select(c.model))
        return fail_input(input.c_str(), "OBJ",
                          !c.model.error.empty() ? c.model.error
                                                 : std::string("no faces, lines or points under object '") +
                                                       opt.object + "'");
    if (const int status = read_libraries(input, c); status != 0) return status;

    KobObject *o = c.object = kob_new();
    if (o == nullptr) return fail_input(input.c_str(), "OBJ", "out of memory");
    ObjModel &model = c.model;
    o->nummaterial = static_cast<int32_t>(model.uses.size());
    o->numvertex = static_cast<int32_t>(model.positions.size());
    std::vector<int32_t> texture_of(model.uses.size(), -1);
    if (!kob_alloc_arrays(o)) return fail_input(input.c_str(), "OBJ", "out of memory");
    make_materials(c, o, texture_of);

    // Textures in the order their materials come; pictures not read are left out.
    std::vector<int32_t> kob_texture(c.textures.size(), -1);
    int32_t textures = 0;
    // Closes the gaps left by failed pictures: read, failed, read becomes 0, -1, 1.
    for (std::size_t i = 0; i < c.textures.size(); ++i)
        if (c.textures[i].image != nullptr) kob_texture[i] = textures++;
    const std::string stem = command_line_stem(output);
    if (textures > 0) {
        o->numtexture = textures;
        o->textures = static_cast<KobTexture *>(memory_alloc(static_cast<std::size_t>(textures) * sizeof(KobTexture)));
        if (o->textures == nullptr) return fail_input(input.c_str(), "OBJ", "out of memory");
        for (int32_t t = 0; t < textures; ++t) {
            const int length = std::snprintf(o->textures[t].name, sizeof o->textures[t].name, "%s_t%d.kim", stem.c_str(), t);
            // snprintf returns the length the full name needs. A cut name could lose its number
            // and make two textures share one file, so the conversion stops instead.
            if (length < 0 || static_cast<std::size_t>(length) >= sizeof o->textures[t].name)
                return fail_input(output.c_str(), "KOB", "the name is too long to name its textures");
        }
    }
    for (std::size_t i = 0; i < model.uses.size(); ++i) {
        // make_materials gives an index only for pictures that were read, so the lookup below
        // cannot yield -1.
        if (texture_of[i] < 0) continue;
        o->materials[i].flags |= KOB_TEXTURE;
        o->materials[i].texture = kob_texture[static_cast<std::size_t>(texture_of[i])];
    }

    const float s = static_cast<float>(opt.scale);
    for (std::size_t i = 0; i < model.positions.size(); ++i) {
        const Vec3 &p = model.positions[i];
        // Negating both y and z is a half turn about the x axis, not a mirroring, so it does not
        // reverse the faces. With scale 2, (1, 2, 3) becomes (2, -4, -6).
        o->orgvertex[i] = {s * p.x, -s * p.y, -s * p.z};
    }
    // The read surfaces are the KOB's as they stand: their block is handed over, not copied.
    o->numsurface = static_cast<int32_t>(model.surfaces.size());
    // The count above is taken while the array still has its block; afterwards the KOB owns the
    // surfaces, and the loop below reads them from there.
    o->surfaces = model.surfaces.release();

    int64_t triangles = 0, lines = 0, dots = 0;
    for (int32_t i = 0; i < o->numsurface; ++i) {
        const KobSurface &surface = o->surfaces[i];
        triangles += surface.flags == KOB_TRIANGLE;
        lines += surface.flags == KOB_LINE;
        dots += surface.flags == KOB_DOT;
    }
    std::printf("[-] %s: %d vertices, %lld triangles, %lld lines, %lld dots, %d materials, %d textures\n", input.c_str(),
                o->numvertex, static_cast<long long>(triangles), static_cast<long long>(lines),
                static_cast<long long>(dots), o->nummaterial, o->numtexture);
    if (model.skipped > 0)
        std::printf("[?] Skipped %lld lines of keywords not kept (first: '%s')\n", static_cast<long long>(model.skipped),
                    model.first_skipped.c_str());

    const std::string out_folder = command_line_folder(output);
    for (std::size_t i = 0; i < c.textures.size(); ++i) {
        if (kob_texture[i] < 0) continue;
        const std::string path = out_folder + o->textures[kob_texture[i]].name;
        // A failure here returns before kob_save, so no new KOB is written that names a missing
        // texture; textures already saved stay on disk.
        if (!kim_save(path.c_str(), c.textures[i].image)) {
            std::printf("[!] Unable to write %s: %s\n", path.c_str(), std::strerror(errno));
            return STATUS_WRITE;
        }
    }
    if (!kob_save(output.c_str(), o)) {
        std::printf("[!] Unable to write %s: %s\n", output.c_str(), std::strerror(errno));
        return STATUS_WRITE;
    }
    std::fflush(stdout);
    return 0;
}
