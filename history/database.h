// The two engines behind one small interface: statements with `?`
// placeholders and bound values, whole results as text, and a write
// transaction that serialises recorders.  The schema and every query above
// this interface are the same on both engines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"

namespace sextant::history {

// A bound value.  Nothing from a file or the command line is ever spliced
// into the text of a statement.
using Value = std::variant<int64_t, std::string>;
using Row = std::vector<std::string>; // every column as text
using Rows = std::vector<Row>;

class Database {
  public:
    virtual ~Database() = default;

    // Runs one statement; `out` (if given) receives its rows.
    virtual Status execute(std::string_view sql, const std::vector<Value> &params = {},
                           Rows *out = nullptr) = 0;
    // Starts the one transaction of a change, after any other writer's.
    virtual Status begin_write() = 0;
    // Starts a transaction that reads one state of the database throughout,
    // whatever recorders commit meanwhile.
    virtual Status begin_read() = 0;
    virtual Status commit() = 0;
    virtual void rollback() = 0;
    // The tables of the database (of the current schema, on a server).
    Expected<std::vector<std::string>> table_names();
    // How messages name the database (a server's password never shows).
    virtual const std::string &label() const = 0;

  protected:
    // A statement whose one column lists the tables.
    virtual const char *table_query() const = 0;
};

// What a database target names: a PostgreSQL connection string (a
// "postgresql://" or "postgres://" URI in any case, or a libpq key=value
// string such as "dbname=history user=ci"), or a SQLite file ("sqlite:PATH"
// or a plain path).  Refused: an empty or in-memory SQLite target (it would
// keep nothing), SQLite "file:" URIs and other URI schemes.
struct Target {
    enum Kind { sqlite, postgres } kind = sqlite;
    std::string location; // the file, or the connection string for libpq
};
Expected<Target> parse_target(const std::string &target);

// `text` with the password that `conninfo` carries (in the URI's user
// information, a `password` parameter or a key=value pair) masked, so that
// no message shows it, libpq's own included.
std::string redact(const std::string &text, const std::string &conninfo);

// `target` as parse_target reads it.  A missing SQLite file is created only
// when `create` is set.  Opening also brings the schema up to date.
Expected<std::unique_ptr<Database>> open_database(const std::string &target, bool create);

// The engines, without the schema step (for open_database and tests).
Expected<std::unique_ptr<Database>> open_sqlite(const std::string &path, bool create);
Expected<std::unique_ptr<Database>> open_postgres(const std::string &conninfo);

// Whole numbers as the engines return them.
int64_t to_int(const std::string &text);

} // namespace sextant::history
