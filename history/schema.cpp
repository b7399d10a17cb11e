// The schema: one list of steps, each taking the database from one version
// to the next, in SQL that both engines read alike.  A new database runs
// every step; an older one the steps it lacks, all in one transaction.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "history/database.h"
#include "history/schema.h"

namespace sextant::history {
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
    // 4: each stack root's worst case in words (known 0: a lower bound).
    {"CREATE TABLE stack_roots (build BIGINT NOT NULL REFERENCES builds (seq), "
     "root TEXT NOT NULL, words BIGINT NOT NULL, known INTEGER NOT NULL, "
     "PRIMARY KEY (build, root))"},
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

namespace {

bool starts_with_nocase(const std::string &s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// "scheme://" at the start: the length of the scheme, else 0.
size_t uri_scheme(const std::string &s) {
    size_t n = 0;
    while (n < s.size() && (std::isalnum(static_cast<unsigned char>(s[n])) || s[n] == '+' ||
                            s[n] == '-' || s[n] == '.'))
        ++n;
    return n > 0 && std::isalpha(static_cast<unsigned char>(s[0])) && s.compare(n, 3, "://") == 0
               ? n
               : 0;
}

// "keyword = value ...", as libpq reads a connection string that is no URI.
bool key_value_string(const std::string &s) {
    size_t i = s.find_first_not_of(" \t");
    const size_t start = i;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
        ++i;
    if (i == start || start == std::string::npos)
        return false;
    i = s.find_first_not_of(" \t", i);
    return i != std::string::npos && s[i] == '=';
}

} // namespace

Expected<Target> parse_target(const std::string &target) {
    for (const char *scheme : {"postgresql://", "postgres://"})
        if (starts_with_nocase(target, scheme)) {
            // libpq knows the schemes in lower case only.
            const size_t n = std::string_view(scheme).size();
            std::string lower(scheme);
            return Target{Target::postgres, lower + target.substr(n)};
        }
    if (key_value_string(target))
        return Target{Target::postgres, target};
    if (const size_t n = uri_scheme(target))
        return Error::message("database `" + redact(target, target) + "': unknown scheme `" +
                              target.substr(0, n) +
                              "://' (a SQLite file, sqlite:PATH, or postgresql://...)");
    const bool prefixed = starts_with_nocase(target, "sqlite:");
    const std::string path = prefixed ? target.substr(7) : target;
    if (path.empty())
        return Error::message(std::string("an empty SQLite database name") +
                              (prefixed ? " (sqlite: names no file)" : ""));
    // In-memory databases keep nothing once the program ends; SQLite's URI
    // names are left out, so that none can name one.
    if (path == ":memory:" || starts_with_nocase(path, "file:"))
        return Error::message("`" + path +
                              "': in-memory databases and SQLite file: URIs are not taken "
                              "(a database must outlive the program): give a path");
    return Target{Target::sqlite, path};
}

std::string redact(const std::string &text, const std::string &conninfo) {
    std::vector<std::string> secrets;
    if (uri_scheme(conninfo)) {
        const size_t from = conninfo.find("://") + 3;
        const size_t at = conninfo.find('@', from);
        const size_t end_authority = conninfo.find_first_of("/?", from);
        if (at != std::string::npos && at < end_authority) {
            const size_t colon = conninfo.find(':', from);
            if (colon != std::string::npos && colon < at)
                secrets.push_back(conninfo.substr(colon + 1, at - colon - 1));
        }
    }
    // password=... as a URI parameter or a key=value pair, quoted or not.
    for (size_t p = conninfo.find("password"); p != std::string::npos;
         p = conninfo.find("password", p + 1)) {
        size_t v = conninfo.find_first_not_of(" \t", p + 8);
        if (v == std::string::npos || conninfo[v] != '=')
            continue;
        v = conninfo.find_first_not_of(" \t", v + 1);
        if (v == std::string::npos)
            continue;
        size_t end;
        if (conninfo[v] == '\'') {
            end = conninfo.find('\'', v + 1);
            ++v;
        } else {
            end = conninfo.find_first_of(" \t&", v);
        }
        secrets.push_back(conninfo.substr(v, end == std::string::npos ? end : end - v));
    }
    // And as libpq reads them, percent-decoded.
    for (size_t i = 0, n = secrets.size(); i < n; ++i) {
        std::string decoded;
        const std::string &e = secrets[i];
        for (size_t k = 0; k < e.size(); ++k) {
            if (e[k] == '%' && k + 2 < e.size() &&
                std::isxdigit(static_cast<unsigned char>(e[k + 1])) &&
                std::isxdigit(static_cast<unsigned char>(e[k + 2]))) {
                decoded += static_cast<char>(std::stoi(e.substr(k + 1, 2), nullptr, 16));
                k += 2;
            } else {
                decoded += e[k];
            }
        }
        if (decoded != e)
            secrets.push_back(decoded);
    }
    std::string out = text;
    for (const std::string &secret : secrets) {
        if (secret.empty())
            continue;
        for (size_t p = out.find(secret); p != std::string::npos;
             p = out.find(secret, p + 3))
            out.replace(p, secret.size(), "***");
    }
    return out;
}

Expected<std::unique_ptr<Database>> open_database(const std::string &target, bool create) {
    Expected<Target> t = parse_target(target);
    if (!t)
        return t.error();
    Expected<std::unique_ptr<Database>> db = Error::message("");
    if (t->kind == Target::postgres)
        db = open_postgres(t->location);
    else
        db = open_sqlite(t->location, create);
    if (!db)
        return db;
    if (Status s = migrate(**db, schema_version()); !s)
        return s.error();
    return db;
}

} // namespace sextant::history
