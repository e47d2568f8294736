// Writes the manual page, made from the same text as `xbm --help`, to the file given.
#include <cstdio>
#include <fstream>

#include "help.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: xbm_manpage OUT\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << xbmcli::manPage();
    out.close();
    if (!out) {
        std::fprintf(stderr, "xbm_manpage: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
