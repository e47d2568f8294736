// The other XBM readers and writers on this machine, driven as black boxes: libX11 in-process,
// netpbm, ImageMagick, Pillow and gdk-pixbuf as programs. Everything is compared as pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xbmfilter/filterhost.h"

namespace interop {

// One byte per pixel, row by row; 1 is ink (black, or the set bit of an XBM element).
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> ink;

    Image() = default;
    Image(int32_t w, int32_t h)
        : width(w), height(h), ink(static_cast<size_t>(w) * static_cast<size_t>(h), 0) {}
    [[nodiscard]] uint8_t at(int32_t x, int32_t y) const {
        return ink[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    void set(int32_t x, int32_t y, uint8_t value) {
        ink[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = value;
    }
    [[nodiscard]] Image inverted() const;
};

// "" when the images are equal, else what differs: the sizes, or the first differing pixel and
// how many differ.
[[nodiscard]] std::string difference(const Image& have, const Image& want);

// A test image: pattern 0 is noise, 1 all ink, 2 no ink, 3 a checkerboard, 4 a frame with a
// diagonal. Reproducible on every platform.
[[nodiscard]] Image pattern(int32_t width, int32_t height, int pattern, uint32_t seed);

// PBM: P4 written, P1 and P4 read. Returns false with the reason when the text is no PBM.
[[nodiscard]] std::string pbmBytes(const Image& image);
[[nodiscard]] bool parsePbm(const std::string& bytes, Image& image, std::string& why);

// What a reader made of a file.
struct Reading {
    bool read = false;          // the reader accepted the file
    std::string detail;         // why it refused, or what it said
    Image image;                // valid when read and sized (see sizeUnusable)
    bool sizeUnusable = false;  // accepted, but with a size no image can have (nothing to compare)
    int32_t xHot = -1, yHot = -1;
};

// Our module through the stand-in host; ink is the pixel value whose palette entry is black.
[[nodiscard]] Reading readWithModule(const xbmhost::Module& module, const std::string& file,
                                     int32_t* code = nullptr);
[[nodiscard]] Image fromBitmap(const xbmhost::Bitmap& bitmap);
// The bitmap for an image; with darkZero, pixel value 0 is the black one.
[[nodiscard]] xbmhost::Bitmap toBitmap(const Image& image, bool darkZero);

// libX11's XReadBitmapFileData: a set bit is ink.
[[nodiscard]] Reading readWithLibX11(const std::string& file);
[[nodiscard]] const char* libX11Result(int rc);

// netpbm's xbmtopbm and ImageMagick's convert to PBM: black is ink.
[[nodiscard]] Reading readWithXbmtopbm(const std::string& file, const std::string& scratch);
[[nodiscard]] Reading readWithImageMagick(const std::string& file, const std::string& scratch);

// gdk-pixbuf through gdk-pixbuf-csource, its pixels dumped raw: black is ink.
[[nodiscard]] Reading readWithGdkPixbuf(const std::string& file, const std::string& scratch);

// Pillow opens every file in one interpreter. Its XBM codec gives a set bit the value 255, which
// is white in its "1" mode, for every XBM file: here ink stands for "value 255".
[[nodiscard]] std::vector<Reading> readWithPillow(const std::vector<std::string>& files,
                                                  const std::string& scratch);

// Writers: PBM in, XBM out. An empty string on success, else the peer's complaint.
[[nodiscard]] std::string writeWithPbmtoxbm(const std::string& pbm, const std::string& xbm,
                                            bool x10);
[[nodiscard]] std::string writeWithImageMagick(const std::string& pbm, const std::string& xbm);
[[nodiscard]] std::vector<std::string> writeWithPillow(const std::vector<std::string>& pbms,
                                                       const std::vector<std::string>& xbms,
                                                       const std::string& scratch);

// Every peer program must be present: a missing one is a broken test set-up, named here.
// Returns "" when all are there.
[[nodiscard]] std::string missingPeers();

struct Run {
    int exitCode = -1;  // -1: did not start or ended by a signal
    std::string error;  // its standard error
};
// Runs a program with standard output into a file.
[[nodiscard]] Run runProgram(const std::vector<std::string>& argv, const std::string& outFile,
                             const std::string& errFile);

[[nodiscard]] std::string fileBytes(const std::string& path);

}  // namespace interop
