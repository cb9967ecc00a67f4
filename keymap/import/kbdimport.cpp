// kbdimport: compiles a keyboard layout from the system's XKB data and
// prints it as keymap source for "kbdtool -s" and modmap source for
// "kbdtool -m". Its output is kbdtool's own dump format, so an imported
// keymap reads back and dumps to the same text.
#include "database/database.hpp"
#include "import/xkbcore.hpp"
#include "messages.hpp"
#include "sources/rows.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

// Every message in one place. Diagnostics go to standard error; standard
// output carries only the source text.
const char usage_text[] =
    "usage: kbdimport [-rules name] [-model name] [-layout name] [-variant name]\n"
    "                 [-option name]... [-name device] [-modmap name] [-kid number]\n"
    "                 [-print keymap|modmap|both]\n"
    "Compiles a keyboard layout from the system's XKB data and prints it as keymap\n"
    "source for \"kbdtool -s\", then its modmap source for \"kbdtool -m\" (one file\n"
    "serves both commands; each skips the other's block).\n"
    "  -rules name    XKB rules (default \"evdev\")\n"
    "  -model name    keyboard model (default \"pc105\")\n"
    "  -layout name   layout, or several separated by commas (default \"us\")\n"
    "  -variant name  variant of each layout, separated by commas\n"
    "  -option name   XKB option; may be repeated or hold several, comma-separated\n"
    "  -name device   key device name (default: the layouts with their variants,\n"
    "                 as in \"de(nodeadkeys)\")\n"
    "  -modmap name   modmap name (default: the key device name)\n"
    "  -kid number    kid of the keymap, 0 to 19999 except the reserved 18888 and\n"
    "                 19997 to 19999 (default: none; kbdtool -s gives one)\n"
    "  -print what    \"keymap\", \"modmap\" or \"both\" (default \"both\")\n"
    "Keycodes 8 to 255 are written; keys above 255 cannot be stored and are\n"
    "counted on standard error. Exit status 0 on success, 1 on any error.\n";

// Printed when xkbcore::compile fails; the compiler's own diagnostics follow it on standard error.
const char msg_compile_failed[] =
    "kbdimport: cannot compile layout \"%s\" (variant \"%s\", rules \"%s\", model \"%s\", options \"%s\"):"
    " the XKB data has no such layout or variant\n";
// Filled with whatever name xkbcore::unknown_name reports, before any compiling is tried.
const char msg_unknown_name[] = "kbdimport: the XKB data has no %s\n";
const char msg_no_keysyms[] = "kbdimport: layout \"%s\" gives no keysyms for keycodes 8 to 255\n";
// These three counts come from the compiled map; each is only a warning, and the source is still
// printed.
const char msg_keys_above[] = "kbdimport: %d keys above keycode 255 left out (a keymap holds keycodes 8 to 255)\n";
const char msg_keysyms_cut[] = "kbdimport: %d keysyms beyond column 8 left out\n";
const char msg_multi_keysym[] = "kbdimport: %d levels giving several keysyms at once written as NoSymbol\n";
// Matches name_ok: 1 to max_name bytes, none of them a control byte, a blank, 0x7f or ";".
const char msg_bad_name[] =
    "kbdimport: %s \"%s\" must be 1 to 100 printable characters without blanks or \";\"\n";
const char msg_digit_name[] =
    "kbdimport: key device name \"%s\" must not begin with a digit (kbdtool -d would take it for a kid)\n";
const char msg_bad_kid[] = "kbdimport: kid \"%s\" must be a number from 0 to 19999\n";
const char msg_reserved_kid[] = "kbdimport: kid %ld is reserved for a table of the database\n";
const char msg_bad_print[] = "kbdimport: -print takes \"keymap\", \"modmap\" or \"both\", not \"%s\"\n";
const char msg_missing_value[] = "kbdimport: option %s needs a value\n";
const char msg_unknown_option[] = "kbdimport: unknown option \"%s\"\n";
const char msg_write_failed[] = "kbdimport: cannot write the source: %s\n";

// The longest key device or modmap name that name_ok accepts.
constexpr std::size_t max_name = 100;

// kid stays -1 when -kid is not given, and keymap_source then writes no kid. kid_text is kept as
// typed and parsed only after all options are read, so the last -kid given wins.
struct Options {
    xkbcore::Names names;
    std::string device, modmap, kid_text;
    long kid = -1;
    bool print_keymap = true, print_modmap = true;
};

// Returns false so that callers can write "return usage_error();".
bool usage_error()
{
    std::fputs(usage_text, stderr);
    return false;
}

// Empty items are dropped, so repeated -option values build one comma list: "a", then "" and
// "b,c", give "a,b,c".
void append_list(std::string& list, const std::string& item)
{
    if (item.empty()) return;
    if (!list.empty()) list += ',';
    list += item;
}

// The result always has at least one element. "" gives {""}, and ",phonetic" gives {"",
// "phonetic"}. At the last item comma is npos, and substr clamps the length to the end of the
// string.
std::vector<std::string> split_commas(const std::string& s)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto comma = s.find(',', start);
        out.push_back(s.substr(start, comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// "us,ru" with variants ",phonetic" is named "us,ru(phonetic)".
std::string default_device_name(const xkbcore::Names& names)
{
    // Variants beyond the number of layouts are ignored, and a layout with no variant or an empty
    // one keeps its bare name.
    auto layouts = split_commas(names.layout);
    auto variants = split_commas(names.variant);
    std::string name;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        if (i) name += ',';
        name += layouts[i];
        if (i < variants.size() && !variants[i].empty()) name += "(" + variants[i] + ")";
    }
    return name;
}

// Bytes of 0x80 and above pass, so UTF-8 names are accepted.
bool name_ok(const std::string& name)
{
    if (name.empty() || name.size() > max_name) return false;
    for (unsigned char c : name)
        if (c <= ' ' || c == 0x7f || c == ';') return false;
    return true;
}

// The length and digit checks come before stol, so stol cannot throw or overflow. "00042" is
// accepted as 42, and "20000" is rejected.
bool parse_kid(Options& o)
{
    const std::string& t = o.kid_text;
    if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos ||
        std::stol(t) > 19999) {
        std::fprintf(stderr, msg_bad_kid, t.c_str());
        return false;
    }
    o.kid = std::stol(t);
    if (reserved_kid(static_cast<int>(o.kid))) {
        std::fprintf(stderr, msg_reserved_kid, o.kid);
        return false;
    }
    return true;
}

// Every option takes a value. A later flag overwrites an earlier one, except -option, which
// accumulates. A bad -print value returns without the usage text.
bool parse_options(int argc, char** argv, Options& o)
{
    bool have_kid = false;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        static const char* const valued[] = {"-rules", "-model",  "-layout", "-variant", "-option",
                                             "-name",  "-modmap", "-kid",    "-print"};
        bool known = false;
        // An exact match only: "--layout" or "-layout=us" is reported as unknown.
        for (const char* v : valued) known = known || opt == v;
        if (!known) {
            std::fprintf(stderr, msg_unknown_option, opt.c_str());
            return usage_error();
        }
        // The option is the last argument, so it has no value.
        if (i + 1 >= argc) {
            std::fprintf(stderr, msg_missing_value, opt.c_str());
            return usage_error();
        }
        std::string value = argv[++i];
        if (opt == "-rules") o.names.rules = value;
        else if (opt == "-model") o.names.model = value;
        else if (opt == "-layout") o.names.layout = value;
        else if (opt == "-variant") o.names.variant = value;
        else if (opt == "-option") append_list(o.names.options, value);
        else if (opt == "-name") o.device = value;
        else if (opt == "-modmap") o.modmap = value;
        else if (opt == "-kid") o.kid_text = value, have_kid = true;
        else if (value == "keymap") o.print_keymap = true, o.print_modmap = false;
        else if (value == "modmap") o.print_keymap = false, o.print_modmap = true;
        else if (value == "both") o.print_keymap = o.print_modmap = true;
        else {
            std::fprintf(stderr, msg_bad_print, value.c_str());
            return false;
        }
    }
    // The defaults are applied first, so a derived device name reflects the defaulted layout and
    // variant.
    o.names = xkbcore::with_defaults(o.names);
    if (o.device.empty()) o.device = default_device_name(o.names);
    // The modmap name defaults to the device name, which may itself have just been derived.
    if (o.modmap.empty()) o.modmap = o.device;
    if (!name_ok(o.device)) {
        std::fprintf(stderr, msg_bad_name, "key device name", o.device.c_str());
        return false;
    }
    // name_ok has already ruled out an empty name, so device[0] exists.
    if (std::isdigit(static_cast<unsigned char>(o.device[0]))) {
        std::fprintf(stderr, msg_digit_name, o.device.c_str());
        return false;
    }
    if (!name_ok(o.modmap)) {
        std::fprintf(stderr, msg_bad_name, "modmap name", o.modmap.c_str());
        return false;
    }
    // The kid is checked last, after both names, and only when -kid was given.
    return !have_kid || parse_kid(o);
}

// Calls snprintf twice: first with a null buffer to measure, then to write. The size + 1 lets the
// terminator land in the string's own trailing null slot, so no byte of text is lost.
std::string format(const char* fmt, auto... args)
{
    std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, fmt, args...)), '\0');
    std::snprintf(text.data(), text.size() + 1, fmt, args...);
    return text;
}

// Without a kid the dump_name header is used, so kbdtool -s assigns the kid. Each row is numbered
// from first_keycode upward, in the order of core.rows.
std::string keymap_source(const Options& o, const xkbcore::CoreMap& core)
{
    std::string out = o.kid >= 0 ? format(msg::dump_name_with_id, o.device.c_str(), static_cast<int>(o.kid))
                                 : format(msg::dump_name, o.device.c_str());
    out += format(msg::dump_geometry, o.modmap.c_str(), xkbcore::first_keycode, xkbcore::last_keycode,
                  core.columns);
    unsigned keycode = xkbcore::first_keycode;
    for (const auto& row : core.rows) out += keymap_row_text(row, keycode++);
    return out + msg::dump_end;
}

// Writes 16 rows of 16 entries covering modifiers 0 to 255. first<16>() needs core.modmap to hold
// at least first + 16 entries, that is 256 in all.
std::string modmap_source(const Options& o, const xkbcore::CoreMap& core)
{
    std::string out = format(msg::modmap_dump_name, o.modmap.c_str()) + msg::modmap_dump_heading;
    for (unsigned first = 0; first < 256; first += 16)
        out += modmap_row_text(std::span(core.modmap).subspan(first).first<16>(), first);
    return out + msg::dump_end;
}

// Where the imported source came from, as a comment both commands skip.
std::string provenance(const xkbcore::Names& n)
{
    return "; kbdimport -rules " + n.rules + " -model " + n.model + " -layout " + n.layout +
           (n.variant.empty() ? "" : " -variant " + n.variant) + (n.options.empty() ? "" : " -option " + n.options) +
           "\n";
}

// Help is searched for anywhere in argv before parsing, so even "-name -help" prints the usage and
// exits 0.
int run(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "-help") || !std::strcmp(argv[i], "--help")) {
            std::fputs(usage_text, stdout);
            return 0;
        }
    Options o;
    if (!parse_options(argc, argv, o)) return 1;
    // Unknown rules, model, layout, variant or option names are reported here by name, before
    // compiling could fail with the more general message.
    if (std::string unknown = xkbcore::unknown_name(o.names); !unknown.empty()) {
        std::fprintf(stderr, msg_unknown_name, unknown.c_str());
        return 1;
    }
    xkbcore::CoreMap core;
    std::string diagnostics;
    if (!xkbcore::compile(o.names, core, diagnostics)) {
        std::fprintf(stderr, msg_compile_failed, o.names.layout.c_str(), o.names.variant.c_str(),
                     o.names.rules.c_str(), o.names.model.c_str(), o.names.options.c_str());
        std::fputs(diagnostics.c_str(), stderr);
        return 1;
    }
    // A layout that compiles but yields no keysyms in 8 to 255 would give an empty keymap, so it
    // fails instead.
    if (core.columns == 0) {
        std::fprintf(stderr, msg_no_keysyms, o.names.layout.c_str());
        return 1;
    }
    if (core.keys_above) std::fprintf(stderr, msg_keys_above, core.keys_above);
    if (core.keysyms_cut) std::fprintf(stderr, msg_keysyms_cut, core.keysyms_cut);
    if (core.multi_keysym_levels) std::fprintf(stderr, msg_multi_keysym, core.multi_keysym_levels);

    // The provenance line leads whichever blocks are printed. A blank line separates keymap and
    // modmap only when both are printed.
    std::string out = provenance(o.names);
    if (o.print_keymap) out += keymap_source(o, core);
    if (o.print_keymap && o.print_modmap) out += "\n";
    if (o.print_modmap) out += modmap_source(o, core);
    // The flush is checked too, so a write error held in the stdout buffer still gives exit status
    // 1 with the system's reason.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, msg_write_failed, std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

// The exit status is run's result: 0 on success or help, 1 on any error.
int main(int argc, char** argv) { return run(argc, argv); }
