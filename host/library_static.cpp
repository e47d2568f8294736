// The module linked into the program itself, where no library can be loaded at run time (the
// WebAssembly build, web/): the host drives the same three entry points, found by name among
// the program's own instead of in a loaded library.
#include <cstring>
#include <stdexcept>

#include "library.h"
#include "xbmfilter/filter.h"

// The module's exports, as the contract types them; the module's objects are linked in.
extern "C" int32_t FLT_CALL fltInfo(InfoRequest* request) noexcept;
extern "C" int32_t FLT_CALL fltLoad(LoadRequest* request) noexcept;
extern "C" int32_t FLT_CALL fltSave(SaveRequest* request) noexcept;

namespace xbmhost::library {
namespace {

// What stands for the library: there is one module, and nothing to close.
char linkedIn = 0;

// The name that every open takes for the module linked in.
constexpr const char* kLinkedName = "xbmfilter (linked in)";

}  // namespace

void* open(const std::string& path) {
    if (path != kLinkedName) {
        throw std::runtime_error("cannot load the filter module " + path +
                                 ": this build has the module linked in and loads none");
    }
    return &linkedIn;
}

void* entry(void* library, const char* name) {
    if (library != &linkedIn) return nullptr;
    if (std::strcmp(name, "fltInfo") == 0) return reinterpret_cast<void*>(&fltInfo);
    if (std::strcmp(name, "fltLoad") == 0) return reinterpret_cast<void*>(&fltLoad);
    if (std::strcmp(name, "fltSave") == 0) return reinterpret_cast<void*>(&fltSave);
    return nullptr;
}

void close(void* library) noexcept { static_cast<void>(library); }

std::string besideProgram() { return kLinkedName; }

}  // namespace xbmhost::library
