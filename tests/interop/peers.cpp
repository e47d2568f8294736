/*
 * Brings what several independent XBM readers make of a file into one form, an Image whose 1 is
 * ink, so that difference can compare them pixel by pixel. The outside programs go through
 * runProgram, which leaves their output in files; parsePbm then decodes those, except for
 * gdk-pixbuf's C source, which has its own decoder. libX11 and the module are called in process.
 * Refusals come back as text in Reading::detail or as a returned string. Output names within a
 * scratch directory are fixed, so calls that share one must not overlap. Tests call missingPeers
 * first, since a program's path may be empty.
 */
#include "interop/peers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "interop/libx11_reader.h"
#include "xbmbase/retry.h"

// POSIX leaves this declaration to the program. runProgram hands it to posix_spawn so that
// children inherit the environment.
extern char** environ;

namespace interop {
namespace {

// Paths are fixed when the tests are built; an empty one means the program was not found at
// configure time, which missingPeers reports.
const std::string kXbmtopbm = XBM_PEER_XBMTOPBM;
const std::string kPbmtoxbm = XBM_PEER_PBMTOXBM;
const std::string kConvert = XBM_PEER_CONVERT;
const std::string kPython = XBM_PEER_PYTHON;
const std::string kGdkCsource = XBM_PEER_GDK_CSOURCE;

// Pillow's view of each file, as PBM whose set bits are the pixels of value 255.
constexpr const char* kPillowRead = R"(
import sys
from PIL import Image
args = sys.argv[1:]
for src, dst in zip(args[0::2], args[1::2]):
    try:
        with Image.open(src) as im:
            im.load()
            if im.mode != "1":
                raise ValueError("mode " + im.mode)
            data = im.tobytes()
            w, h = im.size
        with open(dst, "wb") as out:
            out.write(b"P4\n%d %d\n" % (w, h) + data)
    except Exception as e:
        with open(dst + ".err", "w") as out:
            out.write(type(e).__name__ + ": " + str(e))
)";

// A failure is written to dst + ".err" and the loop goes on, so one bad file neither stops the
// rest nor changes the exit code. writeWithPillow looks for those files.
constexpr const char* kPillowWrite = R"(
import sys
from PIL import Image
args = sys.argv[1:]
for src, dst in zip(args[0::2], args[1::2]):
    try:
        with Image.open(src) as im:
            im.save(dst, "XBM")
    except Exception as e:
        with open(dst + ".err", "w") as out:
            out.write(type(e).__name__ + ": " + str(e))
)";

std::string firstLine(const std::string& text) {
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The exit code is judged first, because runProgram creates the output file even for a program
// that then fails. A clean exit with no readable PBM still counts as a refusal. On success detail
// holds the first line of the error output, so warnings are kept.
Reading readPbmOutput(const Run& run, const std::string& out) {
    Reading reading;
    if (run.exitCode != 0) {
        reading.detail = "exit " + std::to_string(run.exitCode) + ": " + firstLine(run.error);
        return reading;
    }
    std::string why;
    if (!parsePbm(fileBytes(out), reading.image, why)) {
        reading.detail = "no PBM out (" + why + "): " + firstLine(run.error);
        return reading;
    }
    reading.read = true;
    reading.detail = firstLine(run.error);
    return reading;
}

// Skips white space and comments of a PBM header.
void skipSeparators(const std::string& bytes, size_t& at) {
    while (at < bytes.size()) {
        const char c = bytes[at];
        // Stops on the line end, which the next turn of the loop takes as white space.
        if (c == '#') {
            while (at < bytes.size() && bytes[at] != '\n') ++at;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            ++at;
        } else {
            return;
        }
    }
}

// Leaves at on the first byte after the digits. With no digits it returns false, so a missing
// number is not taken for 0.
bool headerNumber(const std::string& bytes, size_t& at, int32_t& value) {
    skipSeparators(bytes, at);
    int64_t v = 0;
    size_t digits = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
        v = v * 10 + (bytes[at] - '0');
        // Tested after each digit, so v never grows enough to overflow 64 bits. 2147483648 is
        // refused at its tenth digit, when 214748364 * 10 + 8 passes the limit of 2147483647.
        if (v > std::numeric_limits<int32_t>::max()) return false;
        ++at;
        ++digits;
    }
    value = static_cast<int32_t>(v);
    return digits > 0;
}

}  // namespace

Image Image::inverted() const {
    Image other = *this;
    for (uint8_t& v : other.ink) v = v != 0 ? 0 : 1;
    return other;
}

// Returns an empty string for equal images, so tests can expect "". Otherwise it names the first
// differing pixel in row order and the number that differ, as in "pixel (3, 0) 1, want 0; 2 pixels
// differ".
std::string difference(const Image& have, const Image& want) {
    // Must come before the loops: they index both images by the size of have.
    if (have.width != want.width || have.height != want.height) {
        return "size " + std::to_string(have.width) + " x " + std::to_string(have.height) +
               ", want " + std::to_string(want.width) + " x " + std::to_string(want.height);
    }
    size_t count = 0;
    std::string first;
    for (int32_t y = 0; y < have.height; ++y) {
        for (int32_t x = 0; x < have.width; ++x) {
            if (have.at(x, y) == want.at(x, y)) continue;
            if (count++ == 0) {
                first = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") " +
                        std::to_string(have.at(x, y)) + ", want " + std::to_string(want.at(x, y));
            }
        }
    }
    if (count == 0) return "";
    return first + "; " + std::to_string(count) + " pixels differ";
}

// The same arguments give the same picture on any platform, since the standard fixes the sequence
// of mt19937. The seed matters for kind 0 alone; the other kinds draw no random numbers.
Image pattern(int32_t width, int32_t height, int kind, uint32_t seed) {
    Image image(width, height);
    std::mt19937 bits(seed);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            bool ink = false;
            switch (kind) {
                case 0:
                    ink = (bits() >> 31) != 0;
                    break;
                case 1:
                    ink = true;
                    break;
                case 2:
                    ink = false;
                    break;
                case 3:
                    ink = ((x + y) & 1) != 0;
                    break;
                default:
                    // A frame with a diagonal from the top left to the bottom right, for any kind
                    // outside 0 to 3. At 9 x 5 the diagonal is x * 4 / 8 == y, so row 2 gets x = 4
                    // and x = 5. It is lopsided under mirroring, so a reader that swaps left and
                    // right shows up.
                    ink = x == 0 || y == 0 || x == width - 1 || y == height - 1 ||
                          (height > 1 && x * (height - 1) / std::max(1, width - 1) == y);
                    break;
            }
            image.set(x, y, ink ? 1 : 0);
        }
    }
    return image;
}

// Writes raw PBM (P4), where the leftmost pixel is the highest bit of its byte, the reverse of
// XBM. Rows are padded to whole bytes, so a width of 9 takes 2 bytes a row.
std::string pbmBytes(const Image& image) {
    std::string bytes =
        "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    const size_t rowBytes = (static_cast<size_t>(image.width) + 7) / 8;
    for (int32_t y = 0; y < image.height; ++y) {
        std::string row(rowBytes, '\0');
        for (int32_t x = 0; x < image.width; ++x) {
            if (image.at(x, y) != 0) {
                // For x = 9 this sets 0x80 >> 1 = 0x40 in byte 1.
                row[static_cast<size_t>(x) / 8] =
                    static_cast<char>(static_cast<unsigned char>(row[static_cast<size_t>(x) / 8]) |
                                      (0x80u >> (x % 8)));
            }
        }
        bytes += row;
    }
    return bytes;
}

// Takes both plain (P1) and raw (P4) PBM. On failure why is set and image may already have been
// replaced or partly filled, so callers must go by the result. Bytes after the raster are ignored.
bool parsePbm(const std::string& bytes, Image& image, std::string& why) {
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '1' && bytes[1] != '4')) {
        why = bytes.empty() ? "empty" : "not P1 or P4";
        return false;
    }
    const bool plain = bytes[1] == '1';
    size_t at = 2;
    int32_t width = 0;
    int32_t height = 0;
    if (!headerNumber(bytes, at, width) || !headerNumber(bytes, at, height)) {
        why = "bad size";
        return false;
    }
    // Multiplied in 64 bits and checked before the Image is made, so a damaged header cannot ask
    // for a huge allocation.
    if (static_cast<int64_t>(width) * height > (int64_t{1} << 30)) {
        why = "too large";
        return false;
    }
    image = Image(width, height);
    if (plain) {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // Plain PBM allows digits with or without blanks between them: "01" and "0 1" are
                // the same two pixels.
                skipSeparators(bytes, at);
                if (at >= bytes.size() || (bytes[at] != '0' && bytes[at] != '1')) {
                    why = "short raster";
                    return false;
                }
                image.set(x, y, bytes[at++] == '1' ? 1 : 0);
            }
        }
        return true;
    }
    ++at;  // the single white-space byte before the raster
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    // If the file ends right after the height, at is now one past the end; the sum then exceeds
    // the size and no row is touched.
    if (bytes.size() < at + rowBytes * static_cast<size_t>(height)) {
        why = "short raster";
        return false;
    }
    for (int32_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const unsigned char*>(bytes.data() + at +
                                                                 rowBytes * static_cast<size_t>(y));
        for (int32_t x = 0; x < width; ++x) {
            image.set(x, y, static_cast<uint8_t>((row[x / 8] >> (7 - x % 8)) & 1));
        }
    }
    return true;
}

// Decides ink by the colours of the palette, not by the pixel value, so a bitmap and its inverse
// with swapped colours give the same Image. If both entries are dark, the whole image is ink.
Image fromBitmap(const xbmhost::Bitmap& bitmap) {
    Image image(bitmap.width(), bitmap.height());
    auto dark = [](uint32_t c) {
        // Weighted brightness times 1000, against 128 * 1000. Grey 0x7F7F7F gives 127000 and is
        // dark; 0x808080 gives 128000 and is not.
        return ((c >> 16) & 0xFF) * 299 + ((c >> 8) & 0xFF) * 587 + (c & 0xFF) * 114 < 128000;
    };
    const bool darkOne = dark(bitmap.palette[1]);
    const bool darkZero = dark(bitmap.palette[0]);
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        for (int32_t x = 0; x < bitmap.width(); ++x) {
            image.set(x, y, (bitmap.pixel(x, y) ? darkOne : darkZero) ? 1 : 0);
        }
    }
    return image;
}

// The opposite of fromBitmap. darkZero changes which pixel value stands for black, while the
// picture seen through the palette stays the same.
xbmhost::Bitmap toBitmap(const Image& image, bool darkZero) {
    xbmhost::Bitmap bitmap(image.width, image.height);
    bitmap.palette[0] = darkZero ? 0x00000000u : 0x00FFFFFFu;
    bitmap.palette[1] = darkZero ? 0x00FFFFFFu : 0x00000000u;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            // With darkZero, ink is stored as 0 and paper as 1, matching the palette above;
            // without it, ink is stored as 1.
            bitmap.setPixel(x, y, (image.at(x, y) != 0) != darkZero);
        }
    }
    return bitmap;
}

Reading readWithModule(const xbmhost::Module& module, const std::string& file, int32_t* code) {
    Reading reading;
    xbmhost::Bitmap bitmap;
    const xbmhost::Status status = module.load(file, bitmap);
    // Set before the status is judged, so a caller also gets the code of a refusal. Passing null
    // skips it.
    if (code != nullptr) *code = status.code;
    reading.detail = status.message;
    if (!status.ok()) return reading;
    reading.read = true;
    reading.image = fromBitmap(bitmap);
    return reading;
}

// The cases are plain numbers, in the order of Xlib's Bitmap constants, because the Xlib headers
// are kept out of this file for their macros.
const char* libX11Result(int rc) {
    switch (rc) {
        case 0:
            return "BitmapSuccess";
        case 1:
            return "BitmapOpenFailed";
        case 2:
            return "BitmapFileInvalid";
        case 3:
            return "BitmapNoMemory";
        default:
            return "unknown result";
    }
}

// read tells that libX11 accepted the file, not that there is an image: with sizeUnusable also
// set, image is left unfilled. Callers must check both. The buffer belongs to this function and is
// freed on each way out.
Reading readWithLibX11(const std::string& file) {
    Reading reading;
    unsigned width = 0;
    unsigned height = 0;
    unsigned char* data = nullptr;
    const int rc =
        libX11ReadBitmap(file.c_str(), &width, &height, &data, &reading.xHot, &reading.yHot);
    if (rc != libX11Success()) {
        reading.detail = libX11Result(rc);
        libX11Free(data);
        return reading;
    }
    reading.read = true;
    reading.detail = std::to_string(width) + " x " + std::to_string(height);
    // A negative size in the file comes back as a huge unsigned one, over a buffer that holds
    // nothing of the sort: never read it.
    const uint64_t rowBytes = (static_cast<uint64_t>(width) + 7) / 8;
    // A width of -1 arrives as 4294967295 and fails the first test. The limit on the product is in
    // bytes, and it is computed in 64 bits. A null buffer passes only when there are no bytes to
    // read.
    if (width > static_cast<unsigned>(std::numeric_limits<int32_t>::max()) ||
        height > static_cast<unsigned>(std::numeric_limits<int32_t>::max()) ||
        rowBytes * height > (uint64_t{1} << 30) || (data == nullptr && rowBytes * height != 0)) {
        reading.sizeUnusable = true;
        libX11Free(data);
        return reading;
    }
    reading.image = Image(static_cast<int32_t>(width), static_cast<int32_t>(height));
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // XBM keeps the leftmost pixel in the lowest bit, so x = 9 is bit 1 of the row's
            // second byte.
            const unsigned char byte = data[y * rowBytes + x / 8];
            reading.image.set(static_cast<int32_t>(x), static_cast<int32_t>(y),
                              static_cast<uint8_t>((byte >> (x % 8)) & 1));
        }
    }
    libX11Free(data);
    return reading;
}

namespace {

// The bytes of every C string literal in text, from `from` on, as a C compiler reads them.
std::string literalBytes(const std::string& text, size_t from) {
    std::string bytes;
    bool inside = false;
    for (size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (!inside) {
            if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
                const size_t end = text.find("*/", i + 2);
                if (end == std::string::npos) break;
                // This is the closing slash; the loop's own step moves past it.
                i = end + 1;
            } else if (c == '"') {
                inside = true;
            }
            continue;
        }
        if (c == '"') {
            // Nothing is added between literals, so adjacent ones join into one run of bytes, as
            // in C.
            inside = false;
        } else if (c == '\\' && i + 1 < text.size()) {
            const char e = text[++i];
            if (e >= '0' && e <= '7') {
                unsigned value = 0;
                // An octal escape takes at most three digits: "\0012" is the byte 1 followed by
                // the character '2'.
                for (int k = 0; k < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7';
                     ++k, ++i) {
                    value = value * 8 + static_cast<unsigned>(text[i] - '0');
                }
                // The digit loop ended one past the last digit; step back, or the outer loop would
                // skip a character.
                --i;
                bytes += static_cast<char>(value & 0xFF);
            } else {
                // Any other escaped character stands for itself, which covers the quote and the
                // backslash.
                bytes += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
            }
        } else {
            bytes += c;
        }
    }
    return bytes;
}

// The caller must make sure that four bytes exist at at. The cast to unsigned char keeps bytes
// from 0x80 up from being sign-extended over the higher ones.
uint32_t bigEndian(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
    return value;
}

}  // namespace

// gdk-pixbuf-csource prints the picture as C source, so the string literals are decoded back into
// the serialized pixbuf. The --raw option turns run-length encoding off, which lets the pixels be
// indexed directly by row and stride.
Reading readWithGdkPixbuf(const std::string& file, const std::string& scratch) {
    Reading reading;
    const std::string out = scratch + "/gdk.c";
    const Run run =
        runProgram({kGdkCsource, "--raw", "--name=picture", file}, out, scratch + "/gdk.err");
    if (run.exitCode != 0) {
        reading.detail = "exit " + std::to_string(run.exitCode) + ": " + firstLine(run.error);
        return reading;
    }
    const std::string text = fileBytes(out);
    const size_t brace = text.find('{');
    // Starts at the brace so that only the initializer is read; without one, it starts at the end
    // and yields nothing, which the length check below refuses.
    const std::string bytes = literalBytes(text, brace == std::string::npos ? text.size() : brace);
    // The pixbuf's own record: magic, length, type, row stride, width and height, then rows.
    if (bytes.size() < 24 || bytes.compare(0, 4, "GdkP") != 0) {
        reading.detail = "no pixbuf dump";
        return reading;
    }
    const uint32_t type = bigEndian(bytes, 8);
    const uint32_t stride = bigEndian(bytes, 12);
    const uint32_t width = bigEndian(bytes, 16);
    const uint32_t height = bigEndian(bytes, 20);
    // A low byte of 2 means RGBA; otherwise three bytes a pixel are assumed.
    const uint32_t channels = (type & 0xFF) == 2 ? 4 : 3;
    // These bounds are what keeps the indexing below inside bytes. The products are taken in 64
    // bits so that a bad header cannot wrap them. The stride may exceed the pixels' bytes, since
    // rows can be padded.
    if (width > (1u << 16) || height > (1u << 16) ||
        bytes.size() < 24 + uint64_t{stride} * height || stride < uint64_t{width} * channels) {
        reading.detail = "a pixbuf of " + std::to_string(width) + " x " + std::to_string(height) +
                         " that its data does not fill";
        return reading;
    }
    reading.read = true;
    reading.image = Image(static_cast<int32_t>(width), static_cast<int32_t>(height));
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The red channel is enough for a picture of black and white, where all three are
            // equal.
            const auto red =
                static_cast<unsigned char>(bytes[24 + size_t{y} * stride + x * channels]);
            reading.image.set(static_cast<int32_t>(x), static_cast<int32_t>(y), red < 128 ? 1 : 0);
        }
    }
    return reading;
}

Reading readWithXbmtopbm(const std::string& file, const std::string& scratch) {
    const std::string out = scratch + "/xbmtopbm.pbm";
    const Run run = runProgram({kXbmtopbm, file}, out, scratch + "/xbmtopbm.err");
    return readPbmOutput(run, out);
}

Reading readWithImageMagick(const std::string& file, const std::string& scratch) {
    const std::string out = scratch + "/convert.pbm";
    // convert writes this file itself, so a leftover from an earlier call could otherwise pass for
    // the result of this one.
    std::remove(out.c_str());
    const Run run =
        runProgram({kConvert, "xbm:" + file, "pbm:" + out}, "/dev/null", scratch + "/convert.err");
    return readPbmOutput(run, out);
}

// Runs Python once for all files, as source and output pairs, and returns one Reading per file in
// the same order.
std::vector<Reading> readWithPillow(const std::vector<std::string>& files,
                                    const std::string& scratch) {
    std::vector<std::string> argv = {kPython, "-c", kPillowRead};
    std::vector<std::string> outs;
    for (size_t i = 0; i < files.size(); ++i) {
        outs.push_back(scratch + "/pillow-" + std::to_string(i) + ".pbm");
        // Both leftovers must go: an old image could hide a failure, and an old .err would turn a
        // success into one.
        std::remove(outs.back().c_str());
        std::remove((outs.back() + ".err").c_str());
        argv.push_back(files[i]);
        argv.push_back(outs.back());
    }
    const Run run = runProgram(argv, "/dev/null", scratch + "/pillow.err");
    std::vector<Reading> readings(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        Reading& reading = readings[i];
        // If the interpreter itself fails, all files are marked as refused, even those it had
        // finished; only after a clean exit do the files tell the outcome.
        if (run.exitCode != 0) {
            reading.detail = "python exit " + std::to_string(run.exitCode) + ": " + run.error;
        } else if (exists(outs[i] + ".err")) {
            reading.detail = fileBytes(outs[i] + ".err");
        } else if (std::string why; !parsePbm(fileBytes(outs[i]), reading.image, why)) {
            reading.detail = "no image: " + why;
        } else {
            reading.read = true;
        }
    }
    return readings;
}

// Returns an empty string on success, otherwise the reason. pbmtoxbm writes to standard output,
// which is sent to xbm, so that file can exist even after a failure.
std::string writeWithPbmtoxbm(const std::string& pbm, const std::string& xbm, bool x10) {
    std::vector<std::string> argv = {kPbmtoxbm};
    if (x10) argv.emplace_back("-x10");
    argv.push_back(pbm);
    const Run run = runProgram(argv, xbm, xbm + ".err");
    return run.exitCode == 0 ? ""
                             : "pbmtoxbm exit " + std::to_string(run.exitCode) + ": " + run.error;
}

std::string writeWithImageMagick(const std::string& pbm, const std::string& xbm) {
    const Run run = runProgram({kConvert, "pbm:" + pbm, "xbm:" + xbm}, "/dev/null", xbm + ".err");
    // Here the program makes the file itself, so a zero exit alone does not prove that there is
    // one.
    return run.exitCode == 0 && exists(xbm)
               ? ""
               : "convert exit " + std::to_string(run.exitCode) + ": " + run.error;
}

// The two lists are paired by index, so xbms needs at least as many entries as pbms. The result
// has one string per input, empty where the file was written.
std::vector<std::string> writeWithPillow(const std::vector<std::string>& pbms,
                                         const std::vector<std::string>& xbms,
                                         const std::string& scratch) {
    std::vector<std::string> argv = {kPython, "-c", kPillowWrite};
    for (size_t i = 0; i < pbms.size(); ++i) {
        argv.push_back(pbms[i]);
        argv.push_back(xbms[i]);
    }
    const Run run = runProgram(argv, "/dev/null", scratch + "/pillow-write.err");
    std::vector<std::string> errors(pbms.size());
    for (size_t i = 0; i < pbms.size(); ++i) {
        if (run.exitCode != 0) {
            errors[i] = "python exit " + std::to_string(run.exitCode) + ": " + run.error;
        } else if (exists(xbms[i] + ".err")) {
            errors[i] = fileBytes(xbms[i] + ".err");
        } else if (!exists(xbms[i])) {
            errors[i] = "no file written";
        }
    }
    return errors;
}

std::string missingPeers() {
    std::string missing;
    const std::pair<std::string, const char*> programs[] = {
        {kXbmtopbm, "netpbm's xbmtopbm"},
        {kPbmtoxbm, "netpbm's pbmtoxbm"},
        {kConvert, "ImageMagick's convert"},
        {kPython, "python3 (for Pillow)"},
        {kGdkCsource, "gdk-pixbuf's gdk-pixbuf-csource"},
    };
    for (const auto& [path, what] : programs) {
        if (path.empty() || access(path.c_str(), X_OK) != 0) {
            missing += std::string(what) + " (" +
                       (path.empty() ? "not found at configure time" : path) + "); ";
        }
    }
    // Pillow is probed by running Python, so only once the programs above are all found. Importing
    // the XBM plugin proves that this format is there, not just the package.
    if (missing.empty()) {
        const Run run =
            runProgram({kPython, "-c", "import PIL.XbmImagePlugin"}, "/dev/null", "/dev/null");
        if (run.exitCode != 0) missing += "Pillow for " + kPython + "; ";
    }
    if (access("/usr/include/X11/bitmaps", R_OK) != 0)
        missing += "xbitmaps (/usr/include/X11/bitmaps); ";
    if (!missing.empty())
        missing = "peers missing: " + missing + "install them with scripts/install-deps.sh";
    return missing;
}

// Runs a program to its end, with its output and errors sent to files. No shell is involved, so
// blanks in file names need no quoting. argv must not be empty, and its first entry must be a
// path, because posix_spawn does not search PATH.
Run runProgram(const std::vector<std::string>& argv, const std::string& outFile,
               const std::string& errFile) {
    Run run;
    // posix_spawn takes pointers to non-const characters. They point into these copies, which must
    // not be changed or destroyed before the call.
    std::vector<std::string> copies = argv;
    std::vector<char*> args;
    for (std::string& a : copies) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads standard input gets end of file at once instead of waiting for the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    // The error comes back as the return value rather than in errno, hence strerror(started)
    // below.
    const int started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        run.error = "cannot start " + argv[0] + ": " + std::strerror(started);
        return run;
    }
    int status = 0;
    // The wait also reaps the child. A signal may interrupt waitpid before the child has ended,
    // which is no reason to give up on it.
    if (xbmbase::retryInterrupted([&] { return waitpid(pid, &status, 0); }) < 0) {
        run.error = "lost " + argv[0];
        return run;
    }
    if (errFile != "/dev/null") run.error = fileBytes(errFile);
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    } else {
        // A program killed by a signal has no exit status, so exitCode is not set here and the
        // signal is put before whatever the program printed.
        run.error =
            argv[0] + " ended by signal " + std::to_string(WTERMSIG(status)) + "; " + run.error;
    }
    return run;
}

// A file that cannot be opened gives an empty string, the same as an empty file; parsePbm then
// reports "empty". Binary mode keeps raster bytes unchanged.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace interop
