#include <string>

#include "host/filterhost.h"

namespace xbmhost {
namespace {

struct Entry {
    int32_t code;
    const char* name;
    const char* words;
};

constexpr Entry kResults[] = {
    {FLT_SUCCESS, "FLT_SUCCESS", "success"},
    {FLT_ERR_NO_MEMORY, "FLT_ERR_NO_MEMORY", "not enough memory for the module's buffer"},
    {FLT_ERR_NO_WORK_MEMORY, "FLT_ERR_NO_WORK_MEMORY", "not enough memory for the writer's work buffer"},
    {FLT_ERR_SEEK, "FLT_ERR_SEEK", "a seek in the file failed"},
    {FLT_ERR_WRITE, "FLT_ERR_WRITE", "the file could not be written in full"},
    {FLT_ERR_READ, "FLT_ERR_READ", "the file could not be read"},
    {FLT_ERR_NO_FILE_NAME, "FLT_ERR_NO_FILE_NAME", "no file name was given"},
    {FLT_ERR_FORMAT, "FLT_ERR_FORMAT", "not an XBM file the module accepts"},
    {FLT_ERR_OPEN, "FLT_ERR_OPEN", "the file could not be opened"},
    {FLT_ERR_NULL_REQUEST, "FLT_ERR_NULL_REQUEST", "the request is incomplete"},
    {FLT_ERR_BITS_PER_PIXEL, "FLT_ERR_BITS_PER_PIXEL", "only one bit per pixel can be written"},
    {FLT_ERR_BUFFER, "FLT_ERR_BUFFER", "a buffer has the wrong size for the image"},
    {FLT_ERR_TEXT, "FLT_ERR_TEXT",
     "the text ended early, holds a byte outside printable ASCII or a line too long"},
};

const Entry* find(int32_t code) {
    for (const Entry& e : kResults) {
        if (e.code == code) return &e;
    }
    return nullptr;
}

}  // namespace

std::string resultName(int32_t code) {
    const Entry* e = find(code);
    return e != nullptr ? e->name : "result " + std::to_string(code);
}

std::string resultWords(int32_t code) {
    const Entry* e = find(code);
    if (e == nullptr) return "stopped with result " + std::to_string(code);
    return std::string(e->words) + " (" + e->name + ")";
}

Status Status::of(int32_t code) {
    return Status{code, code == FLT_SUCCESS ? std::string() : resultWords(code)};
}

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        uint32_t c = 0xFFFD;
        size_t length = 1;
        uint32_t min = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2, c = b & 0x1Fu, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, c = b & 0x0Fu, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, c = b & 0x07u, min = 0x10000;
        } else {
            length = 0;
        }
        if (length > 1) {
            bool valid = i + length <= utf8.size();
            for (size_t k = 1; valid && k < length; ++k) {
                const auto t = static_cast<unsigned char>(utf8[i + k]);
                if ((t & 0xC0) != 0x80) valid = false;
                c = (c << 6) | (t & 0x3Fu);
            }
            if (!valid || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                c = 0xFFFD;
                length = 1;
            }
        }
        if (length == 0) {
            c = 0xFFFD;
            length = 1;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

}  // namespace xbmhost
