// The checks behind the fuzz targets, the replay tests and the sweeps: each case drives an entry
// point the way a host would, and says what rule broke (an empty string when none did).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xbmfilter/filter.h"

namespace xbmfuzz {

// This process's private work folder, removed at exit; it always holds an empty folder "d".
const std::string& scratchFolder();
std::string writeScratch(std::string_view name, std::string_view bytes);
// Removes everything a case left in the work folder.
void emptyScratch();
[[nodiscard]] bool scratchIsEmpty();

// Each byte becomes the UTF-16 unit of the same value.
[[nodiscard]] std::u16string widen(std::string_view bytes);
// The whole file through the kernel; false when it cannot be opened.
bool readThroughKernel(const std::u16string& name, std::string& bytes);

[[nodiscard]] bool listedCode(int32_t rc);

// What the DXF check decides from the bytes the probe's read returned.
[[nodiscard]] bool looksLikeDxf(std::string_view firstBytes);
inline constexpr int64_t kProbeRead = 1024;

[[nodiscard]] uint32_t rowBytesOf(int32_t width);
[[nodiscard]] uint8_t reversed(uint8_t byte);

// Tells the ledger's state now and later.
class Ledger {
public:
    Ledger();
    // "" when every block and handle taken since construction was given back.
    [[nodiscard]] std::string leaks() const;

private:
    int64_t blocks_;
    int32_t handles_;
};

struct ProbeRun {
    int32_t rc = 0;
    FileInfo info{};
    int64_t position = 0;  // after the call
};

// fltInfo on a host handle of the file placed at entry; checks the record and the position.
std::string probe(const std::u16string& name, int64_t entry, ProbeRun& run);

struct LoadRun {
    int32_t rc = 0;
    int32_t rows = 0;
    uint32_t rowBytes = 0;
    std::vector<uint8_t> pixels;  // the delivered rows, back to back
    bool bitmapMarked = false;    // orientation, planes, colour model and palette were set
    std::string broken;           // the first row rule the module broke
};

// fltLoad into a host bitmap of the given size. A callback stop at row stopAt returns stopWith.
std::string load(const std::u16string& name, int32_t width, int32_t height, LoadRun& run,
                 int32_t stopAt = -1, int32_t stopWith = FLT_SUCCESS);

// A host for saving, with the quirks a hostile host can show.
struct SavePlan {
    int32_t width = 0;
    int32_t height = 0;
    int32_t workOrientation = FLT_ORIENTATION_TOP_DOWN;
    int32_t sourceOrientation = FLT_ORIENTATION_TOP_DOWN;
    int32_t bitsPerPixel = 1;
    uint8_t grey = 255;
    int32_t convState = 0;
    int32_t hostValue1 = 0;
    int32_t hostValue2 = 0;
    int32_t prepareResult = FLT_SUCCESS;
    bool nullWork = false;
    bool nullRowBuffer = false;
    bool nullColorRecord = false;
    int32_t failRowAt = -1;  // getRow of this index returns failRowWith
    int32_t failRowWith = FLT_SUCCESS;
    std::vector<uint8_t> pixels;  // row i at i × rowBytes, for every line; missing bytes are 0
};

struct SaveRun {
    int32_t rc = 0;
    int32_t prepares = 0;
    int32_t finishes = 0;
    std::vector<int32_t> asked;  // getRow indices in call order
    std::string broken;          // the first callback rule the module broke
};

[[nodiscard]] int32_t lineCountOf(int32_t width, int32_t height, int32_t orientation);
// The identifier the save derives from the name; false when it is too long to be written.
bool identifierOf(const std::u16string& name, std::string& identifier);
// The text a save of the plan writes, rows in the order asked.
[[nodiscard]] std::string xbmTextOf(const SavePlan& plan, const std::string& identifier);

std::string save(const std::u16string& name, const SavePlan& plan, SaveRun& run);
// The rules every save result obeys, the file it left included.
std::string checkSave(const std::u16string& name, const SavePlan& plan, const SaveRun& run);

// The three fuzz cases: the bytes as a file to probe, as a file to load, and as a save plan.
std::string probeCase(std::string_view bytes);
std::string loadCase(std::string_view bytes);
std::string saveCase(std::string_view bytes);

// Aborts with the message when it is not empty, so the fuzzer keeps the input.
void enforce(const std::string& broken);

}  // namespace xbmfuzz
