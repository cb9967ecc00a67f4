/*
 * Reads source text line by line, skipping blank, indented and comment lines and cutting trailing
 * comments, and reports read errors and short header scans on stdout.
 */
#include "source.hpp"

#include "messages.hpp"

#include <cstring>

// Cutting at ';' also drops the newline, so "a b ;x\n" arrives as "a b ".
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

void check_error1(int count, int expected, const char* name, bool& error_flag)
{
    if (error_flag)
        return;
    if (count == -1 || count < expected) {
        std::printf(msg::header_syntax_error, name);
        error_flag = true;
    }
}
