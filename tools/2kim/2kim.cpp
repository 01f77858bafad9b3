// `--help` and `--version` are answered before anything else is looked at.
// Then 2kim examines its arguments from left to right and echoes each one it
// handles. An argument starting with '-' is a switch, and so is one starting
// with '/' that holds no further '/' ("/16", "/?"); "/home/me/pic.gif" is a
// file name. Of a switch only the second character counts: s (strip) and x,
// y (new size, never used) take the next argument as a decimal number; h and
// ? ask for the usage text; "--" makes every later argument a file name; any
// other "--" word is an unknown option, named on standard error before the
// usage text; any other switch is an output depth read from the text after
// its first character ("-16", "/16"). The first two other arguments name the
// input and the output file (kept whole, however long). A value switch with
// no argument after it is a usage error. The depth's plane is added before
// the strip clears a flag, so "-16 -s 8" on a paletted picture writes the
// 16-bit plane alone. The output is written whole or not at all; a file that
// cannot be written is reported instead of the "Saved" line, with the
// system's reason on standard error.
//
// The input is opened once, as one memory stream, and each picture reader's
// core is tried on it in turn: KIM, GIF, PCX, BMP, PNG, JPEG, TIFF, PNM, TGA.
// When none loads it, the failure line names the reason given by the first
// reader that took the file for its own, or the system's reason when the file
// cannot be opened; a file no reader takes gets the line alone. A KIM input whose planes are cut short is
// still converted (the missing part zero), after one warning line on
// standard error naming the file and what it lacks.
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

#include "gif.h"
#include "core/command_line.h"
#include "core/console.h"
#include "core/memory.h"
#include "core/mstream.h"
#include "image/bmp.h"
#include "image/jpeg_picture.h"
#include "image/kim.h"
#include "image/pixel_convert.h"
#include "image/png_picture.h"
#include "image/pnm.h"
#include "image/tiff_picture.h"
#include "pcx.h"
#include "tga.h"

namespace {

// The status after a PCX picture whose plane count no reader handles.
constexpr int PCX_UNSUPPORTED_STATUS = 1;
// The status when the output cannot be written.
constexpr int WRITE_FAILED_STATUS = 2;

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

// Reads the arguments into `o`; returns -1 to run, else the exit status.
int parse_arguments(int argc, char **argv, Options &o) {
    bool names_only = false;  // after "--"
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        std::printf("arg: %i, %s\n", i, arg);
        if (!names_only && std::strcmp(arg, "--") == 0) {
            names_only = true;
        } else if (!names_only && arg[0] == '-' && arg[1] == '-') {
            console_error("2kim", "unknown option %s", arg);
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

// The picture readers in the order they are tried after KIM, strong
// signatures first and TGA, which has none, last. Each is a core over the one
// stream; a refusal leaves the stream's position where it was, so the next one
// starts at the file's first byte. A reader whose error code after a refusal
// is not its "not my format" code took the file for its own: its text is the
// reason given when no reader loads the file.
struct Reader {
    KimImage *(*read)(MemStream *stream);
    const int32_t *error;
    int32_t not_mine;
    const char *(*text)();
};

constexpr Reader READERS[] = {
    {gif_read, &gif_error, GIF_ERR_FORMAT, gif_error_text},
    {pcx_read, &pcx_error, PCX_ERR_FORMAT, pcx_error_text},
    {bmp_read, &bmp_error, BMP_ERR_FORMAT, bmp_error_text},
    {png_picture_read, &png_picture_error, PNG_PICTURE_ERR_FORMAT, png_picture_error_text},
    {jpeg_picture_read, &jpeg_picture_error, JPEG_PICTURE_ERR_FORMAT, jpeg_picture_error_text},
    {tiff_picture_read, &tiff_picture_error, TIFF_PICTURE_ERR_FORMAT, tiff_picture_error_text},
    {pnm_read, &pnm_error, PNM_ERR_FORMAT, pnm_error_text},
    {tga_read, &tga_error, TGA_ERR_FORMAT, tga_error_text},
};

// What loading the input gave: the image, or null, whether a reader ended
// the run (a PCX plane count it cannot read) and the reason ("PNG: CRC
// error", empty when no reader took the file); for a KIM file, what it lacked.
struct Loaded {
    KimImage *image = nullptr;
    bool unsupported = false;
    std::string reason;
    KimShortfall shortfall{};
};

// A module's text "[PNG] CRC error" as the reason "PNG: CRC error".
std::string reason_of(const char *text) {
    const char *close = text[0] == '[' ? std::strchr(text, ']') : nullptr;
    if (close == nullptr || close[1] != ' ') return text;
    return std::string(text + 1, close) + ":" + (close + 1);
}

// Opens the input once (a plain file or an archive entry) and tries each reader on it.
Loaded load(const char *path) {
    Loaded result;
    errno = 0;
    Owned<MemStream, mstream_close> stream(mstream_open(path, "rb"));
    if (stream == nullptr) {
        if (errno != 0) result.reason = std::strerror(errno);
        return result;
    }
    result.image = kim_read(stream.get(), &result.shortfall);
    if (result.image != nullptr) return result;
    if (kim_error != KIM_ERR_MAGIC) result.reason = reason_of(kim_error_text());
    for (const Reader &reader : READERS) {
        result.image = reader.read(stream.get());
        if (result.image != nullptr) return result;
        if (pcx_error == PCX_ERR_PLANES) {
            result.unsupported = true;
            return result;
        }
        if (*reader.error != reader.not_mine && result.reason.empty()) result.reason = reason_of(reader.text());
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
