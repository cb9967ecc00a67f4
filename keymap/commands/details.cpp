// -e and -E: X terminal enhancement data as text. A block is its name
// line, thirteen header lines in fixed order, the map lines (their
// position says which map they fill) and a "$" line.
#include "commands/commands.hpp"
#include "commands/texts.hpp"
#include "database/database.hpp"
#include "database/fileptr.hpp"
#include "database/rewrite.hpp"
#include "messages.hpp"
#include "sources/keysyms.hpp"
#include "sources/source.hpp"
#include "sources/tokens.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

using kbd::max_token_length;
using kbd::scan_decimal_token;
using kbd::scan_number_token;
using kbd::split_tokens;

namespace {

constexpr int map_entries = 256;

enum class Field { text, integer, keysym, number, count };

struct HeaderLine {
    const char* format;
    Field kind;
    const char* label;  // names a count in its range message
    void (*store)(DetailsEntry&, std::uint32_t);
};

int as_int(std::uint32_t v) { return static_cast<int>(v); }

const HeaderLine header_lines[] = {
    {"Keyboard Name: %149s", Field::text, nullptr, nullptr},
    {"Iftype: %d", Field::integer, nullptr, [](DetailsEntry& d, std::uint32_t v) { d.iftype = as_int(v); }},
    {"Language: %d", Field::integer, nullptr, [](DetailsEntry& d, std::uint32_t v) { d.language = as_int(v); }},
    {"Layout: %d", Field::integer, nullptr, [](DetailsEntry& d, std::uint32_t v) { d.layout = as_int(v); }},
    {"Setupkey: %149s", Field::keysym, nullptr, [](DetailsEntry& d, std::uint32_t v) { d.setup_key = v; }},
    {"Resetkey: %149s", Field::keysym, nullptr, [](DetailsEntry& d, std::uint32_t v) { d.reset_key = v; }},
    {"Numlockkey: %149s", Field::keysym, nullptr, [](DetailsEntry& d, std::uint32_t v) { d.numlock_key = v; }},
    {"Setupkey Mask: %149s", Field::number, nullptr,
     [](DetailsEntry& d, std::uint32_t v) { d.setup_key_mask = as_int(v); }},
    {"Resetkey Mask: %149s", Field::number, nullptr,
     [](DetailsEntry& d, std::uint32_t v) { d.reset_key_mask = as_int(v); }},
    {"No. of LEDs: %d", Field::count, "No. of LEDs",
     [](DetailsEntry& d, std::uint32_t v) { d.num_leds = as_int(v); }},
    {"No. of Toggle Keys: %d", Field::count, "No. of Toggle Keys",
     [](DetailsEntry& d, std::uint32_t v) { d.num_toggle_keys = as_int(v); }},
    {"No. of Nonrepeat Keys: %d", Field::count, "No. of Nonrepeat Keys",
     [](DetailsEntry& d, std::uint32_t v) { d.num_nonrepeat_keys = as_int(v); }},
    {"No. of Numericpad Keys: %d", Field::count, "No. of Numericpad Keys",
     [](DetailsEntry& d, std::uint32_t v) { d.num_numericpad_keys = as_int(v); }},
};

// The map sections in the order their lines come.
enum Section { led, toggle, nonrepeat, numeric, num_sections };
constexpr struct {
    const char* label;
    int per_line;
} sections[num_sections] = {
    {"LED map", 4}, {"toggle keymap", 1}, {"nonrepeat keymap", 4}, {"numeric keymap", 4}};

int section_count(const DetailsEntry& d, int s)
{
    const int counts[num_sections] = {d.num_leds, d.num_toggle_keys, d.num_nonrepeat_keys,
                                      d.num_numericpad_keys};
    // A count out of range has been reported; it asks for no lines.
    return counts[s] < 0 || counts[s] > map_entries ? 0 : counts[s];
}

// Reads one block after its name line into rec. Every fault is printed
// and sets errors. False when the file ends before the "$" line.
class BlockReader {
public:
    BlockReader(std::FILE* in, const std::string& name, bool& errors)
        : in_(in), name_(name), errors_(errors)
    {
    }

    bool read(DetailsEntry& rec)
    {
        LineBuffer line;
        for (const auto& h : header_lines) {
            if (!next_line(line))
                return false;
            read_header_line(h, line, rec);
        }
        int rows[num_sections];
        int expected = 0;
        for (int s = 0; s < num_sections; ++s) {
            const int per_line = sections[s].per_line;
            rows[s] = (section_count(rec, s) + per_line - 1) / per_line;
            expected += rows[s];
        }
        int seen = 0;
        int collected[num_sections] = {};
        for (;;) {
            if (!next_line(line))
                return false;
            if (line[0] == '$')
                break;
            int s = 0, first_row = 0;
            while (s < numeric && seen >= first_row + rows[s])
                first_row += rows[s++];
            if (!read_map_line(static_cast<Section>(s), seen - first_row, line, rec, collected[s]))
                continue;
            ++seen;
        }
        if (seen != expected) {
            std::printf(msg::wrong_detail_rows, name_.c_str(), expected, seen);
            errors_ = true;
            return true;
        }
        for (int s : {nonrepeat, numeric}) {
            if (collected[s] < section_count(rec, s)) {
                std::printf(msg::too_few_entries, name_.c_str(), sections[s].label,
                            section_count(rec, s), collected[s]);
                errors_ = true;
            }
        }
        return true;
    }

private:
    bool next_line(LineBuffer& line)
    {
        if (read_a_line(in_, line))
            return true;
        // A read error is reported once the caller has stopped reading.
        if (!std::ferror(in_))
            std::printf(msg::block_not_ended, name_.c_str());
        errors_ = true;
        return false;
    }

    bool short_enough(const std::string& token)
    {
        if (token.size() <= max_token_length)
            return true;
        std::printf(msg::token_too_long, name_.c_str(), token.c_str());
        errors_ = true;
        return false;
    }

    Keysym keysym(const std::string& token)
    {
        Keysym k = 0;
        if (!short_enough(token))
            return 0;
        switch (scan_keysym_token(token, HexTail::refused, k)) {
        case KeysymScan::ok: break;
        case KeysymScan::unknown_name: std::printf(msg::might_not_be_correct, token.c_str()); break;
        case KeysymScan::bad_hex:
            std::printf(msg::bad_keysym, name_.c_str(), token.c_str());
            errors_ = true;
            break;
        }
        return k;
    }

    int decimal(const std::string& token)
    {
        int v = 0;
        if (short_enough(token) && !scan_decimal_token(token, v)) {
            std::printf(msg::bad_number, name_.c_str(), token.c_str());
            errors_ = true;
        }
        return v;
    }

    void read_header_line(const HeaderLine& h, const LineBuffer& line, DetailsEntry& rec)
    {
        char token[sizeof(LineBuffer)] = "";
        int value = 0;
        const bool takes_token = h.kind == Field::text || h.kind == Field::keysym ||
                                 h.kind == Field::number;
        const int n = takes_token ? std::sscanf(line.data(), h.format, token)
                                  : std::sscanf(line.data(), h.format, &value);
        check_error1(n, 1, name_.c_str(), errors_);
        if (n != 1)
            return;
        std::uint32_t stored = static_cast<std::uint32_t>(value);
        switch (h.kind) {
        case Field::text:
            rec.keyboard_name = token;
            return;
        case Field::integer:
            break;
        case Field::keysym:
            stored = keysym(token);
            break;
        case Field::number:
            if (short_enough(token) && !scan_number_token(token, stored)) {
                std::printf(msg::bad_number, name_.c_str(), token);
                errors_ = true;
            }
            break;
        case Field::count:
            if (value < 0 || value > map_entries) {
                std::printf(msg::count_out_of_range, name_.c_str(), h.label, value);
                errors_ = true;
            }
            break;
        }
        h.store(rec, stored);
    }

    // False for a line with no field at all, which is not a map line. row
    // is the line's place in its section, from 0.
    bool read_map_line(Section s, int row, const LineBuffer& line, DetailsEntry& rec, int& collected)
    {
        std::vector<std::string> tokens;
        for (auto t : split_tokens(line.data(), 4))
            tokens.emplace_back(t);
        if (tokens.empty()) {
            std::printf(msg::syntax_error, line.data());
            errors_ = true;
            return false;
        }
        const int count = section_count(rec, s);
        if (s == toggle) {
            // One entry per line: a keysym and its three values, all given.
            if (tokens.size() < 4) {
                std::printf(msg::syntax_error, line.data());
                errors_ = true;
                tokens.resize(4, "0");
            }
            const ToggleKeyEntry t{keysym(tokens[0]), decimal(tokens[1]), decimal(tokens[2]),
                                   decimal(tokens[3])};
            if (collected < count)
                rec.toggle_map[static_cast<std::size_t>(collected++)] = t;
            return true;
        }
        if (s == led) {
            // Each line holds its own four slots, so that a short line cannot
            // shift the values of the lines after it into the wrong slots: it
            // must give every slot up to the count. A value past the count
            // has no slot and is dropped unread.
            const int first = 4 * row;
            const auto wanted = static_cast<std::size_t>(std::clamp(count - first, 0, 4));
            if (tokens.size() < wanted) {
                std::printf(msg::syntax_error, line.data());
                errors_ = true;
            }
            for (std::size_t i = 0; i < std::min(tokens.size(), wanted); ++i) {
                rec.led_map[static_cast<std::size_t>(first) + i] = decimal(tokens[i]);
                ++collected;
            }
            return true;
        }
        for (const auto& token : tokens) {
            const Keysym k = keysym(token);
            auto& map = s == nonrepeat ? rec.nonrepeat_map : rec.numeric_map;
            if (collected < count)
                map[static_cast<std::size_t>(collected++)] = k;
        }
        return true;
    }

    std::FILE* in_;
    const std::string& name_;
    bool& errors_;
};

bool is_name_line(const LineBuffer& line) { return std::strncmp(line.data(), "Name:", 5) == 0; }

}  // namespace

int add_details(const char* database, const char* source)
{
    FilePtr in = open_for_change(database, true, KID_DETAILS, source);
    if (!in)
        return 0;
    new_details.clear();
    BlockNames names(source, new_records_per_run, msg::too_many_details);
    bool errors = false;
    LineBuffer line;
    try {
        while (read_a_line(in.get(), line)) {
            if (!is_name_line(line))
                continue;
            char name_buf[sizeof(LineBuffer)] = "";
            const int n = std::sscanf(line.data(), "Name: %149s", name_buf);
            const std::string name = name_buf;
            check_error1(n, 1, name.c_str(), errors);
            // A block without a name is still read, for its own faults and
            // to find the next one.
            DetailsEntry* loaded = nullptr;
            auto target = BlockTarget::refused;
            if (n != 1) {
                errors = true;
            } else {
                loaded = QZKlookup_details_by_name(name);
                target = names.place(name, loaded != nullptr, new_details.size(), errors);
            }

            // Every map slot a block does not fill is zero, whatever an
            // earlier block or the old record held there.
            auto rec = std::make_unique<DetailsEntry>();
            rec->name = name;
            if (!BlockReader(in.get(), name, errors).read(*rec))
                break;
            if (target == BlockTarget::loaded) {
                *loaded = std::move(*rec);
                record_changed(*loaded);
                details_block_as_written = false;
            }
            else if (target == BlockTarget::new_record)
                new_details.push_back(std::move(*rec));
        }
    } catch (const std::bad_alloc&) {
        std::fputs(msg::details_out_of_memory, stdout);
        return 0;
    }
    if (!source_accepted(in.get(), source, errors, msg::details_not_updated))
        return 0;
    return write_all(database, {}, {}, {}, nullptr, new_details);
}

namespace {

// printf onto the end of text.
void appendf(std::string& text, const char* format, auto... args)
{
    char line[256];
    const int n = std::snprintf(line, sizeof line, format, args...);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof line) {
        text += line;
        return;
    }
    std::vector<char> longer(static_cast<std::size_t>(n) + 1);
    std::snprintf(longer.data(), longer.size(), format, args...);
    text += longer.data();
}

void key_line(std::string& text, Keysym k, const char* named_format, const char* hex_format)
{
    if (k == 0)
        appendf(text, named_format, "NoSymbol");
    else if (const char* name = keysym_name(k))
        appendf(text, named_format, name);
    else
        appendf(text, hex_format, k);
}

// Lines of four keysym cells while fewer than count are written; the last
// line shows the slots after the count too.
void keysym_map_lines(std::string& text, const std::array<Keysym, 256>& map, int count)
{
    for (int i = 0; i < std::min(count, map_entries);) {
        for (int j = 0; j < 4; ++j)
            text += keysym_cell(map[static_cast<std::size_t>(i++)]);
        text += "\n";
    }
}

}  // namespace

int dump_detail(const char* database, const char* name)
{
    if (read_header(database) != HEADER_LOADED)
        return 0;
    read_details_name_table();
    const DetailsEntry* d = QZKlookup_details_by_name(name);
    if (!d) {
        std::printf(msg::kd_not_found, name);
        return 0;
    }
    std::fputs(details_text(*d).c_str(), stdout);
    return 1;
}

std::string details_text(const DetailsEntry& d)
{
    // Long names are written single-spaced, to stay within the line -e reads.
    std::string text = fitted_format(msg::details_dump_head, d.name.c_str(), d.keyboard_name.c_str(),
                                     d.iftype, d.language, d.layout);
    key_line(text, d.setup_key, msg::details_dump_setup_key, msg::details_dump_setup_key_hex);
    key_line(text, d.reset_key, msg::details_dump_reset_key, msg::details_dump_reset_key_hex);
    key_line(text, d.numlock_key, msg::details_dump_numlock_key, msg::details_dump_numlock_key_hex);
    appendf(text, msg::details_dump_counts, static_cast<unsigned>(d.setup_key_mask),
            static_cast<unsigned>(d.reset_key_mask), d.num_leds, d.num_toggle_keys, d.num_nonrepeat_keys,
            d.num_numericpad_keys);

    // A stored count beyond the maps (another tool's record) shows only
    // what the maps hold.
    text += msg::details_dump_led_heading;
    for (int i = 0; i < std::min(d.num_leds, map_entries);) {
        for (int j = 0; j < 4; ++j)
            appendf(text, msg::details_dump_led, d.led_map[static_cast<std::size_t>(i++)]);
        text += "\n";
    }
    text += msg::details_dump_toggle_heading;
    for (int i = 0; i < std::min(d.num_toggle_keys, map_entries); ++i) {
        const auto& t = d.toggle_map[static_cast<std::size_t>(i)];
        // A keysym without a name is written as the other maps write one,
        // in hexadecimal, which reads back to the same value.
        text += keysym_cell(t.keysym);
        appendf(text, msg::details_dump_toggle_values, t.value1, t.value2, t.value3);
    }
    text += msg::details_dump_nonrepeat_heading;
    keysym_map_lines(text, d.nonrepeat_map, d.num_nonrepeat_keys);
    text += msg::details_dump_numeric_heading;
    keysym_map_lines(text, d.numeric_map, d.num_numericpad_keys);
    return text + msg::dump_end;
}
