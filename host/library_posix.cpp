/*
 * Loads the filter module through the system's dynamic loader and works out the path to load it
 * from. The search prefers the program's own folder, then two places relative to the library
 * holding this code, then an installed layout relative to the program. It only tests candidates
 * for read access; loading is left to open().
 */
#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>

#include "library.h"

namespace xbmhost::library {

void* open(const std::string& path) {
    // RTLD_NOW makes an unresolved symbol fail here, not in a later call into the module.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror() clears its message when read, so it is called once and kept.
        const char* why = dlerror();
        throw std::runtime_error("cannot load the filter module " + path + ": " +
                                 (why != nullptr ? why : "unknown error"));
    }
    return library;
}

void* entry(void* library, const char* name) { return dlsym(library, name); }

void close(void* library) noexcept { dlclose(library); }

namespace {

std::string folderOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    // A slash at 0 would cut to an empty string: "/xbm" gives "/", "/opt/xbm" gives "/opt".
    return slash == 0 ? "/" : file.substr(0, slash);
}

bool readable(const std::string& file) { return access(file.c_str(), R_OK) == 0; }

// The folder this library was loaded from: an installed host finds the module by its own
// place, whatever the program that links it and wherever the prefix.
std::string hostFolder() {
    Dl_info where{};
    if (dladdr(reinterpret_cast<const void*>(&hostFolder), &where) == 0 ||
        where.dli_fname == nullptr || where.dli_fname[0] == '\0') {
        return {};
    }
    return folderOf(where.dli_fname);
}

}  // namespace

std::string besideProgram() {
    std::string self(4096, '\0');
    // readlink() writes no terminator, so n alone gives the length.
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    const std::string program = n > 0 ? folderOf(self.substr(0, static_cast<size_t>(n))) : "";
    // The build tree keeps everything beside the program.
    if (!program.empty() && readable(program + "/libxbmfilter.so")) {
        return program + "/libxbmfilter.so";
    }
    if (const std::string host = hostFolder(); !host.empty()) {
        for (const char* relative :
             {"/xbmfilter/libxbmfilter.so", "/../lib/xbmfilter/libxbmfilter.so"}) {
            const std::string candidate = host + relative;
            if (readable(candidate)) return candidate;
        }
    }
    if (program.empty()) return "libxbmfilter.so";
    const std::string installed = program + "/../lib/xbmfilter/libxbmfilter.so";
    if (readable(installed)) return installed;
    // Nothing was readable; the path is still returned, so that open() reports the failure.
    return program + "/libxbmfilter.so";
}

}  // namespace xbmhost::library
