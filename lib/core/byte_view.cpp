/*
 * Moves the cursor over blocks, child views and texts while keeping pos_ between begin_ and end_.
 * A request that does not fit sets short_, which nothing here clears, so a caller can make several
 * reads and test is_short() once. sub() and text() clamp instead and leave short_ alone.
 */
#include "core/byte_view.h"

#include <cstring>

bool ByteView::bytes(void *destination, std::size_t n) {
    if (!has(n)) {
        short_ = true;
        return false;
    }
    // A default view has a null pos_, which memcpy must not be given even for zero bytes.
    if (n != 0) std::memcpy(destination, pos_, n);
    pos_ += n;
    return true;
}

bool ByteView::skip(std::size_t n) {
    if (!has(n)) {
        pos_ = end_;
        short_ = true;
        return false;
    }
    pos_ += n;
    return true;
}

bool ByteView::seek(std::size_t position) {
    if (position > size()) {
        short_ = true;
        return false;
    }
    pos_ = begin_ + position;
    return true;
}

bool ByteView::seek_to(const ByteView &child) {
    // Pointers into different buffers have no meaningful order, so origin_ is compared first.
    if (child.origin_ != origin_ || child.pos_ < begin_ || child.pos_ > end_) {
        short_ = true;
        return false;
    }
    pos_ = child.pos_;
    return true;
}

ByteView ByteView::sub(std::size_t length) {
    const std::size_t n = length < left() ? length : left();
    ByteView child;
    child.origin_ = origin_;
    child.begin_ = pos_;
    child.end_ = pos_ + n;
    child.pos_ = pos_;
    pos_ += n;
    return child;
}

std::size_t ByteView::text_length() const {
    const void *nul = left() != 0 ? std::memchr(pos_, 0, left()) : nullptr;
    return nul != nullptr ? static_cast<std::size_t>(static_cast<const uint8_t *>(nul) - pos_) : left();
}

std::size_t ByteView::text(char *destination, std::size_t capacity) {
    const std::size_t length = text_length();
    if (capacity != 0) {
        // With capacity 4, "abcdef" keeps 3 characters and the call still returns 6.
        const std::size_t kept = length < capacity - 1 ? length : capacity - 1;
        if (kept != 0) std::memcpy(destination, pos_, kept);
        destination[kept] = '\0';
    }
    pos_ += length;
    if (pos_ != end_) ++pos_;  // the NUL
    return length;
}
