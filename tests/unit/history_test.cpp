// sextant-history's library on SQLite: times, hostile database files, and
// values that look like SQL.  (tests/history/ runs the program on both
// engines.)
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "history/history.h"
#include "history/schema.h"

namespace sextant {

namespace fs = std::filesystem;

namespace {

// Fixture giving each test a fresh directory of its own, with a database path inside it that is
// not created here; the directory and everything in it are removed after the test.
class HistoryFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep parallel runs, and the tests of one run, from
        // sharing a directory.
        dir_ = fs::temp_directory_path() /
               ("history-unit-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers of an earlier run that stopped before TearDown, so a test never starts
        // on an existing database.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "h.db").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Statements through SQLite itself, not the program.
    void raw(const char *sql) {
        // Goes straight to SQLite so a test can plant tables the library would never write;
        // sqlite3_open creates the file when it is missing. A failed ASSERT here returns from raw
        // only, not from the test.
        sqlite3 *db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(path_.c_str(), &db));
        char *err = nullptr;
        // On failure SQLite's own error text is printed; err stays null on success, and
        // sqlite3_free accepts null.
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, &err)) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }

    // The smallest image the tests record: one region and one file placed in that region. Tests
    // change copies of it to provoke each case.
    static diff::Image image() {
        diff::Image img;
        img.name = "app.elf";
        img.variant = "VLR210 (pellan)";
        img.versions = {"assembler 1.0"};
        img.regions = {{"dm", false, true, 16, 8, 8, 1, 8, ""}};
        img.files = {{"/p/main.c", "dm", 8}};
        return img;
    }

    fs::path dir_;
    std::string path_;
};

// Offsets are subtracted to reach UTC, with or without a colon: 12:34:56.789+02:00 becomes
// 10:34:56Z, with the fraction dropped, and 01:00:00-0130 becomes 02:30:00Z. A missing time means
// midnight, and missing seconds mean zero.
TEST(HistoryTime, NormalisesToUtc) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"2026-03-01", "2026-03-01T00:00:00Z"},
        {"2026-03-01T12:34:56Z", "2026-03-01T12:34:56Z"},
        {"2026-03-01 12:34", "2026-03-01T12:34:00Z"},
        {"2026-03-01T12:34:56.789+02:00", "2026-03-01T10:34:56Z"},
        {"2026-03-01T01:00:00-0130", "2026-03-01T02:30:00Z"},
        {"2026-01-01T00:30:00+01:00", "2025-12-31T23:30:00Z"}, // back over a year's end
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},      // a leap day
    };
    for (const auto &c : cases) {
        auto t = history::normalise_time(c.in);
        // Stops at the first input that fails, since *t would then have no value to compare.
        ASSERT_TRUE(t) << c.in << ": " << t.error().text();
        EXPECT_EQ(c.out, *t) << c.in;
    }
    // Rejected: empty text, unpadded fields, a day past the month's end, a leap day in a common
    // year, hour 25, a one-digit offset, a named zone and plain words.
    for (const char *bad : {"", "2026-3-1", "2026-02-30", "2025-02-29", "2026-03-01T25:00",
                            "2026-03-01T12:00:00+2", "2026-03-01T12:00:00 UTC", "tomorrow"})
        EXPECT_FALSE(history::normalise_time(bad)) << bad;
}

// A quote in the id, a double quote in the second field and an apostrophe in the path would each
// break a statement they were spliced into; all three must come back unchanged.
TEST_F(HistoryFile, ValuesThatLookLikeSqlAreStoredAsText) {
    auto db = history::open_database(path_, true);
    ASSERT_TRUE(db) << db.error().text();
    diff::Image img = image();
    img.files[0].file = "/p/it's.c";
    const std::string id = "1'); DROP TABLE builds; --";
    ASSERT_TRUE(history::record(**db, img, {id, "a\"b", "2026-01-01T00:00:00Z", false, false}));
    auto builds = history::list_builds(**db, std::string("a\"b"));
    ASSERT_TRUE(builds) << builds.error().text();
    ASSERT_EQ(1u, builds->size());
    EXPECT_EQ(id, (*builds)[0].id);
    // Starts true, so the check below shows that load_build set it rather than leaving it alone.
    bool symbols = true;
    auto back = history::load_build(**db, id, symbols);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_FALSE(symbols);
    EXPECT_EQ("/p/it's.c", back->files.at(0).file);
}

// Three files in turn on the same path, each removed before the next is made, so each open sees
// only its own case.
TEST_F(HistoryFile, RefusesForeignNewerAndDamagedDatabases) {
    // Someone else's SQLite database: left alone.
    raw("CREATE TABLE customers (name TEXT); INSERT INTO customers VALUES ('x')");
    auto foreign = history::open_database(path_, true);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(path_ + ": not a sextant-history database (it holds other tables)",
              foreign.error().text());
    // Removed so that the next raw() starts a new file instead of adding to this one.
    fs::remove(path_);

    // A database written by a later version of the program.
    raw("CREATE TABLE schema_version (version INTEGER NOT NULL); "
        "INSERT INTO schema_version VALUES (99)");
    // A schema_version table alone is enough to be taken for this program's database; the message
    // names both the found and the supported version.
    auto newer = history::open_database(path_, true);
    ASSERT_FALSE(newer);
    EXPECT_EQ(path_ + ": schema version 99 is newer than this program's (" +
                  std::to_string(history::schema_version()) + "): update sextant-history",
              newer.error().text());
    fs::remove(path_);

    // A real database with every page but the first overwritten.
    {
        // The scope closes the database before its bytes are overwritten below.
        auto db = history::open_database(path_, true);
        ASSERT_TRUE(db) << db.error().text();
        ASSERT_TRUE(
            history::record(**db, image(), {"1", "", "2026-01-01T00:00:00Z", false, false}));
    }
    const auto size = fs::file_size(path_);
    // The file must reach past its first 4096 octets, or there would be nothing after them to
    // overwrite.
    ASSERT_GT(size, 4096u);
    {
        // Opened for reading as well as writing; output alone would truncate the file.
        std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096);
        const std::string junk(size - 4096, '\xA5');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    // The damage shows at opening, as SQLite's own message after the path.
    auto damaged = history::open_database(path_, false);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(path_ + ": database disk image is malformed", damaged.error().text());
}

TEST_F(HistoryFile, EachRecordIsOneTransaction) {
    auto db = history::open_database(path_, true);
    ASSERT_TRUE(db) << db.error().text();
    // A region listed twice breaks the regions' key after the build row
    // went in.
    diff::Image img = image();
    // The second copy of the region has the same key as the first, so the insert fails after the
    // build row is already written.
    img.regions.push_back(img.regions[0]);
    auto s = history::record(**db, img, {"1", "", "2026-01-01T00:00:00Z", false, false});
    ASSERT_FALSE(s);
    EXPECT_NE(std::string::npos, s.error().text().find("UNIQUE constraint failed"))
        << s.error().text();
    // nullopt applies no filter, so any build left behind would be listed.
    auto builds = history::list_builds(**db, std::nullopt);
    ASSERT_TRUE(builds);
    EXPECT_TRUE(builds->empty()); // the build row went with the rest
    // And the connection is usable again.
    EXPECT_TRUE(history::record(**db, image(), {"1", "", "2026-01-01T00:00:00Z", false, false}));
}

} // namespace

} // namespace sextant
