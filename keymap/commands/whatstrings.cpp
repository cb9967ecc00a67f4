// -W and -w: the what(1) strings block, replaced or appended to.
#include "commands/whatstrings.hpp"

#include "commands/commands.hpp"
#include "database/database.hpp"
#include "database/fileptr.hpp"
#include "database/rewrite.hpp"
#include "messages.hpp"
#include "sources/source.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {
constexpr char marker[] = "@(#)";
}

WhatText::WhatText(std::optional<std::string> stored) : text_(std::move(stored))
{
    if (text_)
        capacity_ = needed_ = text_->size();
}

void WhatText::add_line(const char* line)
{
    const std::size_t length = std::strlen(line);
    needed_ += std::strlen(marker) + length;
    if (needed_ >= capacity_) {
        capacity_ += needed_ + 2000;
        if (!text_)
            text_.emplace();
        text_->reserve(capacity_);
    }
    text_->append(marker).append(line, length);
}

int add_whats(const char* database, const char* source, int append)
{
    FilePtr in = open_for_change(database, false, 0, source);
    if (!in)
        return 0;
    try {
        std::optional<std::string> stored;
        if (KeytableHeaderEntry* e = QZKlookup_kd_id(KID_WHAT_STRINGS)) {
            if (append) {
                auto block = read_keymap(KID_WHAT_STRINGS);
                if (!block)
                    return 0;
                // The text ends at its NUL; a block without one ends with the block.
                const auto nul = std::find(block->begin(), block->end(), std::uint8_t{0});
                stored.emplace(block->begin(), nul);
            }
            // The rewrite would copy the old block; this kid makes it drop it.
            set_kid(*e, KID_KEYDEVICE_NAMES);
        }
        WhatText text(std::move(stored));
        LineBuffer line;
        while (read_a_line(in.get(), line))
            text.add_line(line.data());
        if (source_unreadable(in.get(), source))
            return 0;
        return write_all(database, {}, {}, {}, text.text(), {});
    } catch (const std::bad_alloc&) {
        std::fputs(msg::whats_out_of_memory, stdout);
        return 0;
    }
}
