// sextant-history against both engines: a SQLite file, and a real
// PostgreSQL server that this test starts in a scratch directory (as an
// unprivileged user when run as root) and stops at the end.  The program is
// run as a user runs it; what it stored is read with each engine's own
// command-line client, and the expected figures come from sextant's reports
// of the same image.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sextant {

namespace fs = std::filesystem;

namespace {

const std::string kPgBin = "/usr/lib/postgresql/15/bin/";
const std::string kDemo = std::string(SEXTANT_SOURCE_DIR) + "/examples/demo.elf";
const std::string kDemoNew = std::string(SEXTANT_SOURCE_DIR) + "/examples/demo-new.elf";

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs a shell command line; its standard error goes through a file.
Result sh(const std::string &command) {
    static int serial = 0;
    const fs::path err = fs::temp_directory_path() / ("history-test-" + std::to_string(getpid()) +
                                                      "-" + std::to_string(++serial));
    Result r;
    FILE *p = popen((command + " 2>" + err.string()).c_str(), "r");
    if (!p)
        return r;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int w = pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    std::ifstream e(err);
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    fs::remove(err);
    return r;
}

std::string run_history(const std::string &db, const std::string &args) {
    return std::string(SEXTANT_HISTORY_BINARY) + " " + args + " --db '" + db + "'";
}

// The PostgreSQL server of this run.
struct Server {
    fs::path dir;
    std::string prefix; // runs a command as the server's owner
    bool up = false;
    std::string error;
    int databases = 0;

    void start() {
        char tmpl[] = "/tmp/sextant-history-pg-XXXXXX";
        if (!mkdtemp(tmpl)) {
            error = "mkdtemp failed";
            return;
        }
        dir = tmpl;
        if (geteuid() == 0) { // initdb refuses root: the server runs as postgres
            prefix = "runuser -u postgres -- ";
            if (sh("chown postgres " + dir.string()).status != 0) {
                error = "cannot hand the scratch directory to postgres";
                return;
            }
        }
        std::ofstream(dir / "pw") << "secret\n";
        fs::permissions(dir / "pw", fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read);
        Result init = sh(prefix + kPgBin + "initdb -D " + (dir / "data").string() +
                         " -U sextant --pwfile=" + (dir / "pw").string() +
                         " --auth=scram-sha-256 -E UTF8 --no-sync --no-instructions");
        if (init.status != 0) {
            error = "initdb: " + init.err;
            return;
        }
        // No TCP: one unix socket in the scratch directory; fsync off.
        Result start = sh(prefix + kPgBin + "pg_ctl -D " + (dir / "data").string() + " -l " +
                          (dir / "log").string() + " -w -o \"-k " + dir.string() +
                          " -c listen_addresses='' -F\" start");
        if (start.status != 0) {
            error = "pg_ctl start: " + start.err + start.out;
            return;
        }
        up = true;
    }

    void stop() {
        if (up)
            sh(prefix + kPgBin + "pg_ctl -D " + (dir / "data").string() + " -m fast -w stop");
        if (!dir.empty())
            fs::remove_all(dir);
    }

    std::string client_env() const {
        return "PGPASSWORD=secret PGHOST=" + dir.string() + " PGUSER=sextant ";
    }

    // A fresh database for one test.
    std::string create_database() {
        const std::string name = "t" + std::to_string(++databases);
        Result r = sh(client_env() + "createdb " + name);
        EXPECT_EQ(0, r.status) << r.err;
        return name;
    }
};

Server &server() {
    static Server s;
    return s;
}

class ServerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { server().start(); }
    void TearDown() override { server().stop(); }
};

enum class Engine { sqlite, postgres };

class Engines : public ::testing::TestWithParam<Engine> {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("sextant-history-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (GetParam() == Engine::sqlite) {
            db_ = (dir_ / "h.db").string();
            return;
        }
        ASSERT_TRUE(server().up) << server().error;
        dbname_ = server().create_database();
        db_ = "postgresql://sextant:secret@/" + dbname_ + "?host=" + server().dir.string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // SQL through the engine's own client: rows of `|`-separated columns.
    std::vector<std::string> query(const std::string &sql) {
        const std::string quoted = "\"" + sql + "\"";
        Result r =
            GetParam() == Engine::sqlite
                ? sh("sqlite3 -batch " + db_ + " " + quoted)
                : sh(server().client_env() + "psql -X -q -A -t -d " + dbname_ + " -c " + quoted);
        EXPECT_EQ(0, r.status) << sql << ": " << r.err;
        std::vector<std::string> rows;
        std::istringstream lines(r.out);
        for (std::string l; std::getline(lines, l);)
            rows.push_back(l);
        return rows;
    }

    Result run(const std::string &args) { return sh(run_history(db_, args)); }

    fs::path dir_;
    std::string db_, dbname_;
};

// sextant's text summary: region -> "size used free blocks".
std::map<std::string, std::string> memusage_text(const std::string &image) {
    Result r = sh(std::string(SEXTANT_BINARY) + " memusage " + image);
    EXPECT_EQ(0, r.status) << r.err;
    std::map<std::string, std::string> regions;
    const std::regex line(
        R"(^  (\S+): (\d+) of (\d+) \w+ used, (\d+) \w+ available in (\d+) blocks$)");
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);)
        if (std::smatch m; std::regex_match(l, m, line))
            regions[m[1]] = m[3].str() + " " + m[2].str() + " " + m[4].str() + " " + m[5].str();
    return regions;
}

// sextant's attribution to files: "file|region" -> amount, the unknown file as "".
std::map<std::string, std::string> files_text(const std::string &image) {
    Result r = sh(std::string(SEXTANT_BINARY) + " memusage -f " + image);
    EXPECT_EQ(0, r.status) << r.err;
    std::map<std::string, std::string> files;
    std::string file;
    const std::regex region(R"(^(\S+): (\d+)$)");
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (l.rfind("<unknown>", 0) == 0)
            file = "";
        else if (!l.empty() && l.back() == ':' && l != "DATA:" && l != "CODE:")
            file = l.substr(0, l.size() - 1);
        else if (std::regex_match(l, m, region) && m[1] != "TOTAL")
            files[file + "|" + m[1].str()] = m[2];
    }
    return files;
}

TEST_P(Engines, RecordsAndReadsBackWhatSextantReports) {
    Result rec =
        run("record --build 7 --branch main --time 2026-05-01T08:00:00Z --symbols " + kDemo);
    ASSERT_EQ(0, rec.status) << rec.err;

    // Regions: size, used, free and free blocks as sextant prints them; used
    // also as the sum of the region's sections in `sextant --json memusage`.
    std::map<std::string, std::string> stored;
    for (const std::string &row : query("SELECT name, size, used, free, free_blocks FROM regions"))
        stored[row.substr(0, row.find('|'))] =
            std::regex_replace(row.substr(row.find('|') + 1), std::regex("\\|"), " ");
    EXPECT_EQ(3u, stored.size()); // DM1, DM2 and PM_RAM
    EXPECT_EQ(memusage_text(kDemo), stored);
    Result js = sh(std::string(SEXTANT_BINARY) + " --json memusage " + kDemo);
    ASSERT_EQ(0, js.status);
    std::map<std::string, uint64_t> used;
    const nlohmann::json sections = nlohmann::json::parse(js.out)["memusage"];
    for (const auto &s : sections)
        used[s["region_name"]] += s["total_bytes"].get<uint64_t>();
    for (const auto &[region, units] : used) {
        std::vector<std::string> rows =
            query("SELECT used FROM regions WHERE name = '" + region + "'");
        ASSERT_EQ(1u, rows.size()) << region;
        EXPECT_EQ(std::to_string(units), rows[0]) << region;
    }

    // Files per region as `memusage -f` attributes them.
    std::map<std::string, std::string> files;
    for (const std::string &row : query("SELECT file, region, amount FROM files")) {
        const size_t a = row.find('|'), b = row.find('|', a + 1);
        files[row.substr(0, b)] = row.substr(b + 1);
    }
    EXPECT_EQ(5u, files.size()); // two files and the unknown one over three regions
    EXPECT_EQ(files_text(kDemo), files);

    // Symbols (name, region, size) as memusage -f measures them in its
    // debug dump; the private sections it counts whole (<artificial>) are
    // no symbols.
    const fs::path dump = dir_ / "mu.dbg";
    ASSERT_EQ(0,
              sh(std::string(SEXTANT_BINARY) + " -d -D " + dump.string() + " memusage -f " + kDemo)
                  .status);
    std::multiset<std::string> measured, recorded;
    std::ifstream d(dump);
    const std::regex sym(R"(^(.*)\[(\d+) bytes of (?:DATA|CODE)\]\t(\S*)\t.*$)");
    for (std::string l; std::getline(d, l);)
        if (std::smatch m; std::regex_match(l, m, sym) && m[1] != "<artificial>")
            measured.insert(m[1].str() + "|" + m[3].str() + "|" + m[2].str());
    for (const std::string &row : query("SELECT name, region, size FROM symbols"))
        recorded.insert(row);
    EXPECT_FALSE(measured.empty());
    EXPECT_EQ(measured, recorded);

    // Variant and versions as `sextant arch` and `versions` print them.
    Result arch = sh(std::string(SEXTANT_BINARY) + " --json arch " + kDemo);
    Result versions = sh(std::string(SEXTANT_BINARY) + " --json versions " + kDemo);
    ASSERT_EQ(0, arch.status);
    ASSERT_EQ(0, versions.status);
    const nlohmann::json a = nlohmann::json::parse(arch.out)["arch"]["architecture"];

    // The same read back by the program, with the database from the environment.
    Result listed =
        sh("SEXTANT_HISTORY_DB='" + db_ + "' " + SEXTANT_HISTORY_BINARY + " builds --json");
    ASSERT_EQ(0, listed.status) << listed.err;
    const nlohmann::json b = nlohmann::json::parse(listed.out)["builds"];
    ASSERT_EQ(1u, b.size());
    EXPECT_EQ("7", b[0]["build"]);
    EXPECT_EQ("main", b[0]["branch"]);
    EXPECT_EQ("2026-05-01T08:00:00Z", b[0]["time"]);
    EXPECT_EQ(true, b[0]["symbols"]);
    EXPECT_EQ(nlohmann::json::parse(versions.out)["versions"], b[0]["versions"]);
    EXPECT_EQ(a["external name"].get<std::string>() + " (" + a["internal name"].get<std::string>() +
                  ")",
              b[0]["variant"]);
}

TEST_P(Engines, CompareOfRecordedBuildsIsSextantDiffOfTheImages) {
    ASSERT_EQ(0, run("record --build old --symbols " + kDemo).status);
    ASSERT_EQ(0, run("record --build new --symbols " + kDemoNew).status);
    ASSERT_EQ(0, run("record --build bare " + kDemoNew).status);
    Result diff = sh(std::string(SEXTANT_DIFF_BINARY) + " --json " + kDemo + " " + kDemoNew);
    ASSERT_EQ(0, diff.status) << diff.err;
    Result c = run("compare --json old new");
    ASSERT_EQ(0, c.status) << c.err;
    const nlohmann::json want = nlohmann::json::parse(diff.out), got = nlohmann::json::parse(c.out);
    for (const char *table : {"old", "new", "regions", "files", "symbols"})
        EXPECT_EQ(want[table], got[table]) << table;
    EXPECT_FALSE(got["symbols"].empty());    // demo-new.elf grows and moves symbols
    EXPECT_FALSE(got.contains("constants")); // not recorded
    // Without symbols on one side there is no symbol table.
    Result bare = run("compare --json old bare");
    ASSERT_EQ(0, bare.status) << bare.err;
    EXPECT_FALSE(nlohmann::json::parse(bare.out).contains("symbols"));
}

TEST_P(Engines, SameBuildTwiceIsRefusedUnlessReplaced) {
    ASSERT_EQ(0, run("record --build b --time 2026-01-01 " + kDemo).status);
    Result again = run("record --build b --time 2026-01-02 " + kDemoNew);
    EXPECT_EQ(1, again.status);
    EXPECT_EQ("sextant-history: build `b' is already recorded (2026-01-01T00:00:00Z): "
              "--replace records it again\n",
              again.err);
    // demo-new.elf uses 4 more words of DM1 (74; demo.elf 70, as memusage says).
    EXPECT_EQ(
        std::vector<std::string>({"2026-01-01T00:00:00Z|70"}),
        query(
            "SELECT recorded_at, used FROM builds JOIN regions ON build = seq WHERE name = 'DM1'"));
    ASSERT_EQ(0, run("record --build b --time 2026-01-02 --replace " + kDemoNew).status);
    EXPECT_EQ(
        std::vector<std::string>({"2026-01-02T00:00:00Z|74"}),
        query(
            "SELECT recorded_at, used FROM builds JOIN regions ON build = seq WHERE name = 'DM1'"));
    // Nothing of the replaced build is left behind.
    EXPECT_EQ(std::vector<std::string>({"1|3|5|3"}),
              query("SELECT (SELECT COUNT(*) FROM builds), (SELECT COUNT(*) FROM regions), "
                    "(SELECT COUNT(*) FROM files), (SELECT COUNT(*) FROM versions)"));
}

TEST_P(Engines, TrendFollowsBuildTimeAndNamesTheLargestChanges) {
    // Recorded out of time order; DM1 uses 70 words in demo.elf, 74 in
    // demo-new.elf (sextant memusage of each).
    const char *builds[][3] = {{"c", "2026-01-03T00:00:00Z", "new"},
                               {"a", "2026-01-01T00:00:00Z", "old"},
                               {"b", "2026-01-02T00:00:00Z", "new"},
                               {"d", "2026-01-04T00:00:00Z", "old"},
                               {"x", "2026-01-05T00:00:00Z", "new"}};
    for (const auto &b : builds)
        ASSERT_EQ(0, run(std::string("record --build ") + b[0] + " --time " + b[1] +
                         (b[0][0] == 'x' ? " --branch other " : " --branch main ") +
                         (b[2][0] == 'n' ? kDemoNew : kDemo))
                         .status);
    Result t = run("trend --branch main --region DM1 --file '*mix.c' --json");
    ASSERT_EQ(0, t.status) << t.err;
    const nlohmann::json j = nlohmann::json::parse(t.out);
    ASSERT_EQ(1u, j["regions"].size());
    std::string order, changes;
    for (const auto &p : j["regions"][0]["points"]) {
        order += p["build"].get<std::string>();
        changes += p["change"].is_null() ? "-" : std::to_string(p["change"].get<int64_t>());
        changes += " ";
    }
    EXPECT_EQ("abcd", order);
    EXPECT_EQ("- 4 0 -4 ", changes); // 70 74 74 70
    // Largest first, ties in build order.
    EXPECT_EQ(nlohmann::json::parse(R"([{"build":"b","change":4},{"build":"d","change":-4}])"),
              j["regions"][0]["largest_changes"]);
    // mix.c holds 4 words of DM1 in demo.elf and 8 in demo-new.elf (memusage -f).
    ASSERT_EQ(2u, j["files"].size()); // in DM1 and PM_RAM
    EXPECT_EQ("DM1", j["files"][0]["region"]);
    EXPECT_EQ(8, j["files"][0]["points"][2]["amount"]);

    // The last two of the branch.
    Result last = run("trend --branch main --last 2 --region DM1");
    ASSERT_EQ(0, last.status) << last.err;
    EXPECT_NE(std::string::npos, last.out.find("Trend of branch main: 2 builds, c to d\n"))
        << last.out;
    // Every build of the branch, and of every branch: DM1 of each, x last.
    for (const auto &[args, points] : {std::pair{"--branch main", "abcd"}, {"", "abcdx"}}) {
        Result all = run(std::string("trend --last 0 --region DM1 --json ") + args);
        ASSERT_EQ(0, all.status) << all.err;
        const nlohmann::json doc = nlohmann::json::parse(all.out);
        std::string got;
        for (const auto &p : doc["regions"].at(0)["points"])
            got += p["build"].get<std::string>();
        EXPECT_EQ(points, got) << args;
    }
}

TEST_P(Engines, FourProcessesRecordingAtOnceLoseNothing) {
    std::vector<pid_t> children;
    for (int w = 0; w < 4; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::string script =
                "for i in $(seq 1 50); do " +
                run_history(db_, "record --branch w" + std::to_string(w) + " --build w" +
                                     std::to_string(w) + "-$i " + kDemo) +
                " || exit 1; done";
            execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // 200 builds, each with its three regions and five file rows.
    EXPECT_EQ(
        std::vector<std::string>({"200|200|600|1000"}),
        query(
            "SELECT (SELECT COUNT(*) FROM builds), (SELECT COUNT(DISTINCT build_id) FROM builds), "
            "(SELECT COUNT(*) FROM regions), (SELECT COUNT(*) FROM files)"));
    EXPECT_EQ(std::vector<std::string>({"w0|50", "w1|50", "w2|50", "w3|50"}),
              query("SELECT branch, COUNT(*) FROM builds GROUP BY branch ORDER BY branch"));
}

TEST_P(Engines, MigratesADatabaseOfTheFirstSchemaVersion) {
    // The first released schema, written out by hand, with one build in it.
    if (GetParam() == Engine::sqlite)
        fs::remove(db_);
    for (const char *sql : {
             "CREATE TABLE schema_version (version INTEGER NOT NULL)",
             "INSERT INTO schema_version (version) VALUES (1)",
             "CREATE TABLE builds (seq BIGINT PRIMARY KEY, build_id TEXT NOT NULL UNIQUE, branch "
             "TEXT NOT NULL, "
             "recorded_at TEXT NOT NULL, image TEXT NOT NULL, variant TEXT NOT NULL)",
             "CREATE INDEX builds_by_branch ON builds (branch, recorded_at, seq)",
             "CREATE TABLE versions (build BIGINT NOT NULL REFERENCES builds (seq), position "
             "INTEGER NOT NULL, "
             "text TEXT NOT NULL, PRIMARY KEY (build, position))",
             "CREATE TABLE regions (build BIGINT NOT NULL REFERENCES builds (seq), name TEXT NOT "
             "NULL, "
             "code INTEGER NOT NULL, words INTEGER NOT NULL, size BIGINT NOT NULL, used BIGINT NOT "
             "NULL, "
             "free BIGINT NOT NULL, free_blocks BIGINT NOT NULL, largest_free BIGINT NOT NULL, "
             "PRIMARY KEY (build, code, name))",
             "CREATE TABLE files (build BIGINT NOT NULL REFERENCES builds (seq), file TEXT NOT "
             "NULL, "
             "region TEXT NOT NULL, amount BIGINT NOT NULL, PRIMARY KEY (build, file, region))",
             "INSERT INTO builds VALUES (1, 'old', 'main', '2025-12-01T00:00:00Z', 'app.elf', "
             "'VLR530 (ulvar)')",
             "INSERT INTO regions VALUES (1, 'DM1', 0, 1, 768, 60, 708, 1, 708)",
         })
        query(sql);
    Result t = run("trend --json");
    ASSERT_EQ(0, t.status) << t.err;
    EXPECT_EQ(60, nlohmann::json::parse(t.out)["regions"][0]["points"][0]["used"]);
    EXPECT_EQ(std::vector<std::string>({"4"}), query("SELECT version FROM schema_version"));
    EXPECT_EQ(std::vector<std::string>({"old|0"}),
              query("SELECT build_id, with_symbols FROM builds"));
    // A region of the first version was measured: it carries no error.
    EXPECT_EQ(std::vector<std::string>({"DM1|"}), query("SELECT name, error FROM regions"));
    // The old build and a new one with symbols side by side.
    ASSERT_EQ(0, run("record --build new --branch main --symbols " + kDemoNew).status);
    Result c = run("compare old new");
    ASSERT_EQ(0, c.status) << c.err;
    EXPECT_NE(std::string::npos, c.out.find("60 -> 74 (+14)")) << c.out;
    EXPECT_NE("0", query("SELECT COUNT(*) FROM symbols").at(0));
    // The build recorded after the migration keeps its stack roots as
    // sextant-stack works them out, through either engine.
    Result st = sh(std::string(SEXTANT_STACK_BINARY) + " --json " + kDemoNew);
    ASSERT_EQ(0, st.status) << st.err;
    Result tr = run("trend --stack --json");
    ASSERT_EQ(0, tr.status) << tr.err;
    std::map<std::string, std::pair<int64_t, bool>> want, got;
    const nlohmann::json stack_doc = nlohmann::json::parse(st.out),
                         trend_doc = nlohmann::json::parse(tr.out);
    for (const auto &r : stack_doc["roots"])
        want[r["function"]] = {r["worst"]["words"], r["worst"]["known"]};
    for (const auto &r : trend_doc["stack"])
        for (const auto &p : r["points"])
            if (p["build"] == "new")
                got[r["root"]] = {p["words"], p["known"]};
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(want, got);
}

// sextant-report --history reads the same database: the page carries every
// build of the branch with the figures trend --json gives.
TEST_P(Engines, ReportCarriesTheTrendOfTheDatabase) {
    ASSERT_EQ(0, run("record --build a --branch main --time 2026-01-01T00:00:00Z " + kDemo).status);
    ASSERT_EQ(0, run("record --build z --branch other --time 2026-01-02T00:00:00Z " + kDemo).status);
    ASSERT_EQ(0, run("record --build b --branch main --time 2026-01-03T00:00:00Z " + kDemoNew).status);
    const fs::path page = dir_ / "p.html";
    Result r = sh(std::string(SEXTANT_REPORT_BINARY) + " --history '" + db_ +
                  "' --branch main -o " + page.string() + " " + kDemoNew);
    ASSERT_EQ(0, r.status) << r.err;
    std::ifstream in(page);
    const std::string html((std::istreambuf_iterator<char>(in)), {});
    const std::string open = "type=\"application/json\">";
    const size_t from = html.find(open) + open.size();
    const nlohmann::json doc =
        nlohmann::json::parse(html.substr(from, html.find("</script>", from) - from));
    Result t = run("trend --branch main --last 0 --json");
    ASSERT_EQ(0, t.status) << t.err;
    const nlohmann::json trend = nlohmann::json::parse(t.out);
    // {region: [[build, used, size], ...]} both ways.
    std::map<std::string, std::vector<std::vector<std::string>>> got, want;
    for (const auto &b : doc["history"]["builds"])
        for (const auto &row : b["regions"])
            got[doc["strings"][row[0].get<size_t>()]].push_back(
                {b["id"], row[1].dump(), row[2].dump()});
    for (const auto &reg : trend["regions"])
        for (const auto &p : reg["points"])
            want[reg["name"]].push_back({p["build"], p["used"].dump(), p["size"].dump()});
    EXPECT_EQ(want, got);
    ASSERT_EQ(2u, doc["history"]["builds"].size());
    // DM1: 70 words used in demo.elf, 74 in demo-new.elf (sextant memusage).
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"a", "70", "768"}, {"b", "74", "768"}}),
              got["DM1"]);

    // A database that is not there (or refuses the password): named, status
    // 1, no page.
    fs::remove(page);
    const std::string missing = GetParam() == Engine::sqlite
                                    ? (dir_ / "none.db").string()
                                    : "postgresql://sextant:wrong-pw@/" + dbname_ +
                                          "?host=" + server().dir.string();
    r = sh(std::string(SEXTANT_REPORT_BINARY) + " --history '" + missing + "' -o " +
           page.string() + " " + kDemoNew);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos,
              r.err.find(GetParam() == Engine::sqlite ? "none.db" : "PostgreSQL"))
        << r.err;
    EXPECT_FALSE(fs::exists(page));
    EXPECT_FALSE(fs::exists(dir_ / "none.db"));
}

TEST(Postgres, RefusedPasswordIsOneClearLine) {
    ASSERT_TRUE(server().up) << server().error;
    const std::string socket = (server().dir / ".s.PGSQL.5432").string();
    Result r = sh(run_history(
        "postgresql://sextant:wrong-pw@/postgres?host=" + server().dir.string(), "builds"));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("sextant-history: cannot connect to PostgreSQL: connection to server on socket \"" +
                  socket +
                  "\" failed: FATAL:  password authentication failed for user \"sextant\"\n",
              r.err);
    EXPECT_EQ("", r.out);
}

INSTANTIATE_TEST_SUITE_P(Both, Engines, ::testing::Values(Engine::sqlite, Engine::postgres),
                         [](const ::testing::TestParamInfo<Engine> &i) {
                             return i.param == Engine::sqlite ? "sqlite" : "postgres";
                         });

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
    return RUN_ALL_TESTS();
}

} // namespace sextant

int main(int argc, char **argv) {
    return sextant::main(argc, argv);
}
