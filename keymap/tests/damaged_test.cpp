// Databases that are not what they claim: each is refused with one clear
// line, exit status 1, and nothing is written.
#include "fixtures.hpp"

#include <gtest/gtest.h>

using fixtures::kbdtool;

namespace {

// Each case starts from a fresh image, so one case's edits never reach another.
std::string good() { return fixtures::several_devices().image(); }

// Offset of a reserved table's first record, and the size of its pool.
std::size_t pool_size(const std::string& img, int kid)
{
    // The pool size is the second u32 of the block, after the record count.
    return dbw::u32_at(img, dbw::entry(img, kid).offset + 4);
}
std::size_t records_at(const std::string& img, int kid)
{
    // Records start past the 8-byte count and pool-size header and the whole pool.
    return dbw::entry(img, kid).offset + 8 + pool_size(img, kid);
}

struct DamageCase {
    const char* what;
    std::string (*make)();
    const char* message;  // after "Contents of db:\n"
};

// The cut images stop at 17 bytes (magic text and its NUL), 22 (half of the header length at byte
// 20) and 54 (the 24-byte header plus two and a half 12-byte directory entries); dropping the last
// 100 bytes cuts into block 18888, the last one the writer lays out.
const DamageCase damage_cases[] = {
    {"empty_file", [] { return std::string(); }, "\"db\" is not a keymap database file!\n"},
    {"other_text", [] { return std::string("just some text, not a database at all\n"); },
     "\"db\" is not a keymap database file!\n"},
    {"magic_one_char_differs",
     [] {
         auto img = good();
         // Byte 8 lies inside the 16-character magic text, so one changed character must be enough
         // to refuse the file.
         img[8] = 'm';
         return img;
     },
     "\"db\" is not a keymap database file!\n"},
    {"magic_not_nul_terminated",
     [] {
         auto img = good();
         // Byte 16 is the NUL that ends the magic text.
         img[16] = ' ';
         return img;
     },
     "\"db\" is not a keymap database file!\n"},
    {"magic_only", [] { return good().substr(0, 17); },
     "\"db\" is damaged: the file ends inside its header!\n"},
    {"no_header_length", [] { return good().substr(0, 22); },
     "\"db\" is damaged: the file ends inside its header!\n"},
    {"directory_cut_short", [] { return good().substr(0, 24 + 30); },
     "\"db\" is damaged: the directory runs past the end of the file!\n"},
    {"huge_header_length",
     [] {
         auto img = good();
         // The header length at byte 20 claims a directory of nearly 4 GiB.
         dbw::put_u32_at(img, 20, 0xfffffff0u);
         return img;
     },
     "\"db\" is damaged: the directory runs past the end of the file!\n"},
    {"block_starts_past_end",
     [] {
         auto img = good();
         // The field at entry + 4 is the block offset; setting it to the file size makes the block
         // start exactly at the end.
         dbw::put_u32_at(img, dbw::entry(img, 2).at + 4, static_cast<std::uint32_t>(img.size()));
         return img;
     },
     "\"db\" is damaged: block 2 does not lie within the file!\n"},
    {"block_runs_past_end",
     [] {
         auto img = good();
         // The field at entry + 8 is the block size, here far larger than the file.
         dbw::put_u32_at(img, dbw::entry(img, 1).at + 8, 0x7fffffffu);
         return img;
     },
     "\"db\" is damaged: block 1 does not lie within the file!\n"},
    {"negative_offset",
     [] {
         auto img = good();
         // With its top bit set, this offset is negative when read as a signed 32-bit value, and
         // it is refused with the same message as a block past the end.
         dbw::put_u32_at(img, dbw::entry(img, 19997).at + 4, 0x80000000u);
         return img;
     },
     "\"db\" is damaged: block 19997 does not lie within the file!\n"},
    {"truncated_file", [] { auto img = good(); return img.substr(0, img.size() - 100); },
     "\"db\" is damaged: block 18888 does not lie within the file!\n"},
    {"name_count_too_big",
     [] {
         auto img = good();
         // The record count is the block's first u32; 4 claims more 24-byte records than the block
         // holds.
         dbw::put_u32_at(img, dbw::entry(img, 19998).offset, 4);
         return img;
     },
     "\"db\" is damaged: the key device name table does not fit its block!\n"},
    {"name_pool_too_big",
     [] {
         auto img = good();
         // A pool size near 4 GiB cannot fit within the block.
         dbw::put_u32_at(img, dbw::entry(img, 19998).offset + 4, 0xffffff00u);
         return img;
     },
     "\"db\" is damaged: the key device name table does not fit its block!\n"},
    {"modmap_count_wraps",
     [] {
         auto img = good();
         // 0x01000001 records of 260 bytes would wrap a 32-bit product.
         dbw::put_u32_at(img, dbw::entry(img, 19999).offset, 0x01000001u);
         return img;
     },
     "\"db\" is damaged: the modmap table does not fit its block!\n"},
    {"details_count_too_big",
     [] {
         auto img = good();
         // Each details record takes 7224 bytes, so a count of 2 needs 14448 bytes of records.
         dbw::put_u32_at(img, dbw::entry(img, 18888).offset, 2);
         return img;
     },
     "\"db\" is damaged: the details table does not fit its block!\n"},
    {"name_offset_past_pool",
     [] {
         auto img = good();
         // The first record's first field is its name offset; the pool size points one byte past
         // the pool's last byte.
         dbw::put_u32_at(img, records_at(img, 19998),
                         static_cast<std::uint32_t>(pool_size(img, 19998)));
         return img;
     },
     "\"db\" is damaged: a name offset in the key device name table lies outside its name pool!\n"},
    {"modmap_name_offset_past_pool",
     [] {
         auto img = good();
         // Modmap records are 260 bytes, so records_at + 260 is the name offset of the second
         // record.
         dbw::put_u32_at(img, records_at(img, 19999) + 260, 0x7fffffffu);
         return img;
     },
     "\"db\" is damaged: a name offset in the modmap table lies outside its name pool!\n"},
    {"name_without_terminator",
     [] {
         auto img = good();
         img[records_at(img, 19998) - 1] = 'X';  // the NUL ending the pool's last string
         return img;
     },
     "\"db\" is damaged: a name in the key device name table has no terminating NUL!\n"},
    {"keyboard_name_without_terminator",
     [] {
         auto img = good();
         // The byte right before the records is the last byte of the pool, the NUL of its last
         // name.
         img[records_at(img, 18888) - 1] = 'X';
         return img;
     },
     "\"db\" is damaged: a name in the details table has no terminating NUL!\n"},
};

// Lets googletest print a failing case by its name instead of its bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class Damaged : public ::testing::TestWithParam<DamageCase> {};

// Both listings must refuse the same way, and the file must stay as written with nothing created
// next to it.
TEST_P(Damaged, RefusedWithOneLine)
{
    const auto& c = GetParam();
    testkit::TempDir dir;
    const std::string img = c.make();
    testkit::write_file(dir.file("db"), img);
    for (const char* flag : {"-l", "-L"}) {
        auto r = kbdtool(dir, {"-k", "db", flag});
        EXPECT_EQ(r.status, 1) << flag;
        EXPECT_EQ(r.out, std::string("Contents of db:\n") + c.message) << flag;
        EXPECT_EQ(r.signal, 0);
    }
    EXPECT_EQ(fixtures::files_in(dir.path()), std::vector<std::string>{"db"});
    EXPECT_EQ(testkit::read_file(dir.file("db")), img);
}

// The case name becomes the test name, e.g. Kbdtool/Damaged.RefusedWithOneLine/empty_file.
INSTANTIATE_TEST_SUITE_P(Kbdtool, Damaged, ::testing::ValuesIn(damage_cases),
                         [](const auto& info) { return std::string(info.param.what); });

// A table is read a piece of some 64 KiB at a time: tables of many pieces
// are checked, and listed, to their last record.
dbw::Database many_records()
{
    // 3000 names of 24 bytes take 72000 bytes, 600 modmaps of 260 bytes take 156000 and 20 details
    // of 7224 bytes take 144480, so each table spans more than one piece.
    dbw::Database db;
    db.names.emplace();
    db.modmaps.emplace();
    db.details.emplace();
    for (int i = 0; i < 3000; ++i)
        db.names->push_back({i + 1, 8, 9, 1, "kd" + std::to_string(i), "mm" + std::to_string(i % 600)});
    for (int i = 0; i < 600; ++i)
        db.modmaps->push_back(dbw::modmap("mm" + std::to_string(i), {{i % 256, 1}}));
    for (int i = 0; i < 20; ++i)
        db.details->push_back(dbw::details("enh" + std::to_string(i), "PC"));
    return db;
}

TEST(Damaged, ManyPieceTablesAreCheckedToTheirLastRecord)
{
    const std::string img = many_records().image();
    const struct {
        int kid;
        std::size_t record_size;
        const char* table;
    } tables[] = {{19998, 24, "key device name table"}, {19999, 260, "modmap table"}, {18888, 7224, "details table"}};
    for (const auto& t : tables) {
        SCOPED_TRACE(t.table);
        testkit::TempDir dir;
        auto bad = img;
        const std::uint32_t count = dbw::u32_at(bad, dbw::entry(bad, t.kid).offset);
        // (count - 1) * record_size finds the last record, e.g. 2999 * 24 = 71976 bytes into the
        // name records, and its name offset is set one past the pool.
        dbw::put_u32_at(bad, records_at(bad, t.kid) + (count - 1) * t.record_size,
                        static_cast<std::uint32_t>(pool_size(bad, t.kid)));
        testkit::write_file(dir.file("db"), bad);
        auto r = kbdtool(dir, {"-k", "db", "-l"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string("Contents of db:\n\"db\" is damaged: a name offset in the ") + t.table +
                             " lies outside its name pool!\n");
    }

    testkit::TempDir dir;
    testkit::write_file(dir.file("db"), img);
    auto r = kbdtool(dir, {"-k", "db", "-l"});
    EXPECT_EQ(r.status, 0);
    // Each find starts where the last one matched, so the check passes only when every name and
    // then every modmap appears in order; the spaces and newlines around each name keep kd1 from
    // matching inside kd10.
    std::size_t at = 0;
    for (int i = 0; i < 3000 && at != std::string::npos; ++i)
        at = r.out.find(" kd" + std::to_string(i) + " ", at);
    for (int i = 0; i < 600 && at != std::string::npos; ++i)
        at = r.out.find("\n  mm" + std::to_string(i) + "\n", at);
    EXPECT_NE(at, std::string::npos) << "every record, in order";
}

// What looks odd but is sound is read as usual.
TEST(Damaged, BytesAfterTheMagicNulAreNotExamined)
{
    testkit::TempDir dir;
    auto img = good();
    // Bytes 17 to 19 lie between the magic's NUL and the header length at byte 20.
    img.replace(17, 3, "abc");
    testkit::write_file(dir.file("F1.db"), img);
    auto r = kbdtool(dir, {"-k", "F1.db", "-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, fixtures::golden("list-l.out"));
}

TEST(Damaged, HeaderLengthNotAMultipleOfTwelveIgnoresTheRest)
{
    testkit::TempDir dir;
    auto img = good();
    const auto dir_entries = dbw::directory(img);
    // Four spare bytes after the directory; every block moves down by four.
    img.insert(24 + 12 * dir_entries.size(), "\x01\x02\x03\x04", 4);
    dbw::put_u32_at(img, 20, static_cast<std::uint32_t>(12 * dir_entries.size() + 4));
    for (const auto& e : dir_entries)
        dbw::put_u32_at(img, e.at + 4, e.offset + 4);
    testkit::write_file(dir.file("F1.db"), img);
    auto r = kbdtool(dir, {"-k", "F1.db", "-L"});
    EXPECT_EQ(r.status, 0);
    // Same listing, with every block offset four higher.
    std::string expect = fixtures::golden("list-L.out");
    for (const auto& e : dir_entries) {
        // The listing right-aligns offsets in six columns, e.g. 96 appears as "offset =     96,";
        // this assumes offsets of at most six digits.
        auto from = "offset = " + std::string(6 - std::to_string(e.offset).size(), ' ') +
                    std::to_string(e.offset) + ",";
        auto to = "offset = " + std::string(6 - std::to_string(e.offset + 4).size(), ' ') +
                  std::to_string(e.offset + 4) + ",";
        // Only the first occurrence of each old offset is replaced, one for each directory entry.
        expect.replace(expect.find(from), from.size(), to);
    }
    EXPECT_EQ(r.out, expect);
}

}  // namespace
