/*
 * Holds the constant table that ties each format's signature test, reader and description to its
 * names, and the lookups over it. The functions before the table supply its function pointers:
 * opener builds a reader with whichever constructor it has, and the describers rewind the stream
 * and read the header without a memory budget. A format whose library is not built in keeps its
 * row with an empty FormatReader, so its files are still recognised and can be refused by name.
 */
#include "formats/table.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "formats/bmp.h"
#include "formats/png.h"
#include "formats/pnm.h"
// The readers through libraries, each built where its library was found (see CMakeLists.txt).
#if XBM_READ_JPEG
#include "formats/jpeg.h"
#endif
#if XBM_READ_GIF
#include "formats/gif.h"
#endif
#if XBM_READ_TIFF
#include "formats/tiff.h"
#endif
#if XBM_READ_WEBP
#include "formats/webp.h"
#endif

namespace xbmcli {
namespace {

// --- signatures: no two rows take the same first bytes ---------------------------------------

bool startsWith(const unsigned char* head, size_t size, const char* magic, size_t length) {
    // The length is tested first, so a short head is not read past its end.
    return size >= length && std::memcmp(head, magic, length) == 0;
}

bool isPng(const unsigned char* head, size_t size) {
    return startsWith(head, size, "\x89PNG\r\n\x1A\n", 8);
}

bool isPnm(const unsigned char* head, size_t size) {
    // 7 stays outside the range because P7 is PAM's, which keeps the two signatures apart.
    return size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6';
}

bool isPam(const unsigned char* head, size_t size) { return startsWith(head, size, "P7\n", 3); }

// "BM" alone is too weak a mark for text: the size of a header BMP files have follows it.
bool isBmp(const unsigned char* head, size_t size) {
    // The header size lies in bytes 14 to 17, so fewer than 18 bytes cannot show it; kSniffBytes
    // is just enough.
    if (!startsWith(head, size, "BM", 2) || size < 18) return false;
    // Put together low byte first, whatever the host's order: 28 00 00 00 in hex gives 40. Each
    // byte is widened before its shift, so the top one cannot run into an int's sign bit.
    const uint32_t header = uint32_t{head[14]} | uint32_t{head[15]} << 8 |
                            uint32_t{head[16]} << 16 | uint32_t{head[17]} << 24;
    for (const uint32_t known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        if (header == known) return true;
    }
    return false;
}

bool isJpeg(const unsigned char* head, size_t size) {
    return startsWith(head, size, "\xFF\xD8\xFF", 3);
}

bool isGif(const unsigned char* head, size_t size) {
    return startsWith(head, size, "GIF87a", 6) || startsWith(head, size, "GIF89a", 6);
}

// Classic TIFF (42) and BigTIFF (43), in either byte order.
bool isTiff(const unsigned char* head, size_t size) {
    // The lengths are given because these signatures hold zero bytes, where a string comparison
    // would stop.
    return startsWith(head, size, "II*\0", 4) || startsWith(head, size, "MM\0*", 4) ||
           startsWith(head, size, "II+\0", 4) || startsWith(head, size, "MM\0+", 4);
}

bool isWebp(const unsigned char* head, size_t size) {
    // RIFF also begins WAV and AVI files, so the form type at byte 8 decides; bytes 4 to 7 hold a
    // length that differs from file to file and are passed over.
    return startsWith(head, size, "RIFF", 4) && size >= 12 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

// --- readers and descriptions -----------------------------------------------------------------

void toStart(std::FILE* in) {
    // A stream that cannot seek, such as a pipe, ends here with the system's reason.
    if (std::fseek(in, 0, SEEK_SET) != 0) {
        throw ConvertError(std::string("cannot read it: ") + std::strerror(errno));
    }
}

// Readers that stream take no memory; those whose decoders cannot go on past damage take no
// Damage.
template <class Reader>
std::unique_ptr<PixelReader> opener(std::FILE* in, image::GatherBudget& memory, Damage& damage) {
    // The fullest constructor is tried first, so a reader that can take both the budget and the
    // Damage gets both. The branches not chosen are discarded at compile time, so a reader need
    // not have the constructors they call.
    if constexpr (std::is_constructible_v<Reader, std::FILE*, image::GatherBudget&, Damage&>) {
        return std::make_unique<Reader>(in, memory, damage);
    } else if constexpr (std::is_constructible_v<Reader, std::FILE*, image::GatherBudget&>) {
        static_cast<void>(damage);
        return std::make_unique<Reader>(in, memory);
    } else {
        static_cast<void>(memory);
        static_cast<void>(damage);
        return std::make_unique<Reader>(in);
    }
}

// A description reads no pixel: a file is described whatever the memory budget (xbm info
// takes none), under HeadersOnly.
template <class Reader>
Description describer(std::FILE* in) {
    toStart(in);
    HeadersOnly headers;
    Damage damage(Damage::Policy::accept);  // only the header is read, whose damage is read past
    // The reader is a temporary that ends with this statement, before `headers` and `damage`, to
    // which it may hold references; the description is returned by value.
    return opener<Reader>(in, headers, damage)->description();
}

// PNG stores its numbers high byte first: 00 00 01 2C in hex gives 300.
uint32_t be32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// A PNG file's header chunk, which must come first, once the decoder has checked the file.
Description describePng(std::FILE* in) {
    toStart(in);
    {
        HeadersOnly headers;
        Damage damage(Damage::Policy::accept);  // of no header: no row is read
        // Made only for its checks, as the constructor throws for a file it cannot read. The
        // enclosing block ends it before the stream is rewound and read by hand.
        const PngReader check(in, headers, damage);
    }
    toStart(in);
    // 8 bytes of signature, 4 of chunk length, 4 of chunk type, 13 of header data and 4 of
    // checksum. The width is thus at 16, the height at 20, the depth at 24 and the colour type at
    // 25.
    unsigned char head[33];
    if (std::fread(head, 1, sizeof head, in) != sizeof head || be32(head + 8) != 13 ||
        std::memcmp(head + 12, "IHDR", 4) != 0) {
        throw ConvertError("the PNG file does not begin with its header chunk");
    }
    const uint32_t depth = head[24];
    static constexpr const char* kTypes[7] = {"grey",       "", "rgb", "indexed",
                                              "grey+alpha", "", "rgba"};
    // A 0 marks a colour type PNG does not define. The test below checks for types above 6 first,
    // so neither array is indexed past its end. An rgba file of depth 16 gives 16 * 4 = 64 bits a
    // pixel; an indexed one counts its index alone.
    static constexpr uint32_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const uint32_t type = head[25];
    if (type > 6 || kChannels[type] == 0) {
        throw ConvertError("the PNG file has a colour type of " + std::to_string(type));
    }
    return {"PNG", be32(head + 16), be32(head + 20), kTypes[type], depth * kChannels[type]};
}

Description describePnm(std::FILE* in) {
    toStart(in);
    return PnmReader(in).description();
}

// A format whose description needs more than its reader's own header passes a function of its own.
template <class Reader>
constexpr FormatReader reading(Description (*describe)(std::FILE*) = describer<Reader>) {
    return {true, opener<Reader>, describe};
}

#if XBM_READ_JPEG
constexpr FormatReader kJpeg = reading<JpegReader>();
#else
// The defaults leave `built` false and both pointers null, so a caller must test them before a
// call.
constexpr FormatReader kJpeg;
#endif
#if XBM_READ_GIF
Description describeGif(std::FILE* in) {
    // Reading the header moves the stream on, so it is rewound before the frames are counted from
    // the start.
    Description description = describer<GifReader>(in);
    toStart(in);
    description.frames = gifFrames(in);
    return description;
}

constexpr FormatReader kGif = reading<GifReader>(describeGif);
#else
constexpr FormatReader kGif;
#endif
#if XBM_READ_TIFF
Description describeTiff(std::FILE* in) {
    toStart(in);
    HeadersOnly headers;
    Damage damage(Damage::Policy::accept);
    // Kept alive past its description, unlike the reader in describer, because pages() asks the
    // same open TIFF handle.
    const TiffReader reader(in, headers, damage);
    Description description = reader.description();
    description.pages = reader.pages();
    return description;
}

constexpr FormatReader kTiff = reading<TiffReader>(describeTiff);
#else
constexpr FormatReader kTiff;
#endif
#if XBM_READ_WEBP
constexpr FormatReader kWebp = reading<WebpReader>();
#else
constexpr FormatReader kWebp;
#endif

// --- the table --------------------------------------------------------------------------------

// A format's own name comes first, and its files' extension is that name.
constexpr WrittenName kXbmNames[] = {{"xbm", Format::xbm}, {"h", Format::xbm, true}};
constexpr WrittenName kPnmNames[] = {
    {"pbm", Format::pbm}, {"pnm", Format::pbm}, {"pgm", Format::pgm}, {"ppm", Format::ppm}};
constexpr WrittenName kPngNames[] = {{"png", Format::png}};

// XBM must stay first, as formatRow falls back on row 0. Its `built` is true while `open` and
// `describe` are null, so `built` alone does not permit a call. Fields follow the order of
// FormatRow, as designated initialisers require, and those left out keep their defaults.
constexpr FormatRow kRows[] = {
    {.key = "xbm",
     .name = "XBM",
     .listed = "XBM",
     .readBy = "the filter module",
     .reader = {.built = true},
     .gathered = "an XBM file when no thread can be started to read it",
     .written = kXbmNames},
    {.content = Content::pnm,
     .key = "pnm",
     .name = "PNM",
     .listed = "PBM/PGM/PPM",
     .readBy = "our own reader",
     .recognise = isPnm,
     .reader = reading<PnmReader>(describePnm),
     .detail = "P1 to P6, any maxval up to 65535",
     .written = kPnmNames},
    {.content = Content::png,
     .key = "png",
     .name = "PNG",
     .listed = "PNG",
     .readBy = "libspng",
     .recognise = isPng,
     .reader = reading<PngReader>(describePng),
     .detail = "any colour type and depth, interlaced or not",
     .gathered = "an interlaced PNG",
     .written = kPngNames},
    {.content = Content::pam,
     .key = "pam",
     .name = "PAM",
     .listed = "PAM",
     .readBy = "our own reader",
     .recognise = isPam,
     .reader = reading<PamReader>(),
     .detail = "P7"},
    {.content = Content::bmp,
     .key = "bmp",
     .name = "BMP",
     .listed = "BMP",
     .readBy = "our own reader",
     .recognise = isBmp,
     .reader = reading<BmpReader>(),
     .detail = "1 to 32 bits, RLE4 and RLE8",
     .gathered = "a run-length coded BMP"},
    {.content = Content::jpeg,
     .key = "jpeg",
     .name = "JPEG",
     .listed = "JPEG",
     .readBy = "libjpeg-turbo",
     .option = "XBM_READ_JPEG",
     .recognise = isJpeg,
     .reader = kJpeg,
     .gathered = "a progressive JPEG (its coefficients)",
     .shrinks = "1/2, 1/4 or 1/8"},
    {.content = Content::gif,
     .key = "gif",
     .name = "GIF",
     .listed = "GIF",
     .readBy = "giflib",
     .option = "XBM_READ_GIF",
     .recognise = isGif,
     .reader = kGif,
     .detail = "the first frame",
     .gathered = "an interlaced GIF"},
    {.content = Content::tiff,
     .key = "tiff",
     .name = "TIFF",
     .listed = "TIFF",
     .readBy = "libtiff",
     .option = "XBM_READ_TIFF",
     .recognise = isTiff,
     .reader = kTiff,
     .detail = "the first page, BigTIFF too",
     .gathered = "a row of tiles of a TIFF file, or a strip of one not read by scanlines"},
    {.content = Content::webp,
     .key = "webp",
     .name = "WebP",
     .listed = "WebP",
     .readBy = "libwebp",
     .option = "XBM_READ_WEBP",
     .recognise = isWebp,
     .reader = kWebp,
     .gathered = "a WebP picture"},
};

}  // namespace

std::span<const FormatRow> formatTable() { return kRows; }

const FormatRow& formatRow(Content content) {
    for (const FormatRow& row : kRows) {
        if (row.content == content) return row;
    }
    // Each named Content has a row, Content::other matching XBM's, so only a value outside the
    // enumeration gets here.
    return kRows[0];
}

const std::vector<WrittenName>& writtenNames() {
    // Built at the first call and kept until the program ends, so the reference returned stays
    // valid.
    static const std::vector<WrittenName> names = [] {
        std::vector<WrittenName> all;
        for (const FormatRow& row : kRows)
            all.insert(all.end(), row.written.begin(), row.written.end());
        // The sort must be stable: pbm and pnm share a Format, and only their order in the row
        // keeps pbm, the format's own name, ahead.
        std::stable_sort(all.begin(), all.end(), [](const WrittenName& a, const WrittenName& b) {
            return a.format < b.format;
        });
        return all;
    }();
    return names;
}

std::string formatsOfEveryBuild() {
    std::vector<std::string> names;
    bool more = false;
    for (const FormatRow& row : kRows) {
        if (row.option == nullptr) {
            names.emplace_back(row.listed);
        } else {
            // One optional reader is enough to set this; with none, the list would equal the full
            // one and "" is returned.
            more = more || row.reader.built;
        }
    }
    return more ? listed(names, " and ") : "";
}

std::string listed(const std::vector<std::string>& names, const char* last) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // For A, B and C, i = 1 adds a comma and i = 2 adds `last`; two names get `last` alone,
        // and a single name no separator.
        if (i != 0) text += i + 1 == names.size() ? last : ", ";
        text += names[i];
    }
    return text;
}

}  // namespace xbmcli
