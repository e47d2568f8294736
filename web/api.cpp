// What the page calls (through emscripten's ccall): the program's own command line run on files
// of the in-memory file system, and the decoded picture kept there. Messages go where the
// program puts them, standard error, which the page reads.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app.h"
#include "held.h"

namespace {

// One argument after another, each ended by a NUL byte.
std::vector<std::string> argumentsOf(const char* packed, size_t size) {
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (packed[i] == '\0') {
            args.emplace_back(packed + start, i - start);
            start = i + 1;
        }
    }
    return args;
}

int reported(const std::exception& e) noexcept {
    std::fprintf(stderr, "xbm: %s\n", e.what());
    std::fflush(stderr);
    return 1;
}

}  // namespace

extern "C" {

// `xbm` with these arguments, as on a command line ("convert", options, IN, OUT): its exit
// status.
EMSCRIPTEN_KEEPALIVE int xbm_run(const char* packed, size_t size) noexcept {
    try {
        std::vector<std::string> args{"xbm"};
        for (std::string& arg : argumentsOf(packed, size)) args.push_back(std::move(arg));
        const int status = xbmcli::run(args);
        std::fflush(stdout);
        std::fflush(stderr);
        return status;
    } catch (const std::exception& e) {
        return reported(e);
    }
}

// The file `in`, decoded by the program's readers, kept as the PAM file `held`: 0; 2 for a
// format left to the browser; or 1 with the reason on standard error.
EMSCRIPTEN_KEEPALIVE int xbm_hold_file(const char* in, const char* held) noexcept {
    try {
        return xbmweb::holdFile(in, held) ? 0 : 2;
    } catch (const std::exception& e) {
        return reported(e);
    }
}

}  // extern "C"
