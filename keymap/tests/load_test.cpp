// The loader and its lookups, in process: what commands build on.
#include "database/database.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Each test writes a database image into a fresh temporary directory, loads it into the global
// tables, and lets TearDown unload it so the next test starts from empty tables.
class Loaded : public ::testing::Test {
protected:
    // Writes the image to "db", then calls read_header followed by the three table readers in that
    // order. Each reader must return 1 exactly when the matching optional part of db is present
    // and 0 otherwise. Stdout is captured so that any message printed while loading fails the
    // test.
    void load(const dbw::Database& db)
    {
        testkit::write_file(dir.file("db"), db.image());
        testing::internal::CaptureStdout();
        ASSERT_EQ(read_header(dir.file("db").c_str()), HEADER_LOADED);
        ASSERT_EQ(read_kd_name_table(), db.names ? 1 : 0);
        ASSERT_EQ(read_modmap_table(), db.modmaps ? 1 : 0);
        ASSERT_EQ(read_details_name_table(), db.details ? 1 : 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // Runs after every test, including the one that never opened a database, so unload_database is
    // also exercised on nothing loaded.
    void TearDown() override { unload_database(); }

    testkit::TempDir dir;
};

// Packs each word most significant byte first, so {0x61} becomes 00 00 00 61, the form read_keymap
// returns the stored keysyms in.
std::vector<std::uint8_t> be_words(std::initializer_list<std::uint32_t> words)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(w >> shift));
    return bytes;
}

TEST_F(Loaded, TablesHoldTheStoredRecords)
{
    auto db = fixtures::several_devices();
    // Sets the first details record to edge values: a negative iftype, the last led_map index
    // (255), a negative toggle value and a nonzero numeric_map slot. These must all survive the
    // write and the load unchanged.
    auto& d = db.details->front();
    d.iftype = -3;
    d.setup_key = 0xffc0;
    d.num_leds = 1;
    d.led_map[255] = -7;
    d.toggle_map[17] = {0xffe5, 1, -2, 3};
    d.numeric_map[0] = 0xffb0;
    load(db);

    ASSERT_EQ(keydevice_name_table.size(), 3u);
    // The third record holds the long name and the long modmap name; both come back whole after
    // loading.
    const auto& alias = keydevice_name_table[2];
    EXPECT_EQ(alias.name, "a_key_device_name_that_is_longer_than_forty_chars");
    EXPECT_EQ(alias.modmap_name, "modmap_name_longer_than_15");
    // Ties the four numeric fields into tuples so they are compared in one check: kid 1, keycodes
    // 8 to 10, 2 columns.
    EXPECT_EQ(std::tie(alias.kid, alias.min_keycode, alias.max_keycode, alias.columns),
              std::make_tuple(1, 8, 10, 2));

    ASSERT_EQ(modmap_table.size(), 2u);
    EXPECT_EQ(modmap_table[0].map, (*db.modmaps)[0].map);

    ASSERT_EQ(details_name_table.size(), 1u);
    const auto& got = details_name_table[0];
    EXPECT_EQ(got.name, "usd");
    EXPECT_EQ(got.keyboard_name, "US");
    EXPECT_EQ(got.iftype, -3);
    EXPECT_EQ(got.setup_key, 0xffc0u);
    EXPECT_EQ(got.led_map, d.led_map);
    EXPECT_EQ(got.toggle_map[17].keysym, 0xffe5u);
    EXPECT_EQ(got.toggle_map[17].value2, -2);
    EXPECT_EQ(got.numeric_map, d.numeric_map);
}

TEST_F(Loaded, KeymapsAreReadByKid)
{
    load(fixtures::several_devices());
    // Keymap of kid 2: eight keysyms as 32 bytes, pairs such as 0x61/0x41 followed by two zero
    // words.
    EXPECT_EQ(read_keymap(2), be_words({0x61, 0x41, 0, 0, 0x7a, 0x5a, 0, 0}));
    // The what-strings block comes back byte for byte, including its newline and trailing zero
    // byte.
    EXPECT_EQ(read_keymap(KID_WHAT_STRINGS),
              (std::vector<std::uint8_t>{'@', '(', '#', ')', 't', 'e', 's', 't', '\n', 0}));
    // A kid with no directory entry gives nullopt, not an empty vector.
    EXPECT_EQ(read_keymap(99), std::nullopt);
    // calc_keysyms turns a byte count into whole keysyms of 4 bytes: 3968 gives 992, and 10 gives
    // 2 with the remainder dropped.
    EXPECT_EQ(calc_keysyms(3968), 992u);
    EXPECT_EQ(calc_keysyms(10), 2u);
}

TEST_F(Loaded, LookupsFindTheFirstMatch)
{
    auto db = fixtures::several_devices();
    // Adds a second "us" record with kid 7 after the first; name lookup must still return the
    // first one, whose modmap is "usmm".
    db.names->push_back({7, 8, 9, 1, "us", "second"});
    db.modmaps->push_back(dbw::modmap("usmm", {{9, 1}}));
    load(db);

    ASSERT_NE(QZKlookup_kd_by_name("us"), nullptr);
    EXPECT_EQ(QZKlookup_kd_by_name("us")->modmap_name, "usmm");
    EXPECT_EQ(QZKlookup_kd_by_name("US"), nullptr);  // case matters
    EXPECT_EQ(QZKlookup_kd_by_id(1), &keydevice_name_table[0]);
    // The appended record sits at index 3, so lookup by kid 7 reaches it because no earlier record
    // has that kid.
    EXPECT_EQ(QZKlookup_kd_by_id(7), &keydevice_name_table[3]);
    EXPECT_EQ(QZKlookup_modmap("usmm"), &modmap_table[0]);
    EXPECT_EQ(QZKlookup_details_by_name("usd"), &details_name_table[0]);
    EXPECT_EQ(QZKlookup_details_by_name("US"), nullptr);

    // A directory entry dropped in memory is no longer found.
    KeytableHeaderEntry* e = QZKlookup_kd_id(2);
    ASSERT_NE(e, nullptr);
    // Giving the directory entry the kid KID_KEYDEVICE_NAMES in memory hides kid 2 from
    // QZKlookup_kd_id, and read_keymap(2) fails with it.
    e->kid = KID_KEYDEVICE_NAMES;
    EXPECT_EQ(QZKlookup_kd_id(2), nullptr);
    EXPECT_EQ(read_keymap(2), std::nullopt);
}

// The lookups answer through indexes; after each change a command makes
// in place, every answer must still be the first match a scan would give.
template <typename Entry, typename Pred>
Entry* scanned(std::vector<Entry>& table, Pred pred)
{
    // Reference answer: a plain linear scan that returns the address of the first match, or
    // nullptr. Pointers are compared, so an index must yield the very same element, not just an
    // equal one.
    for (auto& e : table)
        if (pred(e))
            return &e;
    return nullptr;
}

void expect_first_matches(const char* step)
{
    SCOPED_TRACE(step);
    // Covers a negative kid, kids present, absent and duplicated, and the special kids of the
    // header's own blocks.
    for (int kid : {-1, 1, 2, 3, 7, 9, KID_WHAT_STRINGS, KID_KEYDEVICE_NAMES, KID_MODMAPS}) {
        EXPECT_EQ(QZKlookup_kd_id(kid),
                  scanned(keytable_header, [&](const auto& e) { return e.kid == kid; })) << kid;
        EXPECT_EQ(QZKlookup_kd_by_id(kid),
                  scanned(keydevice_name_table, [&](const auto& r) { return r.kid == kid; })) << kid;
    }
    for (const std::string name : {"us", "de", "fr", "usd", "frd", "usmm", "demm", "frmm"}) {
        EXPECT_EQ(QZKlookup_kd_by_name(name),
                  scanned(keydevice_name_table, [&](const auto& r) { return r.name == name; })) << name;
        EXPECT_EQ(QZKlookup_modmap(name),
                  scanned(modmap_table, [&](const auto& m) { return m.name == name; })) << name;
        EXPECT_EQ(QZKlookup_details_by_name(name),
                  scanned(details_name_table, [&](const auto& d) { return d.name == name; })) << name;
    }
}

TEST_F(Loaded, LookupsFollowChangesInPlace)
{
    auto db = fixtures::several_devices();
    // A second "us" record with kid 2 follows "de", so dropping or re-kidding the first must
    // expose this one.
    db.names->push_back({2, 8, 9, 4, "us", "frmm"});  // a second "us", after "de"
    db.names->push_back({9, 8, 9, 4, "fr", "frmm"});
    db.modmaps->push_back(dbw::modmap("demm", {}));
    db.details->push_back(dbw::details("frd", "FR"));
    db.keymaps.push_back({9, {1, 2}});
    load(db);
    expect_first_matches("as loaded");

    // -s dropping a keymap and its record, one at a time.
    set_kid(keydevice_name_table[0], KID_KEYDEVICE_NAMES);
    expect_first_matches("first us dropped");
    set_kid(*QZKlookup_kd_id(1), KID_KEYDEVICE_NAMES);
    expect_first_matches("block 1 dropped");
    // Back under a kid that records before and after it hold.
    set_kid(keydevice_name_table[0], 2);
    expect_first_matches("first us onto kid 2");
    set_kid(keytable_header.back(), 2);
    expect_first_matches("last block onto kid 2");
    // -n overwriting a record whole, its kid and (in a test only) its name.
    keydevice_name_table[4] = {7, 8, 9, 4, "us", "usmm"};
    record_changed(keydevice_name_table[4]);
    expect_first_matches("fr overwritten as us");
    keydevice_name_table[1].name = "fr";
    record_changed(keydevice_name_table[1]);
    expect_first_matches("de renamed fr");
    // -e and -m overwriting loaded records.
    details_name_table[1] = dbw::details("usd", "again");
    record_changed(details_name_table[1]);
    modmap_table[0].name = "demm";
    record_changed(modmap_table[0]);
    expect_first_matches("details and modmaps");
}

TEST_F(Loaded, OldStyleDatabaseHasNoTables)
{
    load(fixtures::old_style());
    EXPECT_TRUE(keydevice_name_table.empty());
    EXPECT_EQ(read_keymap(3), be_words({5, 6}));
}

TEST_F(Loaded, MissingDatabaseLeavesEverythingEmpty)
{
    testing::internal::CaptureStdout();
    // A missing file yields HEADER_CANT_OPEN and one message, and the name table reader then loads
    // nothing.
    EXPECT_EQ(read_header(dir.file("none").c_str()), HEADER_CANT_OPEN);
    EXPECT_EQ(read_kd_name_table(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't open \"" + dir.file("none") + "\"!\n");
    // No file handle stays open and the directory stays empty, so every lookup and every keymap
    // read misses.
    EXPECT_EQ(keysym_file, nullptr);
    EXPECT_TRUE(keytable_header.empty());
    EXPECT_EQ(QZKlookup_kd_id(KID_KEYDEVICE_NAMES), nullptr);
    EXPECT_EQ(read_keymap(1), std::nullopt);
}

// The maps are read when first looked at; a file cut short by then fails
// the read, which the rewrite and the dump ask about, instead of giving
// bytes it no longer holds.
TEST_F(Loaded, MapsOfAFileCutShortAfterLoadingAreNotRead)
{
    const auto db = fixtures::several_devices();
    load(db);
    // Cuts the file to 100 bytes after loading but before any modmap bytes are read.
    ASSERT_EQ(truncate(dir.file("db").c_str(), 100), 0);
    testing::internal::CaptureStdout();
    // The first access to a map triggers the read, which fails; the map stays all zero and
    // modmap_maps_read reports the failure.
    EXPECT_EQ(modmap_table[0].map, ModifierMap{});
    EXPECT_FALSE(modmap_maps_read());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\"" + dir.file("db") + "\" changed while kbdtool was reading it!\n");
}

}  // namespace
