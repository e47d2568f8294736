#include <string>
#include <vector>

#include "cli/app.h"

int main(int argc, char** argv) {
    return xbmcli::run(std::vector<std::string>(argv, argv + argc));
}
