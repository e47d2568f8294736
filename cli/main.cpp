/*
 * Runs two platform setup calls before run(), whose result is the exit status.
 */
#include <string>
#include <vector>

#include "app.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    xbmcli::platform::guardScratch();
    xbmcli::platform::prepareConsole();
    return xbmcli::run(xbmcli::platform::arguments(argc, argv));
}
