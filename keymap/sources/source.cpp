/*
 * Reads source texts line by line, reports read and header errors, and rewrites dump text so that
 * each line fits the 150-byte buffer that read_a_line fills. fitted_format and print_fitted send
 * printf output through fitted_text. BlockNames remembers the names seen in one file and checks
 * each block's name in a fixed order: repeat first, then loaded record, then the limit.
 */
#include "sources/source.hpp"

#include "messages.hpp"
#include "sources/tokens.hpp"

#include <cstdarg>
#include <cstring>
#include <vector>

int read_a_line(std::FILE* stream, LineBuffer& buf)
{
    for (;;) {
        if (!std::fgets(buf.data(), static_cast<int>(buf.size()), stream))
            return 0;
        const char first = buf[0];
        if (first == '\n' || first == ' ' || first == ';')
            continue;
        if (first == '\0')
            return 1;
        if (char* semi = std::strchr(buf.data(), ';'))
            *semi = '\0';
        return 1;
    }
}

bool source_unreadable(std::FILE* stream, const char* source)
{
    if (!std::ferror(stream))
        return false;
    std::printf(msg::could_not_read, source);
    return true;
}

bool source_accepted(std::FILE* stream, const char* source, bool errors, const char* not_updated)
{
    if (source_unreadable(stream, source))
        return false;
    if (errors)
        std::fputs(not_updated, stdout);
    return !errors;
}

void check_error1(int count, int expected, const char* name, bool& error_flag)
{
    if (error_flag)
        return;
    if (count == -1 || count < expected) {
        std::printf(msg::header_syntax_error, name);
        error_flag = true;
    }
}

namespace {

std::string fitted_line(std::string_view line)
{
    // Comment lines pass whole because read_a_line skips them anyway. The token limit is the
    // line's length, so no field of a long line is dropped.
    if (line.size() <= max_dump_line || line.starts_with(';'))
        return std::string(line);
    std::string out;
    for (auto field : kbd::split_tokens(line.substr(0, line.find(';')), line.size())) {
        if (!out.empty())
            out += ' ';
        out += field;
    }
    return out;
}

}  // namespace

std::string fitted_text(std::string_view text)
{
    std::string out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        out += fitted_line(text.substr(0, end));
        // A last line without a newline gets none added. A trailing newline leaves the text empty
        // and ends the loop, so the output also ends in exactly one newline.
        if (end == std::string_view::npos)
            break;
        out += '\n';
        text.remove_prefix(end + 1);
    }
    return out;
}

namespace {

std::string vfitted(const char* format, va_list args)
{
    va_list again;
    // The first vsnprintf uses up args, so the copy feeds the second call, which writes length
    // characters plus the terminating NUL.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::vector<char> text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    return fitted_text(text.data());
}

}  // namespace

std::string fitted_format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vfitted(format, args);
    va_end(args);
    return text;
}

void print_fitted(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = vfitted(format, args);
    va_end(args);
    std::fputs(text.c_str(), stdout);
}

BlockTarget BlockNames::place(const std::string& name, bool loaded, std::size_t staged, bool& errors)
{
    // A repeated name is refused even when it is also loaded. A name refused by the limit still
    // stays in seen_, so a later repeat of it is reported as a repeat.
    if (!seen_.insert(name).second) {
        std::printf(msg::named_twice_in_file, name.c_str(), source_);
    } else if (loaded) {
        std::printf(msg::already_exists, name.c_str());
        // Overwriting a loaded record is only a note: errors stays as it was.
        return BlockTarget::loaded;
    } else if (staged < limit_) {
        return BlockTarget::new_record;
    } else {
        std::printf(too_many_, source_);
    }
    errors = true;
    return BlockTarget::refused;
}
