#include "formats/tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "xbmbase/checked.h"

namespace xbmcli {
namespace {

constexpr size_t kMaxMessage = 2048;
// The RGBA rows of a band cut from a strip or a row of tiles: each is decoded once whatever
// its bands.
constexpr uint64_t kStripBand = uint64_t{4} << 20;

void append(std::string& to, const char* module, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

void append(std::string& to, const char* module, const char* format, va_list args) {
    // Tested before the message is added, so the text may pass the limit by one message but does
    // not go on growing with a file that gives an error at every strip.
    if (to.size() >= kMaxMessage) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (!to.empty()) to += "; ";
    if (module != nullptr && *module != '\0') to += std::string(module) + ": ";
    to += text;
}

// What libtiff says through its process-wide handlers, where a message bypasses the handlers
// of the file it concerns: collected for the reader on this thread, never printed.
thread_local std::string tGlobalMessages;

void globalError(const char* module, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
void globalError(const char* module, const char* format, va_list args) {
    append(tGlobalMessages, module, format, args);
}

// The handlers belong to the whole process, so they are set once, however many readers and threads
// there are.
void silenceLibtiff() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(globalError);
        TIFFSetErrorHandlerExt(nullptr);
        TIFFSetWarningHandler(nullptr);
        TIFFSetWarningHandlerExt(nullptr);
    });
}

std::FILE* streamOf(thandle_t handle) { return static_cast<std::FILE*>(handle); }

tmsize_t readProc(thandle_t handle, void* to, tmsize_t size) {
    // A negative size would become a huge one in the cast to size_t.
    if (size <= 0) return 0;
    return static_cast<tmsize_t>(std::fread(to, 1, static_cast<size_t>(size), streamOf(handle)));
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    // toff_t is unsigned; an offset above the int64_t range would turn negative in the cast.
    if (offset > static_cast<toff_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<toff_t>(-1);
    }
    const int64_t at = platform::seek(streamOf(handle), static_cast<int64_t>(offset), whence);
    return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

int closeProc(thandle_t) { return 0; }  // the stream stays the caller's

// Finds the size by seeking to the end, then puts the position back where it was; a failed seek
// gives 0.
toff_t sizeProc(thandle_t handle) {
    std::FILE* in = streamOf(handle);
    const int64_t here = platform::seek(in, 0, SEEK_CUR);
    const int64_t end = platform::seek(in, 0, SEEK_END);
    if (here < 0 || end < 0 || platform::seek(in, here, SEEK_SET) < 0) return 0;
    return static_cast<toff_t>(end);
}

// Returning 0 says that the file cannot be mapped, so libtiff reads through readProc.
int mapProc(thandle_t, void**, toff_t*) { return 0; }
void unmapProc(thandle_t, void*, toff_t) {}

// Undoes the multiplication by alpha, rounding to nearest: value 64 at alpha 128 gives (64 * 255 +
// 64) / 128 = 128. A value above its alpha would pass 255 and is held there; alpha 0 leaves no
// colour to recover and gives 0.
uint8_t unpremultiplied(uint32_t value, uint32_t alpha) {
    if (alpha == 0) return 0;
    return static_cast<uint8_t>(std::min<uint32_t>(255, (value * 255u + alpha / 2u) / alpha));
}

uint16_t unpremultiplied16(uint32_t value, uint32_t alpha) {
    if (alpha == 0) return 0;
    return static_cast<uint16_t>(std::min<uint32_t>(65535, (value * 65535u + alpha / 2u) / alpha));
}

}  // namespace

struct TiffReader::State {
    std::string messages;  // this file's errors
    std::string damage;    // the first of libjpeg's warnings of a JPEG-compressed strip or tile
    std::string warnings;  // and its warnings: libtiff gives a broken fax strip's words so
    TIFF* tiff = nullptr;
    TIFFRGBAImage image{};
    bool imageBegun = false;

    // The RGBA image refers to the open file, so it is ended first. This also runs when the
    // reader's constructor throws, since state_ is complete by then; the two checks cover how far
    // it got.
    ~State() {
        if (imageBegun) TIFFRGBAImageEnd(&image);
        if (tiff != nullptr) TIFFClose(tiff);
    }
};

namespace {

int fileError(TIFF*, void* user, const char* module, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));
int fileError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    append(static_cast<TiffReader::State*>(user)->messages, module, format, args);
    // A result of 1 tells libtiff that the message is dealt with, so it does not go on to the
    // process-wide handler as well.
    return 1;
}

// libtiff's JPEG and old-style JPEG codecs pass libjpeg's warnings on as their own, under
// these names: the data is corrupt or ends early, and libjpeg fills in the rest. Every
// warning is kept besides, for a refusal libtiff gave no error for.
int fileWarning(TIFF*, void* user, const char* module, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));
int fileWarning(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* state = static_cast<TiffReader::State*>(user);
    const std::string_view from = module != nullptr ? module : "";
    if ((from == "JPEGLib" || from == "LibJpeg") && state->damage.empty()) {
        va_list copy;
        va_copy(copy, args);
        append(state->damage, nullptr, format, copy);
        va_end(copy);
    }
    append(state->warnings, module, format, args);
    return 1;
}

}  // namespace

// Defined here because the unique_ptr needs the whole of State to delete it.
TiffReader::~TiffReader() = default;

void TiffReader::fail(const char* what) const {
    // Its errors say why; without any, its warnings said what went wrong on the way.
    const std::string& words = !state_->messages.empty()   ? state_->messages
                               : !state_->warnings.empty() ? state_->warnings
                                                           : tGlobalMessages;
    throw ConvertError(std::string(what) + (words.empty() ? "" : ": " + words));
}

TiffReader::TiffReader(std::FILE* in, image::GatherBudget& memory, Damage& damage)
    : damage_(damage), state_(std::make_unique<State>()) {
    silenceLibtiff();
    tGlobalMessages.clear();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) throw ConvertError("not enough memory for the TIFF decoder");
    TIFFOpenOptionsSetErrorHandlerExtR(options, fileError, state_.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options, fileWarning, state_.get());
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxLibraryAlloc));
    state_->tiff = TIFFClientOpenExt("TIFF", "rm", in, readProc, writeProc, seekProc, closeProc,
                                     sizeProc, mapProc, unmapProc, options);
    TIFFOpenOptionsFree(options);
    TIFF* tiff = state_->tiff;
    if (tiff == nullptr) fail("the TIFF file cannot be read");

    uint32_t w = 0;
    uint32_t h = 0;
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t photometric = 0;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h) != 1) {
        fail("the TIFF file gives no size");
    }
    if (w == 0 || h == 0 || w > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
        h > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        throw ConvertError("the TIFF file gives a size of " + std::to_string(w) + " x " +
                           std::to_string(h) + " pixels");
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
        // As libtiff itself guesses.
        photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    width_ = w;
    height_ = h;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) == 1 &&
        orientation >= ORIENTATION_TOPLEFT && orientation <= ORIENTATION_LEFTBOT) {
        orientation_ = orientation;
    }
    bitsPerSample_ = bits;
    samplesPerPixel_ = samples;
    photometric_ = photometric;

    const bool grey =
        photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
    // Tiles whose rows begin at whole bytes of a scanline are read as scanlines too, each
    // made of its row of tiles decoded once.
    const bool tiled = TIFFIsTiled(tiff) != 0;
    tiled_ = tiled;
    uint32_t tileWidth = 0;
    if (tiled) TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    const bool plain = format == SAMPLEFORMAT_UINT &&
                       (planar == PLANARCONFIG_CONTIG || samples == 1) &&
                       uint64_t{tileWidth} * bits * samples % 8 == 0;
    const bool oneAlpha =
        extraCount == 1 && extraTypes != nullptr &&
        (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
    uint16_t inks = INKSET_CMYK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
    if (plain && grey && samples == 1 && (bits == 1 || bits == 8 || bits == 16)) {
        scanlines_ = true;
        channels_ = 1;
    } else if (plain && photometric == PHOTOMETRIC_RGB && (bits == 8 || bits == 16) &&
               (samples == 3 || (samples == 4 && oneAlpha))) {
        scanlines_ = true;
        channels_ = samples;
        associatedAlpha_ = samples == 4 && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    } else if (plain && photometric == PHOTOMETRIC_PALETTE && samples == 1 &&
               (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
        scanlines_ = true;
        channels_ = 3;
        readColourMap();
    } else if (plain && photometric == PHOTOMETRIC_SEPARATED && inks == INKSET_CMYK && bits == 8 &&
               samples == 4) {
        scanlines_ = true;
        channels_ = 3;
    }
    if (scanlines_) {
        const uint64_t bytes = TIFFScanlineSize64(tiff);
        const uint64_t least = (uint64_t{w} * bits * samples + 7u) / 8u;
        if (bytes < least) fail("the TIFF file's scanlines are shorter than its pixels");
        line_.resize(rowBufferSize(bytes, 1, static_cast<int32_t>(w)));
        if (tiled) reserveTileRow(memory);
        return;
    }

    char words[1024] = {};
    if (TIFFRGBAImageOK(tiff, words) != 1 ||
        TIFFRGBAImageBegin(&state_->image, tiff, 1, words) != 1) {
        throw ConvertError(std::string("a TIFF image xbm cannot read: ") + words);
    }
    state_->imageBegun = true;
    // The rows as stored, top first whatever the Orientation tag says.
    state_->image.req_orientation = state_->image.orientation;
    channels_ = state_->image.alpha != 0 ? 4 : grey ? 1 : 3;
    // Each strip, or each row of tiles, is decoded once, whole, and a band of a few MiB at a
    // time is made of it.
    uint32_t rows = 0;
    if (tiled) {
        rows = setUpTiles();
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
    }
    rows = std::clamp<uint32_t>(rows, 1, h);
    const uint64_t rowBytes4 = uint64_t{w} * 4u;
    const uint64_t most = std::max<uint64_t>(1, kStripBand / rowBytes4);
    bandRows_ = static_cast<uint32_t>(std::min<uint64_t>(rows, most));
    uint16_t horizontal = 1;
    uint16_t vertical = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical);
    subsamplingRows_ = photometric == PHOTOMETRIC_YCBCR && vertical > 1 ? vertical : 1;
    // A band cut from a strip or a row of tiles begins at a row of whole blocks.
    if (bandRows_ < rows && bandRows_ > subsamplingRows_) {
        bandRows_ -= bandRows_ % subsamplingRows_;
    }
    rowsPerStrip_ = rows;
    if (!tiled) {
        scanlineBytes_ = static_cast<size_t>(TIFFScanlineSize64(tiff));
        if (scanlineBytes_ == 0) fail("the TIFF image cannot be decoded");
    }
    if (state_->image.isContig == 0) {
        planes_ = (grey || photometric == PHOTOMETRIC_PALETTE ? 1u : 3u) +
                  (state_->image.alpha != 0 ? 1u : 0u);
    }
    const size_t bandBytes = rowBufferSize(uint64_t{w} * bandRows_, 4, static_cast<int32_t>(w));
    // A band is decoded from one strip or row of tiles, a plane of each for separate planes.
    const uint64_t piece = tiled ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
    if (piece == 0) fail("the TIFF image cannot be decoded");
    const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    if (planes_ > planes) fail("the TIFF image cannot be decoded");
    const std::string what = std::string("a ") + (tiled ? "tiled " : "") + "TIFF image of " +
                             std::to_string(w) + " x " + std::to_string(h) +
                             " pixels in bands of " + std::to_string(bandRows_) +
                             (bandRows_ == 1 ? " row" : " rows");
    const std::optional<uint64_t> pieces = xbmbase::checkedMul(piece, planes * tilesAcross_);
    const std::optional<uint64_t> bytes =
        pieces ? xbmbase::checkedAdd(*pieces, uint64_t{bandBytes}) : std::nullopt;
    if (!bytes) throw ConvertError(what + " is larger than xbm converts");
    static_cast<void>(reserveGather(memory, *bytes, what));
    // Within the budget, so within the address space; taken at the first band or row of tiles,
    // so that a reader made only to describe the file holds none of it.
    stripBytes_ = static_cast<size_t>(piece);
    bandWords_ = bandBytes / 4;
}

uint32_t TiffReader::pages() const {
    // libtiff's count walks the chain again, and may give up on a link the first read passed.
    return std::max<uint32_t>(1, static_cast<uint32_t>(TIFFNumberOfDirectories(state_->tiff)));
}

// Refused, the first damage libjpeg found fails the file; accepted, it is said once.
void TiffReader::checkDamage() {
    if (state_->damage.empty() || damageSaid_) return;
    damageSaid_ = true;
    damage_.found("the TIFF file is damaged: " + state_->damage);
}

// The tiles' width and how many lie across; gives their length.
uint32_t TiffReader::setUpTiles() {
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    TIFFGetField(state_->tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(state_->tiff, TIFFTAG_TILELENGTH, &tileLength);
    if (tileWidth == 0 || tileWidth > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        throw ConvertError("the TIFF file gives tiles " + std::to_string(tileWidth) +
                           " pixels wide");
    }
    tileWidth_ = tileWidth;
    tilesAcross_ = (width_ - 1) / tileWidth + 1;
    return tileLength;
}

// For scanlines made of tiles: a row of tiles, reserved of the conversion's memory.
void TiffReader::reserveTileRow(image::GatherBudget& memory) {
    TIFF* tiff = state_->tiff;
    const uint32_t tileLength = setUpTiles();
    rowsPerStrip_ = std::clamp<uint32_t>(tileLength, 1, height_);
    const uint64_t piece = TIFFTileSize64(tiff);
    const uint64_t rowBytes = TIFFTileRowSize64(tiff);
    // A tile holds its rows whole (TIFFTileSize64 is TIFFTileRowSize64 times the length).
    if (rowBytes == 0 || piece / rowBytes < rowsPerStrip_) {
        fail("the TIFF image cannot be decoded");
    }
    const std::string what = "a tiled TIFF image of " + std::to_string(width_) + " x " +
                             std::to_string(height_) + " pixels in tiles of " +
                             std::to_string(tileWidth_) + " x " + std::to_string(tileLength);
    const std::optional<uint64_t> bytes = xbmbase::checkedMul(piece, tilesAcross_);
    if (!bytes) throw ConvertError(what + " is larger than xbm converts");
    static_cast<void>(reserveGather(memory, *bytes, what));
    tileRowBytes_ = static_cast<size_t>(rowBytes);
    stripBytes_ = static_cast<size_t>(piece);
}

void TiffReader::readColourMap() {
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (TIFFGetField(state_->tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr ||
        green == nullptr || blue == nullptr) {
        fail("the TIFF palette image has no colour map");
    }
    // libtiff gives each map one entry for every possible index, 16 for 4-bit pixels, so no index
    // in the image can fall outside colourMap_.
    const size_t colours = size_t{1} << bitsPerSample_;
    // Some writers store 8-bit colours in the 16-bit map, as libtiff also allows.
    bool eightBit = true;
    // A single entry of 256 or more in any of the three maps makes the whole map 16-bit.
    for (size_t i = 0; i < colours; ++i) {
        eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    }
    colourMap_.resize(3 * colours);
    for (size_t i = 0; i < colours; ++i) {
        const uint16_t* maps[3] = {red, green, blue};
        for (size_t c = 0; c < 3; ++c) {
            const uint32_t v = maps[c][i];
            // Scaled with rounding: 65535 gives 255 and 32768 gives 128. Eight-bit values scaled
            // this way would come out as 0 or 1, nearly black.
            colourMap_[3 * i + c] =
                static_cast<uint8_t>(eightBit ? v : (v * 255u + 32767u) / 65535u);
        }
    }
}

// Turns line_ into one output row. Palette and CMYK images come first and return, because they too
// have channels_ set to 3 and would otherwise be copied as RGB samples.
void TiffReader::convertScanline(uint8_t* row) const {
    const uint8_t* p = line_.data();
    const size_t w = width_;
    const bool whiteIsZero = photometric_ == PHOTOMETRIC_MINISWHITE;
    // A 16-bit sample in the host's order, as libtiff gives it, rounded to 8 bits.
    const auto wide = [p](size_t at) {
        uint16_t v = 0;
        std::memcpy(&v, p + 2 * at, sizeof v);
        return static_cast<uint8_t>((uint32_t{v} * 255u + 32767u) / 65535u);
    };
    if (photometric_ == PHOTOMETRIC_PALETTE) {
        const uint32_t bits = bitsPerSample_;
        const uint32_t perByte = 8 / bits;
        const uint32_t mask = (1u << bits) - 1u;
        for (size_t x = 0; x < w; ++x) {
            // The leftmost pixel is in the high bits. With 2-bit pixels, x = 5 is the second in
            // byte 1: shift 8 - 2 * 2 = 4, mask 3.
            const uint32_t shift = 8 - bits * (static_cast<uint32_t>(x % perByte) + 1);
            const uint32_t index = (uint32_t{p[x / perByte]} >> shift) & mask;
            std::memcpy(row + 3 * x, &colourMap_[3 * size_t{index}], 3);
        }
        return;
    }
    if (photometric_ == PHOTOMETRIC_SEPARATED) {
        for (size_t x = 0; x < w; ++x) {
            const uint8_t* s = p + 4 * x;
            // Ink is turned into light and dimmed by black: cyan 55 and black 155 give 200 and
            // 100, so red is (200 * 100 + 127) / 255 = 78.
            const uint32_t k = 255u - s[3];
            for (size_t c = 0; c < 3; ++c) {
                row[3 * x + c] = static_cast<uint8_t>(((255u - s[c]) * k + 127u) / 255u);
            }
        }
        return;
    }
    if (channels_ == 1) {
        for (size_t x = 0; x < w; ++x) {
            uint8_t v = 0;
            if (bitsPerSample_ == 1) {
                // Pixel 10 is in byte 1 at bit 7 - 2 = 5, counted from the low end.
                v = ((uint32_t{p[x / 8]} >> (7 - x % 8)) & 1u) != 0 ? 255 : 0;
            } else {
                v = bitsPerSample_ == 8 ? p[x] : wide(x);
            }
            // Where 0 means white the grey is turned over, so that 255 is white in every row given
            // out.
            row[x] = whiteIsZero ? static_cast<uint8_t>(255 - v) : v;
        }
        return;
    }
    const size_t samples = w * channels_;
    for (size_t i = 0; i < samples; ++i) row[i] = bitsPerSample_ == 8 ? p[i] : wide(i);
    // Done on the samples already reduced to 8 bits, so one division serves both depths. Alpha
    // itself is left as it is.
    if (channels_ == 4 && associatedAlpha_) {
        for (size_t x = 0; x < w; ++x) {
            uint8_t* o = row + 4 * x;
            for (size_t c = 0; c < 3; ++c) o[c] = unpremultiplied(o[c], o[3]);
        }
    }
}

void TiffReader::readBand() {
    if (band_.empty()) {
        // The strip is not cleared, as the decoder fills what is read of it, and only a
        // file's data can make it resident.
        if (!tiled_) strip_ = std::make_unique_for_overwrite<uint8_t[]>(stripBytes_ * planes_);
        band_.resize(bandWords_);
    }
    if (!tiled_) {
        readStripBand();
        return;
    }
    readTileBand();
}

// The RGBA interface's own conversion (its put routine) of `bandCount_` rows from `p` to the
// band's columns from `x`, `columns` of them, the source's rows `columns` + `fromskew` pixels
// apart; a plane of separate planes follows another `planeBytes` on.
void TiffReader::putBand(uint8_t* p, size_t planeBytes, uint32_t x, uint32_t columns,
                         int32_t fromskew) {
    TIFFRGBAImage& image = state_->image;
    uint32_t* to = band_.data() + x;
    const auto toskew = static_cast<int32_t>(width_ - columns);
    if (planes_ == 1 && image.isContig != 0) {
        image.put.contig(&image, to, x, 0, columns, bandCount_, fromskew, toskew, p);
        return;
    }
    const bool alpha = image.alpha != 0;
    const uint32_t colours = planes_ - (alpha ? 1u : 0u);
    uint8_t* r = p;
    uint8_t* g = colours == 1 ? p : p + planeBytes;
    uint8_t* b = colours == 1 ? p : p + 2 * planeBytes;
    uint8_t* a = alpha ? p + size_t{colours} * planeBytes : nullptr;
    image.put.separate(&image, to, x, 0, columns, bandCount_, fromskew, toskew, r, g, b, a);
}

// The tiles of a row of them decoded once, each plane of each in turn.
void TiffReader::loadTileRow(uint32_t tileRow) {
    if (tileRow == stripLoaded_) return;
    if (!strip_) {
        // Not cleared, as the decoder fills what is read of it: only a file's data can make
        // it resident.
        strip_ = std::make_unique_for_overwrite<uint8_t[]>(stripBytes_ * planes_ * tilesAcross_);
    }
    TIFF* tiff = state_->tiff;
    const size_t tileBytes = stripBytes_;
    stripLoaded_ = UINT32_MAX;
    stripGot_ = tileBytes;
    for (uint32_t column = 0; column < tilesAcross_; ++column) {
        for (uint32_t plane = 0; plane < planes_; ++plane) {
            const ttile_t tile =
                TIFFComputeTile(tiff, column * tileWidth_, row_, 0, static_cast<uint16_t>(plane));
            uint8_t* to = strip_.get() + (size_t{column} * planes_ + plane) * tileBytes;
            const tmsize_t got =
                TIFFReadEncodedTile(tiff, tile, to, static_cast<tmsize_t>(tileBytes));
            if (got < 0) fail("the TIFF image cannot be decoded");
            stripGot_ = std::min(stripGot_, static_cast<size_t>(got));
        }
    }
    stripLoaded_ = tileRow;
}

// The scanline of row_ in line_, cut from the row of tiles it lies in.
void TiffReader::gatherTileLine() {
    const uint32_t inTile = row_ % rowsPerStrip_;
    loadTileRow(row_ / rowsPerStrip_);
    if ((uint64_t{inTile} + 1) * tileRowBytes_ > stripGot_) {
        fail("the TIFF image cannot be decoded");
    }
    const uint64_t pixelBits = uint64_t{bitsPerSample_} * samplesPerPixel_;
    for (uint32_t column = 0; column < tilesAcross_; ++column) {
        // Within the scanline, as the tile begins left of the image's edge.
        const auto at = static_cast<size_t>(uint64_t{column} * tileWidth_ * pixelBits / 8u);
        const size_t count = std::min(tileRowBytes_, line_.size() - at);
        std::memcpy(line_.data() + at,
                    strip_.get() + size_t{column} * stripBytes_ + size_t{inTile} * tileRowBytes_,
                    count);
    }
}

// The tiles of a row decoded once, each plane of each in turn, and put as the get routine
// would, which decodes them again for every band.
void TiffReader::readTileBand() {
    TIFF* tiff = state_->tiff;
    const uint32_t tileRow = row_ / rowsPerStrip_;
    const uint32_t inTile = row_ % rowsPerStrip_;
    bandFirst_ = row_;
    bandCount_ = std::min({bandRows_, rowsPerStrip_ - inTile, height_ - row_});
    const size_t tileBytes = stripBytes_;
    loadTileRow(tileRow);
    // The rows put, whole blocks of them where YCbCr is subsampled, must have been decoded.
    const uint64_t rowsUsed = uint64_t{inTile} + (bandCount_ + subsamplingRows_ - 1) /
                                                     subsamplingRows_ * subsamplingRows_;
    if (TIFFVTileSize64(tiff, static_cast<uint32_t>(std::min<uint64_t>(rowsUsed, UINT32_MAX))) >
        stripGot_) {
        fail("the TIFF image cannot be decoded");
    }
    const auto at = static_cast<size_t>(TIFFVTileSize64(tiff, inTile));
    for (uint32_t column = 0; column < tilesAcross_; ++column) {
        const uint32_t x = column * tileWidth_;
        const uint32_t columns = std::min(tileWidth_, width_ - x);
        uint8_t* p = strip_.get() + size_t{column} * planes_ * tileBytes + at;
        putBand(p, tileBytes, x, columns, static_cast<int32_t>(tileWidth_ - columns));
    }
}

// The RGBA interface's own conversion (its put routine) of rows of a strip decoded once, as
// its get routine would decode the strip again for every band.
void TiffReader::readStripBand() {
    TIFF* tiff = state_->tiff;
    const uint32_t strip = row_ / rowsPerStrip_;
    const uint32_t inStrip = row_ % rowsPerStrip_;
    bandFirst_ = row_;
    bandCount_ = std::min({bandRows_, rowsPerStrip_ - inStrip, height_ - row_});
    if (strip != stripLoaded_) {
        stripLoaded_ = UINT32_MAX;
        stripGot_ = stripBytes_;
        for (uint32_t plane = 0; plane < planes_; ++plane) {
            const tmsize_t got = TIFFReadEncodedStrip(
                tiff, TIFFComputeStrip(tiff, row_, static_cast<uint16_t>(plane)),
                strip_.get() + size_t{plane} * stripBytes_, static_cast<tmsize_t>(stripBytes_));
            if (got < 0) fail("the TIFF image cannot be decoded");
            stripGot_ = std::min(stripGot_, static_cast<size_t>(got));
        }
        stripLoaded_ = strip;
    }
    // The rows put, whole blocks of them where YCbCr is subsampled, must have been decoded.
    const uint64_t rowsUsed = uint64_t{inStrip} + (bandCount_ + subsamplingRows_ - 1) /
                                                      subsamplingRows_ * subsamplingRows_;
    const uint64_t at = uint64_t{inStrip} * scanlineBytes_;
    if (rowsUsed * scanlineBytes_ > stripGot_) fail("the TIFF image cannot be decoded");
    putBand(strip_.get() + at, stripBytes_, 0, width_, 0);
}

// The samples that scanlines of 16 bits hold: kept whole for the plain conversion's threshold,
// as a PNG's or a PNM's are, so that the same pixels make the same bits in every container.
uint32_t TiffReader::exactMaxval() const { return scanlines_ && bitsPerSample_ == 16 ? 65535 : 0; }

void TiffReader::readExact(uint8_t* row) {
    if (exactMaxval() == 0) {
        read(row);
        return;
    }
    readScanline();
    ++row_;
    // In the host's order, as libtiff gives them and the threshold takes them.
    const size_t samples = size_t{width_} * channels_;
    std::memcpy(row, line_.data(), 2 * samples);
    const auto at = [row](size_t i) {
        uint16_t v = 0;
        std::memcpy(&v, row + 2 * i, sizeof v);
        return v;
    };
    const auto put = [row](size_t i, uint32_t v) {
        const auto value = static_cast<uint16_t>(v);
        std::memcpy(row + 2 * i, &value, sizeof value);
    };
    if (photometric_ == PHOTOMETRIC_MINISWHITE) {
        for (size_t i = 0; i < samples; ++i) put(i, 65535u - at(i));
    } else if (channels_ == 4 && associatedAlpha_) {
        for (size_t x = 0; x < width_; ++x) {
            const uint32_t alpha = at(4 * x + 3);
            for (size_t c = 0; c < 3; ++c) put(4 * x + c, unpremultiplied16(at(4 * x + c), alpha));
        }
    }
}

void TiffReader::readScanline() {
    if (row_ >= height_) throw ConvertError("the TIFF image has no more rows");
    if (tiled_) {
        gatherTileLine();
    } else if (TIFFReadScanline(state_->tiff, line_.data(), row_, 0) != 1) {
        fail("the TIFF image cannot be decoded");
    }
    checkDamage();
}

BitRows* TiffReader::oneBit(Threshold threshold) {
    const bool bilevel = scanlines_ && channels_ == 1 && bitsPerSample_ == 1;
    const bool asStored = threshold.grey(0, 255) && !threshold.grey(255, 255);
    return bilevel && asStored && row_ == 0 ? &bits_ : nullptr;
}

// Widened to a byte a pixel and thresholded back, a fax page would spend half its time on
// that: a min-is-white scanline is the row as it is (1 black), a min-is-black one inverted.
void TiffReader::readBits(uint8_t* row) {
    readScanline();
    const size_t bytes = bitRowBytes(width_);  // the scanline holds at least these
    const uint8_t* p = line_.data();
    if (photometric_ == PHOTOMETRIC_MINISWHITE) {
        std::memcpy(row, p, bytes);
    } else {
        for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~p[i]);
    }
    clearPadding(row, static_cast<int32_t>(width_));  // at most the int32_t the header held
    ++row_;
}

void TiffReader::read(uint8_t* row) {
    if (row_ >= height_) throw ConvertError("the TIFF image has no more rows");
    if (scanlines_) {
        readScanline();
        convertScanline(row);
        ++row_;
        return;
    }
    if (row_ == 0 || row_ >= bandFirst_ + bandCount_) {
        readBand();
        checkDamage();
    }
    const uint32_t* p = &band_[size_t{row_ - bandFirst_} * width_];
    for (size_t x = 0; x < width_; ++x) {
        const uint32_t abgr = p[x];
        const uint32_t r = TIFFGetR(abgr);
        const uint32_t g = TIFFGetG(abgr);
        const uint32_t b = TIFFGetB(abgr);
        const uint32_t a = TIFFGetA(abgr);
        if (channels_ == 1) {
            row[x] = static_cast<uint8_t>(r);
        } else if (channels_ == 3) {
            row[3 * x] = static_cast<uint8_t>(r);
            row[3 * x + 1] = static_cast<uint8_t>(g);
            row[3 * x + 2] = static_cast<uint8_t>(b);
        } else {
            // The RGBA interface gives colour multiplied by alpha.
            row[4 * x] = unpremultiplied(r, a);
            row[4 * x + 1] = unpremultiplied(g, a);
            row[4 * x + 2] = unpremultiplied(b, a);
            row[4 * x + 3] = static_cast<uint8_t>(a);
        }
    }
    ++row_;
}

// Names the colours as the file stores them, not as read() gives them, so a palette image is
// "indexed" though its rows are RGB.
Description TiffReader::description() const {
    std::string type;
    switch (photometric_) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            type = bitsPerSample_ == 1 ? "bilevel" : "grey";
            break;
        case PHOTOMETRIC_RGB:
            type = "rgb";
            break;
        case PHOTOMETRIC_PALETTE:
            type = "indexed";
            break;
        case PHOTOMETRIC_SEPARATED:
            type = "cmyk";
            break;
        case PHOTOMETRIC_YCBCR:
            type = "ycbcr";
            break;
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB:
            type = "lab";
            break;
        case PHOTOMETRIC_LOGL:
            type = "logl";
            break;
        case PHOTOMETRIC_LOGLUV:
            type = "logluv";
            break;
        default:
            type = "photometric " + std::to_string(photometric_);
            break;
    }
    // RGB with alpha becomes "rgba"; another type keeps its name and gains a suffix, as in
    // "grey+alpha".
    if (channels_ == 4) type = type == "rgb" ? "rgba" : type + "+alpha";
    // The stored depth: 8 bits with 4 samples give 32, and a 4-bit palette image gives 4.
    return {"TIFF", width_, height_, type, bitsPerSample_ * samplesPerPixel_};
}

}  // namespace xbmcli
