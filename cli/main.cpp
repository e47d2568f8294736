#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/platform.h"

int main(int argc, char** argv) {
    xbmcli::platform::prepareConsole();
    return xbmcli::run(xbmcli::platform::arguments(argc, argv));
}
