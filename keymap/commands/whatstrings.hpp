// The what-string text of -W and -w: each source line behind "@(#)".
#pragma once

#include <cstddef>
#include <optional>
#include <string>

class WhatText {
public:
    // Starts from the stored text (append), or from none.
    explicit WhatText(std::optional<std::string> stored);

    // Appends "@(#)" and the line. The buffer grows only when the text and
    // the line would reach its capacity, then by that need and 2000 bytes
    // more, so a long file is not copied line by line.
    void add_line(const char* line);

    // Null when there is no text at all: no stored one and no line.
    const char* text() const { return text_ ? text_->c_str() : nullptr; }
    std::size_t capacity() const { return capacity_; }

private:
    std::optional<std::string> text_;
    std::size_t capacity_ = 0;
    std::size_t needed_ = 0;
};
