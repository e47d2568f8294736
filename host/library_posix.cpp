#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "library.h"

namespace xbmhost::library {

void* open(const std::string& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        throw std::runtime_error("cannot load the filter module " + path + ": " +
                                 (why != nullptr ? why : "unknown error"));
    }
    return library;
}

void* entry(void* library, const char* name) { return dlsym(library, name); }

void close(void* library) noexcept { dlclose(library); }

std::string besideProgram() {
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return "libxbmfilter.so";
    self.resize(static_cast<size_t>(n));
    const size_t slash = self.rfind('/');
    const std::string folder = self.substr(0, slash);
    // Installed programs find the module in the library folder beside bin/.
    for (const char* relative : {"/libxbmfilter.so", "/../lib/xbmfilter/libxbmfilter.so"}) {
        const std::string candidate = folder + relative;
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    return folder + "/libxbmfilter.so";
}

void forgetSystemError() noexcept { errno = 0; }

std::string systemError() {
    const int code = errno;
    return code == 0 ? std::string() : std::generic_category().message(code);
}

}  // namespace xbmhost::library
