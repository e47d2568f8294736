// What both systems' files share about standard output: the first reason a write to it
// failed, kept for the one report at the end.
#pragma once

#include <cstdio>

namespace xbmcli::platform {

// Notes a failed write to standard output; other streams and successful writes are ignored.
void noteWrite(std::FILE* stream, bool written);

}  // namespace xbmcli::platform
