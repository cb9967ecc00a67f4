// Every text peerctl prints that is not a command's own output.
#pragma once

#include <cstdint>
#include <string>

namespace peerctl::msg {

// The three usage forms, one per line. usage_text appends command_list() to this, so it ends in a
// newline.
inline constexpr const char usage[] =
    "usage: peerctl [-sv] [-h host] [-t seconds] [-w seconds] -p port [command [argument ...]]\n"
    "       peerctl [-sv] [-h host] [-t seconds] [-w seconds] -p port -f script\n"
    "       peerctl -h | --help\n";
inline constexpr const char commands_heading[] = "commands:\n";
inline constexpr const char prompt[] = "peerctl> ";

// complain prints this, then the place, then the text. For the third line of a script named s, an
// unknown command x reads "peerctl: s:3: unknown command x".
inline constexpr const char prefix[] = "peerctl: ";
// Stands in as the script's name when the script, or a typed session, comes from standard input.
// It is used in line places and in cannot_read_script.
inline constexpr const char stdin_name[] = "stdin";

inline std::string unknown_option(const std::string& option) { return "unknown option " + option; }
inline std::string needs_value(char option) { return std::string("option -") + option + " needs a value"; }
inline std::string bad_port(const std::string& text) { return "bad port " + text; }
inline std::string bad_seconds(char option, const std::string& text)
{
    // The upper bound is 365 * 24 * 60 * 60 = 31536000, the same figure as kMostSeconds in
    // peerctl.cpp, so the two must change together.
    return std::string("bad time -") + option + " " + text + ": give whole seconds from 1 to 31536000";
}
inline std::string no_port() { return "no port: give the peer's port with -p"; }
inline std::string command_and_script() { return "give a command or -f script, not both"; }
inline std::string unknown_command(const std::string& name) { return "unknown command " + name; }
inline std::string unknown_command_option(char letter, const std::string& command)
{
    // unknown_command_option('x', "ls") gives "unknown option -x for ls".
    return std::string("unknown option -") + letter + " for " + command;
}
inline std::string local_status(const std::string& what, int status)
{
    // local_status("sh", 2) gives "sh exited with status 2".
    return what + " exited with status " + std::to_string(status);
}
inline std::string no_line_editor() { return "cannot set up line editing on the terminal"; }
inline std::string command_usage(const std::string& synopsis) { return "usage: " + synopsis; }
inline std::string cannot_read_script(const std::string& name, const std::string& why)
{
    return "cannot read " + name + ": " + why;
}
inline std::string unclosed_quote() { return "a quote is not closed"; }
inline std::string nul_in_line() { return "a NUL byte in the line"; }

// The peer's own errors and faults of its replies.
inline std::string wire_error(std::int32_t number) { return "error " + std::to_string(number) + " on the wire"; }
inline std::string request_too_long(std::size_t size, std::size_t limit)
{
    // Session::call throws this before sending, for a request larger than kMessageSize, so the
    // connection stays in step.
    return "request of " + std::to_string(size) + " bytes is longer than the peer takes (" + std::to_string(limit) +
           ")";
}
inline std::string wrong_reply_code(const std::string& request, unsigned code)
{
    // code is printed as a number because the reply's code need not have a name.
    return "the peer answered " + request + " with a reply of code " + std::to_string(code);
}
inline std::string bad_handshake() { return "the peer answered the connection request wrongly"; }
inline std::string unterminated(const std::string& request)
{
    return "the peer's " + request + " reply holds no NUL-terminated string";
}
inline std::string env_overrun(std::int32_t size, std::size_t carried)
{
    return "the peer's getenv reply says " + std::to_string(size) + " bytes but carries " + std::to_string(carried);
}
// Session::fail_record uses this for a wire 22 in a status or statistics reply, where 22 means a
// host figure too large for the reply's 32-bit word.
inline std::string too_large() { return "value too large for the protocol (2 GiB files, dates after 2038)"; }
inline std::string bad_mode(const std::string& text) { return "bad mode " + text + ": give it in octal"; }
inline std::string no_name_for_stdin() { return "standard input has no name to take in a directory"; }
inline std::string times_not_kept(const std::string& path) { return "times of " + path + " not kept: touch failed"; }
inline std::string short_write(const std::string& path, std::size_t wrote, std::size_t asked)
{
    // For a count the peer reported below what was asked. wrote_more takes the peer's raw signed
    // claim for a count above what was sent.
    return "write " + path + ": the peer wrote " + std::to_string(wrote) + " of " + std::to_string(asked) + " bytes";
}
inline std::string wrote_more(const std::string& path, std::int32_t wrote, std::size_t sent)
{
    return "write " + path + ": the peer says it wrote " + std::to_string(wrote) + " bytes of " +
           std::to_string(sent) + " sent";
}
inline std::string no_end(std::int32_t pid, long long seconds)
{
    // seconds is the -w limit, which the program had to end within.
    return "waitpid " + std::to_string(pid) + ": the program did not end within " + std::to_string(seconds) +
           " s (-w)";
}
// Farewell prints no_close when the wait for the peer's close runs out in time, and unasked for
// any other unclosed ending.
inline std::string no_close() { return "the peer did not close the connection in time"; }
inline std::string unasked() { return "the peer sent what nobody asked for; not read"; }
inline std::string interrupted(const std::string& signal) { return "interrupted by " + signal; }
inline std::string wrong_pid(std::int32_t pid, std::int32_t answered)
{
    // The peer answered a waitpid for a different process than the one asked about.
    return "waitpid " + std::to_string(pid) + ": the peer answered for process " + std::to_string(answered);
}

// Commands' own failures.
inline std::string not_set(const std::string& name) { return name + " is not set"; }
// why is the host's reason, so the result reads "local path: reason".
inline std::string local_file(const std::string& path, const std::string& why) { return "local " + path + ": " + why; }
inline std::string stdin_is_script() { return "standard input holds the script; it cannot be put as well"; }
inline std::string standard_output(const std::string& why) { return "standard output: " + why; }

// A started program's end.
inline std::string exited(int status) { return "exit status " + std::to_string(status) + "\n"; }
// complain adds its own newline, so the texts above carry none. These three end in one and are
// printed as they stand.
inline std::string killed(int signal) { return "killed by signal " + std::to_string(signal) + "\n"; }
inline std::string other_status(int status) { return "status " + std::to_string(status) + "\n"; }

}  // namespace peerctl::msg
