/*
 * Turns a report of damage into a ConvertError or a kept note, by the policy; only the first note
 * survives.
 */
#include "formats/damage.h"

#include "rows/rows.h"

namespace xbmcli {

void Damage::found(const std::string& words) {
    if (!accepted()) throw ConvertError(words + " (--allow-truncated reads what it holds)");
    if (first_.empty()) first_ = words;
}

std::string Damage::warning() const {
    if (first_.empty()) return {};
    return first_ + "; read as the decoder makes of it (--allow-truncated)";
}

}  // namespace xbmcli
