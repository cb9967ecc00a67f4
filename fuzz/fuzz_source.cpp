// Any text as the source of one compiling command, run against a small
// database. Whatever the text, the database stays as it was; a failed run
// leaves no ".new"; a successful one leaves a ".new" that loads whole and
// is consistent with itself.
#include "commands/commands.hpp"
#include "database/database.hpp"
#include "scratch.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string database_image;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_source: %s\n", what);
        std::abort();
    }
}

// The rewritten database must load as completely as the one it came from:
// every table its directory lists parses, and every block can be read.
void check_new(const std::string& path)
{
    check(read_header(path.c_str()) == HEADER_LOADED, "the new database does not load");
    const struct {
        int (*read)();
        int kid;
        const char* what;
    } tables[] = {
        {read_kd_name_table, KID_KEYDEVICE_NAMES, "the new name table does not load"},
        {read_modmap_table, KID_MODMAPS, "the new modmap table does not load"},
        {read_details_name_table, KID_DETAILS, "the new enhancement table does not load"},
    };
    for (const auto& t : tables)
        check(t.read() == 1 || QZKlookup_kd_id(t.kid) == nullptr, t.what);
    for (const auto& e : keytable_header)
        check(read_keymap(e.kid).has_value(), "a block of the new database cannot be read");
    check(analyze_file(path.c_str()) == 1, "the new database fails the analysis");
}

int run(const char* db, const char* src)
{
#if defined(READER_NAMES)
    return add_to_name_table(db, src);
#elif defined(READER_KEYMAPS)
    return add_keymaps(db, src);
#elif defined(READER_MODMAPS)
    return add_to_modmap_table(db, src);
#elif defined(READER_DETAILS)
    return add_details(db, src);
#elif defined(READER_WHATS)
    // Replacing and appending read the same text; both are run.
    const std::string fresh = std::string(db) + ".new";
    const int replaced = add_whats(db, src, 0);
    if (replaced)
        check_new(fresh);
    std::remove(fresh.c_str());
    return add_whats(db, src, 1);
#else
#error "no reader chosen"
#endif
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzkit::silence_stdout();
    database_image = fuzzkit::read_file(SAMPLE_DATABASE);
    check(!database_image.empty(), "the sample database cannot be read");
    fuzzkit::write_file(fuzzkit::in_scratch("db"),
                        reinterpret_cast<const std::uint8_t*>(database_image.data()),
                        database_image.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string db = fuzzkit::in_scratch("db");
    static const std::string src = fuzzkit::in_scratch("src");
    static const std::string fresh = db + ".new";
    fuzzkit::write_file(src, data, size);

    const int ok = run(db.c_str(), src.c_str());
    check(fuzzkit::read_file(db) == database_image, "the database was changed");
    if (ok)
        check_new(fresh);
    else
        check(!fuzzkit::exists(fresh), "a failed run left a .new file");
    std::remove(fresh.c_str());
    unload_database();
    return 0;
}
