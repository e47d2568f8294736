/*
 * Turns the module's result codes into text through one table, searched by code. Codes without a
 * row, such as a callback's own value, still get text with the number in it. Where the file system
 * failed, the system's reason goes between the table's words and the code's name.
 */
#include <string>

#include "library.h"
#include "results.h"
#include "xbmbase/system_words.h"
#include "xbmfilter/filterhost.h"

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
    {FLT_ERR_NO_WORK_MEMORY, "FLT_ERR_NO_WORK_MEMORY",
     "not enough memory for the writer's work buffer"},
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

// Returns a pointer into the static table, so it stays valid, or null for a code without a row.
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
    // A callback's 7, for example, gives "stopped with result 7".
    if (e == nullptr) return "stopped with result " + std::to_string(code);
    return std::string(e->words) + " (" + e->name + ")";
}

Status Status::of(int32_t code) {
    // Success carries an empty text, not the table's "success".
    return Status{code, code == FLT_SUCCESS ? std::string() : resultWords(code)};
}

Status withSystemReason(int32_t code, uint32_t reason, Opening opening) {
    const bool fileSystem = code == FLT_ERR_OPEN || code == FLT_ERR_READ || code == FLT_ERR_WRITE ||
                            code == FLT_ERR_SEEK;
    if (reason == 0 || !fileSystem) return Status::of(code);
    // Not null here: the four codes let through above all have rows. A code added to that test
    // needs a row too, since e is dereferenced unchecked below.
    const Entry* e = find(code);
    // FLT_ERR_OPEN covers both opening and creating, and its row speaks only of opening.
    const char* words = code == FLT_ERR_OPEN && opening == Opening::create
                            ? "the file could not be created"
                            : e->words;
    return Status{
        code, std::string(words) + ": " + xbmbase::systemErrorWords(reason) + " (" + e->name + ")"};
}

}  // namespace xbmhost
