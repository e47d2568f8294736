/*
 * Takes the slow path of a row request: checks the order and refills held rows or reads one.
 */
#include "rows/reader_source.h"

namespace xbmcli {

bool ReaderSource::ask(int32_t index, uint8_t* row) {
    if (index != next_) throw ConvertError("the rows were asked for out of order");
    if (held_ == 0 && holds_) at_ = reader_.held(held_);
    if (held_ != 0) {
        copyHeld(row);
    } else {
        reader_.read(row);
    }
    ++next_;
    return true;
}

}  // namespace xbmcli
