/*
 * Finds a hot spot by listening to the codec's header parse: an observer collects the numbers of
 * matching defines while the probe runs, and a pair is picked out only after the probe has
 * succeeded. The overload for a path opens the file and hands its handle to the other one.
 */
#include "formats/xbm_hot_spot.h"

#include <cstring>
#include <string_view>

#include "formats/xbm.h"
#include "xbm/observed.h"

namespace xbmcli {
namespace {

// The numbers of the defines the parse stores nowhere: name_x_hot and the like.
class HotSpotDefines final : public xbm::ParseObserver {
public:
    // Both numbers must come from the same spelling: an x_hot with only a y_pos beside it gives
    // nothing.
    [[nodiscard]] std::optional<XbmHotSpot> hotSpot() const {
        if (hot_[0] && hot_[1]) return XbmHotSpot{*hot_[0], *hot_[1], "hot"};
        if (pos_[0] && pos_[1]) return XbmHotSpot{*pos_[0], *pos_[1], "pos"};
        return std::nullopt;
    }

    void define(const char* name, const char*, int32_t number, const char* prefix,
                xbm::DefineField) override {
        const size_t length = std::strlen(prefix);
        // A name shorter than the prefix already differs at its ending zero, so name + length
        // stays inside the string. With the prefix "logo", "logo_x_hot" leaves "_x_hot"; a
        // repeated define overwrites the earlier number.
        if (std::strncmp(name, prefix, length) != 0) return;
        const std::string_view suffix(name + length);
        if (suffix == "_x_hot") hot_[0] = number;
        if (suffix == "_y_hot") hot_[1] = number;
        if (suffix == "_x_pos") pos_[0] = number;
        if (suffix == "_y_pos") pos_[1] = number;
    }

    void badByte(int64_t, unsigned char) override {}
    void lineTooLong(int64_t) override {}
    void textEnded() override {}
    void drawing(int64_t, const char*, size_t, const char*, size_t) override {}
    void defineLine(int64_t, const char*, size_t) override {}
    void otherLine(int64_t, const char*) override {}
    void declaration(int64_t, const char*, size_t) override {}
    void noElementType() override {}
    void braceFound(int64_t) override {}
    void valuesTaken(int64_t, uint32_t) override {}
    void skipped(int64_t, const char*, size_t, bool, bool) override {}

private:
    std::optional<int32_t> hot_[2];
    std::optional<int32_t> pos_[2];
};

}  // namespace

std::optional<XbmHotSpot> readXbmHotSpot(int32_t handle) {
    HotSpotDefines defines;
    xbm::XbmHeader header{};
    // A refusal drops whatever numbers were collected before it.
    if (xbm::probeObserved(handle, header, defines) != FLT_SUCCESS) return std::nullopt;
    std::optional<XbmHotSpot> spot = defines.hotSpot();
    if (spot) {
        spot->width = header.width;
        spot->height = header.height;
    }
    return spot;
}

std::optional<XbmHotSpot> readXbmHotSpot(const std::string& path) {
    const XbmOpen open(path);
    if (!open.open()) return std::nullopt;
    return readXbmHotSpot(open.handle());
}

}  // namespace xbmcli
