/*
 * Gives tests scratch folders, files inside them and kernel handles on given bytes. Paths travel
 * as UTF-8 strings and are converted at the point of use, by fsPath for the standard library and
 * by wide for the kernel. KernelFile owns a scratch folder, writes its bytes there and opens that
 * file through the kernel.
 */
#include "support/fixtures.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "xbmbase/utf.h"
#include "xbmfilter/filterhost.h"

namespace xbmtest {

ScratchDir::ScratchDir() {
    std::random_device seed;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("xbm-test-" + std::to_string(seed()));
        // False means the name already exists, so the folder kept is one this object made; the
        // next try draws a new number.
        if (std::filesystem::create_directory(candidate)) {
            const std::u8string text = candidate.u8string();
            path_.assign(text.begin(), text.end());
            return;
        }
    }
    throw std::runtime_error("no scratch folder");
}

ScratchDir::~ScratchDir() {
    // With an error code remove_all reports failure without throwing, which in a destructor would
    // end the program.
    std::error_code ignored;
    std::filesystem::remove_all(fsPath(path_), ignored);
}

std::string ScratchDir::write(const std::string& name, std::string_view bytes) const {
    const std::string file = path_ + "/" + name;
    std::ofstream out(fsPath(file), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
}

std::string ScratchDir::fresh(const std::string& name) const {
    const std::string folder = path_ + "/case" + std::to_string(++cases_);
    if (!std::filesystem::create_directory(fsPath(folder))) {
        throw std::runtime_error("cannot make " + folder + ": it is there already");
    }
    return folder + "/" + name;
}

std::filesystem::path fsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A file that cannot be opened gives an empty string, the same result as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(fsPath(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::u16string wide(std::string_view utf8) { return xbmbase::nameToUtf16(utf8); }

KernelFile::KernelFile(std::string_view bytes) {
    const std::string file = dir_.write("input.xbm", bytes);
    const std::u16string name = wide(file);
    handle_ = QuarnelOpen(name.c_str(), QUARNEL_OPEN_READ, QUARNEL_PERMIT_READ);
    if (handle_ < 0) throw std::runtime_error("cannot open " + file);
}

// The body runs before dir_ is destroyed, so the handle is closed before its file is removed.
KernelFile::~KernelFile() { QuarnelClose(handle_); }

int64_t KernelFile::position() const { return QuarnelSeek(handle_, 0, 0, QUARNEL_SEEK_CURRENT); }

// The kernel takes the offset as low and high halves: 4294967301 (2^32 + 5) goes in as low 5, high
// 1.
void KernelFile::seek(int64_t position) const {
    (void)QuarnelSeek(handle_, static_cast<int32_t>(position), static_cast<int32_t>(position >> 32),
                      QUARNEL_SEEK_START);
}

std::string testData(const std::string& name) {
    return std::string(XBM_TEST_DATA_DIR) + "/" + name;
}

}  // namespace xbmtest
