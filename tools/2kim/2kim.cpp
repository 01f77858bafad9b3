// `--help` and `--version` are answered before anything else is looked at.
// Then 2kim examines its arguments from left to right and echoes each one it
// handles. An argument starting with '-' is a switch, and so is one starting
// with '/' that holds no further '/' ("/16", "/?"); "/home/me/pic.gif" is a
// file name. Of a switch only the second character counts: s (strip) and x,
// y (new size, never used) take the next argument as a decimal number; h and
// ? ask for the usage text; "--" makes every later argument a file name;
// "--size WxH" (or "--size=WxH") resamples the picture to W x H pixels, in
// linear light, before the planes are made (the picture is then held in 24
// bits, and a paletted one gets a new palette only from -8); any other "--"
// word is an unknown option, named on standard error before the usage text; any other switch is an output depth read from the text after
// its first character ("-16", "/16"). The first two other arguments name the
// input and the output file (kept whole, however long). A value switch with
// no argument after it is a usage error. The depth's plane is added before
// the strip clears a flag, so "-16 -s 8" on a paletted picture writes the
// 16-bit plane alone. The output is written whole or not at all; a file that
// cannot be written is reported instead of the "Saved" line, with the
// system's reason on standard error.
//
// The input is opened once, as one memory stream, and picture_read tries the
// readers on it in turn: KIM, GIF, PCX, BMP, PNG, JPEG, TIFF, PNM, TGA. When
// the reader that took the file for its own cannot load it, the failure line
// names its reason; when the file cannot be opened, the system's reason. A
// file no reader takes gets the failure line alone, and standard error says
// that it is no format 2kim reads and names those. A KIM input whose planes
// are cut short is still converted (the missing part zero), after one warning
// line on standard error naming the file and what it lacks.
//
// Exit status 0 after `--help` and `--version`; 1 after the usage text and
// after a PCX picture with a plane count that cannot be read; 2 when the
// output cannot be written; 0 after any other run that got as far as
// loading, a failed load included.
#include "2kim.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/command_line.h"
#include "core/console.h"
#include "core/memory.h"
#include "core/mstream.h"
#include "image/kim.h"
#include "image/pcx.h"
#include "image/picture.h"
#include "image/pixel_convert.h"
#include "image/resample.h"

namespace {

// The status after a PCX picture whose plane count no reader handles.
constexpr int PCX_UNSUPPORTED_STATUS = 1;
// The status when the output cannot be written.
constexpr int WRITE_FAILED_STATUS = 2;
constexpr int OUT_OF_MEMORY_STATUS = 255;

constexpr char USAGE[] =
    "usage: 2kim -<switches> [input] [output]\n"
    "Input images can be in: .gif, .tif, .pcx, .scx, .bmp, .ppm\n"
    "Output only in .kim\n"
    "switches:\n"
    "  8/16/24/32 : number of bits in output!\n"
    "\t -s         : strip kim-file from data\n"
    "  h,?        : this screen\n"
    "  x<size>    : new x-size \n"
    "  y<size>    : new y-size \n";

struct Options {
    std::string input, output;  // kept whole, however long
    bool has_input = false, has_output = false;
    bool has_depth = false, has_strip = false;
    int depth = 0, strip = 0;
    int32_t width = 0, height = 0;  // --size; 0: the picture's own
};

int usage() {
    std::fputs(USAGE, stdout);
    return 1;
}

// A switch starts with '-', or with '/' when no further '/' follows (a path
// with a folder is a file name).
bool is_switch(const char *arg) {
    return arg[0] == '-' || (arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr);
}

// A decimal number as the standard conversion reads it (leading blanks, a
// sign, digits up to the first other character; no digits give 0), held to
// the range of int.
int number(const char *text) {
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// "WxH" with both sides whole numbers from 1 and at most KIM_MAX_PIXELS
// pixels in all, into `o`; false for anything else.
bool parse_size(const char *text, Options &o) {
    unsigned long w = 0, h = 0;
    const char *p = text;
    const auto side = [&p](unsigned long &v) {
        const char *start = p;
        while (*p >= '0' && *p <= '9' && p - start < 6) v = v * 10 + static_cast<unsigned long>(*p++ - '0');
        return p != start && v >= 1;
    };
    if (!side(w) || (*p != 'x' && *p != 'X')) return false;
    ++p;
    if (!side(h) || *p != '\0' || static_cast<uint64_t>(w) * h > static_cast<uint64_t>(KIM_MAX_PIXELS)) return false;
    o.width = static_cast<int32_t>(w);
    o.height = static_cast<int32_t>(h);
    return true;
}

// Reads the arguments into `o`; returns -1 to run, else the exit status.
int parse_arguments(int argc, char **argv, Options &o) {
    bool names_only = false;  // after "--"
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        std::printf("arg: %i, %s\n", i, arg);
        if (!names_only && std::strcmp(arg, "--") == 0) {
            names_only = true;
        } else if (!names_only && (std::strcmp(arg, "--size") == 0 || std::strncmp(arg, "--size=", 7) == 0)) {
            const char *value = arg[6] == '=' ? arg + 7 : (i + 1 < argc ? argv[++i] : nullptr);
            if (value == nullptr || !parse_size(value, o)) {
                console_error("2kim", "--size takes WIDTHxHEIGHT, e.g. 256x256 (at most %lld pixels)",
                              static_cast<long long>(KIM_MAX_PIXELS));
                return usage();
            }
        } else if (!names_only && arg[0] == '-' && arg[1] == '-') {
            // Named on standard error as every program names one; the usage
            // text follows on standard output, as after every usage error of 2kim.
            (void)command_line_unknown("2kim", "", arg);
            return usage();
        } else if (!names_only && is_switch(arg)) {
            switch (arg[1]) {
                case 's':
                case 'x':
                case 'y':
                    if (i + 1 >= argc) {
                        std::printf("[Error] No value after %s\n", arg);
                        return usage();
                    }
                    if (arg[1] == 's') {
                        o.strip = number(argv[i + 1]);
                        o.has_strip = true;
                    }
                    ++i;  // the value is consumed, and not echoed
                    break;
                case 'h':
                case '?':
                    return usage();
                default:
                    o.depth = number(arg + 1);
                    o.has_depth = true;
                    break;
            }
        } else if (!o.has_input) {
            o.input = arg;
            o.has_input = true;
        } else if (!o.has_output) {
            o.output = arg;
            o.has_output = true;
        } else {
            std::printf("[!] Unable to handle multiple files.. (sorry)\n");
            return usage();
        }
    }
    return -1;
}

// What loading the input gave: the image, or null, whether a reader ended
// the run (a PCX plane count it cannot read) and the reason ("PNG: CRC
// error"; empty when the file could not be opened for a reason the system
// does not give, or when no reader took it, which `unknown` says); for a KIM
// file, what it lacked.
struct Loaded {
    KimImage *image = nullptr;
    bool unsupported = false;
    bool unknown = false;
    std::string reason;
    KimShortfall shortfall{};
};

// A module's text "[PNG] CRC error" as the reason "PNG: CRC error".
std::string reason_of(const char *text) {
    const char *close = text[0] == '[' ? std::strchr(text, ']') : nullptr;
    if (close == nullptr || close[1] != ' ') return text;
    return std::string(text + 1, close) + ":" + (close + 1);
}

// Opens the input once (a plain file or an archive entry) and reads the picture from it.
Loaded load(const char *path) {
    Loaded result;
    errno = 0;
    Owned<MemStream, mstream_close> stream(mstream_open(path, "rb"));
    if (stream == nullptr) {
        if (errno != 0) result.reason = std::strerror(errno);
        return result;
    }
    PictureRead read;
    result.image = picture_read(stream.get(), &read);
    result.shortfall = read.shortfall;
    if (result.image != nullptr) return result;
    if (read.failed == nullptr) {
        result.unknown = true;
    } else if (read.failed == &pcx_errors && pcx_error == PCX_ERR_PLANES) {
        result.unsupported = true;
    } else {
        result.reason = reason_of(module_error_text(*read.failed));
    }
    return result;
}

int loaded_depth(const KimImage *image) {
    const uint32_t flags = image->flags & 0xFF;
    if (flags & KIM_8BIT) return 8;
    if (flags & KIM_24BIT) return 24;
    if (flags & KIM_16BIT) return 16;
    return 24;
}

// Adds the plane of the output depth; false for a depth that 2kim does not know.
bool convert(KimImage *image, int depth) {
    switch (depth) {
        case 8:
            if (!kim_make_8(image)) std::printf("[Error] Unable to convert to 8 bits!\n");
            break;
        case 16:
            std::printf("Converting to 16 bits!\n");
            if (kim_make_16(image) != 1) std::printf("[Error] Unable to convert to 16 bits!\n");
            break;
        case 24:
            std::printf("[sorry] No yet supported!\n");
            break;
        case 32:
            std::printf("Converting to 32 bits!\n");
            if (kim_make_32(image) != 1) std::printf("[Error] unable to convert to 32 bits!\n");
            break;
        default:
            std::printf("[Error] Unknown output bit-format only (8,16,24,32 bits)\n");
            return false;
    }
    std::printf("- Output fileformat: %i\n", depth);
    return true;
}

// Clears the flag of the plane to leave out; the plane itself stays with the image.
void strip(KimImage *image, int bits) {
    const std::string argument = std::to_string(bits);
    const KimPlane *plane = kim_plane_named(argument.c_str());
    if (plane == nullptr || plane->flag == KIM_ZBUFFER) {
        std::printf("[Error] Unknown strip-bit format only (8,16,24,32 bit supported)\n");
        return;
    }
    image->flags &= ~plane->flag;
}

int run(Options &o) {
    if (!o.has_input) {
        std::printf("[Error] No input image.\n");
        return usage();
    }
    std::printf("Converting..\n");
    const Loaded loaded = load(o.input.c_str());
    if (loaded.unsupported) return PCX_UNSUPPORTED_STATUS;
    KimImage *image = loaded.image;
    if (image == nullptr) {
        if (loaded.reason.empty()) {
            std::printf("[Error] Failed while loading %s\n", o.input.c_str());
            if (loaded.unknown)
                console_error("2kim", "%s: not a picture format 2kim reads (%s)", o.input.c_str(), PICTURE_FORMATS);
        } else {
            std::printf("[Error] Failed while loading %s: %s\n", o.input.c_str(), loaded.reason.c_str());
        }
        return 0;
    }
    if (loaded.shortfall.bytes != 0) {
        char text[256];
        kim_shortfall_text(loaded.shortfall, text, sizeof text);
        console_error("2kim", "%s: %s", o.input.c_str(), text);
    }
    std::printf("- Loaded %dx%dx%d image\n", image->width, image->height, loaded_depth(image));
    if (!o.has_output) {
        std::printf("[Warning] No output file specified, using: \"output.kim\"");
        o.output = "output.kim";
    }
    if (o.width > 0) {
        KimImage *resized = kim_resample(image, o.width, o.height);
        kim_free(image);
        if (resized == nullptr) {  // only when memory runs out: the size was checked
            console_error("2kim", "%s: %s", o.input.c_str(), kim_error_text());
            return OUT_OF_MEMORY_STATUS;
        }
        image = resized;
    }
    if (o.has_depth && !convert(image, o.depth)) {
        kim_free(image);
        return usage();
    }
    if (o.has_strip) strip(image, o.strip);
    int status = 0;
    if (kim_save(o.output.c_str(), image)) {
        std::printf("- Saved KIM file to %s\n", o.output.c_str());
    } else {
        const int reason = errno;
        std::printf("[Error] Unable to save KIM file to %s\n", o.output.c_str());
        console_error("2kim", "Unable to write %s: %s", o.output.c_str(), std::strerror(reason));
        status = WRITE_FAILED_STATUS;
    }
    kim_free(image);
    return status;
}

}  // namespace

int main_2kim(int argc, char **argv) {
    if (const int answered = command_line_common("2kim", USAGE, argc, argv); answered >= 0) return answered;
    std::printf("argc:%i\n", argc);
    int status = argc < 2 ? usage() : -1;
    Options options;
    if (status < 0) status = parse_arguments(argc, argv, options);
    if (status < 0) status = run(options);
    std::fflush(stdout);
    return status;
}
