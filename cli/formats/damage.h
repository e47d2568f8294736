// What a reader does with a file that is damaged or cut short where its decoder could go on:
// a JPEG's data that libjpeg finds corrupt or ended early (it would fill the rest in), a PNG
// whose rows are whole but whose checksums or end are not. By default such a file is refused
// in the reader's words; accepted (--allow-truncated), it is read as the decoder makes of it,
// and what was wrong is said as a warning once it has been converted.
#pragma once

#include <string>

namespace xbmcli {

class Damage {
public:
    enum class Policy { refuse, accept };

    explicit Damage(Policy policy = Policy::refuse) : policy_(policy) {}

    [[nodiscard]] bool accepted() const { return policy_ == Policy::accept; }
    // `words` say what is wrong ("the PNG file is damaged: it ends before its IEND chunk"):
    // refused, throws ConvertError with them; accepted, keeps them for the warning.
    void found(const std::string& words);
    // What was accepted first, for the warning; empty when nothing was found.
    [[nodiscard]] std::string warning() const;

private:
    Policy policy_;
    std::string first_;
};

}  // namespace xbmcli
