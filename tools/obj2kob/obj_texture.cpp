/*
 * Decodes a picture file and converts it to a texture, passing the first failing stage's reason
 * back through `why`.
 */
#include "obj_texture.h"

#include <cerrno>
#include <cstring>

#include "core/mstream.h"
#include "image/kim.h"
#include "image/picture.h"
#include "image/resample.h"

KimImage *obj_texture_load(const char *path, std::string &why) {
    // A stale errno from earlier work would otherwise be reported as this open's reason.
    errno = 0;
    MemStream *stream = mstream_open(path, "rb");
    if (stream == nullptr) {
        why = errno != 0 ? std::strerror(errno) : "cannot be opened";
        return nullptr;
    }
    PictureRead read;
    KimImage *picture = picture_read(stream, &read);
    mstream_close(stream);
    if (picture == nullptr) {
        why = read.failed != nullptr ? module_error_text(*read.failed) : picture_error_text();
        return nullptr;
    }
    KimImage *texture = kim_make_texture(picture);
    // Released before the null test, so success and failure both drop the intermediate picture.
    kim_free(picture);
    if (texture == nullptr) why = kim_error_text();
    return texture;
}
