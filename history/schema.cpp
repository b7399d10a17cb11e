// The schema: one list of steps, each taking the database from one version
// to the next, in SQL that both engines read alike.  A new database runs
// every step; an older one the steps it lacks, all in one transaction.
#include <algorithm>
#include <charconv>

#include "history/database.h"
#include "history/schema.h"

namespace history {
namespace {

// Step i takes version i to version i + 1.  Never edit a step that has been
// released: add one.
const std::vector<std::vector<const char *>> kSteps = {
    // 1: builds with their versions, regions and memory per source file.
    {"CREATE TABLE schema_version (version INTEGER NOT NULL)",
     "INSERT INTO schema_version (version) VALUES (0)",
     "CREATE TABLE builds (seq BIGINT PRIMARY KEY, build_id TEXT NOT NULL UNIQUE, "
     "branch TEXT NOT NULL, recorded_at TEXT NOT NULL, image TEXT NOT NULL, "
     "variant TEXT NOT NULL)",
     "CREATE INDEX builds_by_branch ON builds (branch, recorded_at, seq)",
     "CREATE TABLE versions (build BIGINT NOT NULL REFERENCES builds (seq), "
     "position INTEGER NOT NULL, text TEXT NOT NULL, PRIMARY KEY (build, position))",
     "CREATE TABLE regions (build BIGINT NOT NULL REFERENCES builds (seq), name TEXT NOT NULL, "
     "code INTEGER NOT NULL, words INTEGER NOT NULL, size BIGINT NOT NULL, used BIGINT NOT NULL, "
     "free BIGINT NOT NULL, free_blocks BIGINT NOT NULL, largest_free BIGINT NOT NULL, "
     "PRIMARY KEY (build, code, name))",
     "CREATE TABLE files (build BIGINT NOT NULL REFERENCES builds (seq), file TEXT NOT NULL, "
     "region TEXT NOT NULL, amount BIGINT NOT NULL, PRIMARY KEY (build, file, region))"},
    // 2: symbols (recorded on request), and build order over every branch.
    {"ALTER TABLE builds ADD COLUMN with_symbols INTEGER NOT NULL DEFAULT 0",
     "CREATE TABLE symbols (build BIGINT NOT NULL REFERENCES builds (seq), name TEXT NOT NULL, "
     "region TEXT NOT NULL, file TEXT NOT NULL, local INTEGER NOT NULL, address BIGINT NOT NULL, "
     "size BIGINT NOT NULL)",
     "CREATE INDEX symbols_by_build ON symbols (build)",
     "CREATE INDEX builds_in_order ON builds (recorded_at, seq)"},
    // 3: a region recorded without figures keeps why (its figures are 0).
    {"ALTER TABLE regions ADD COLUMN error TEXT NOT NULL DEFAULT ''"},
};

Expected<int> version_of(Database &db) {
    Rows rows;
    if (Status s = db.execute("SELECT version FROM schema_version", {}, &rows); !s)
        return s.error();
    if (rows.size() != 1)
        return Error::message(db.label() + ": damaged: schema_version holds " +
                              std::to_string(rows.size()) + " rows");
    return static_cast<int>(to_int(rows[0][0]));
}

// Whether the database is ours, someone else's, or empty.
Status check_owner(Database &db, bool &empty) {
    Expected<std::vector<std::string>> tables = db.table_names();
    if (!tables)
        return tables.error();
    auto has = [&](const char *t) {
        return std::find(tables->begin(), tables->end(), t) != tables->end();
    };
    empty = tables->empty();
    if (!empty && !has("schema_version"))
        return Error::message(db.label() +
                              ": not a sextant-history database (it holds other tables)");
    return {};
}

} // namespace

int schema_version() {
    return static_cast<int>(kSteps.size());
}

Status migrate(Database &db, int to) {
    bool empty = false;
    if (Status s = check_owner(db, empty); !s)
        return s;
    if (!empty) { // a quick look first: most runs find the schema current
        Expected<int> v = version_of(db);
        if (!v)
            return v.error();
        if (*v > schema_version())
            return Error::message(db.label() + ": schema version " + std::to_string(*v) +
                                  " is newer than this program's (" +
                                  std::to_string(schema_version()) + "): update sextant-history");
        if (*v >= to)
            return {};
    }
    if (Status s = db.begin_write(); !s)
        return s;
    auto fail = [&](const Error &e) {
        db.rollback();
        return e;
    };
    // Another process may have done it while we waited for the lock.
    if (Status s = check_owner(db, empty); !s)
        return fail(s.error());
    int from = 0;
    if (!empty) {
        Expected<int> v = version_of(db);
        if (!v)
            return fail(v.error());
        from = *v;
    }
    for (int step = from; step < to; ++step) {
        for (const char *sql : kSteps[static_cast<size_t>(step)])
            if (Status s = db.execute(sql); !s)
                return fail(s.error());
        if (Status s = db.execute("UPDATE schema_version SET version = ?", {int64_t{step + 1}}); !s)
            return fail(s.error());
    }
    return db.commit();
}

Expected<std::vector<std::string>> Database::table_names() {
    Rows rows;
    if (Status s = execute(table_query(), {}, &rows); !s)
        return s.error();
    std::vector<std::string> names;
    for (Row &r : rows)
        names.push_back(std::move(r[0]));
    return names;
}

int64_t to_int(const std::string &text) {
    int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

Expected<std::unique_ptr<Database>> open_database(const std::string &target, bool create) {
    Expected<std::unique_ptr<Database>> db = Error::message("");
    if (target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0)
        db = open_postgres(target);
    else
        db = open_sqlite(target.rfind("sqlite:", 0) == 0 ? target.substr(7) : target, create);
    if (!db)
        return db;
    if (Status s = migrate(**db, schema_version()); !s)
        return s.error();
    return db;
}

} // namespace history
