// The PostgreSQL engine over libpq.  Values travel as text parameters of
// PQexecParams; `?` placeholders become $1, $2, ...  Writers take one
// transaction-scoped advisory lock, so that recorders on several machines
// follow each other as they do on SQLite.
#include <libpq-fe.h>

#include <string>

#include "history/database.h"

namespace sextant::history {
namespace {

// Any fixed number will do: it names the lock every recorder takes.
constexpr int64_t kWriterLock = 0x5e47a47;

// libpq's messages can run over several lines; only the first is kept, and a null pointer gives an
// empty string.
std::string first_line(const char *text) {
    std::string s = text ? text : "";
    const size_t nl = s.find('\n');
    if (nl != std::string::npos)
        s.resize(nl);
    return s;
}

// `?` outside quoted text becomes $n.
std::string numbered(std::string_view sql) {
    // Counts placeholders in order and tracks single or double quotes, so a `?' inside quoted text
    // is copied unchanged; e.g. "UPDATE schema_version SET version = ?" becomes "... = $1".
    std::string out;
    int n = 0;
    char quote = 0;
    for (char c : sql) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '?') {
            out += "$" + std::to_string(++n);
            continue;
        }
        out += c;
    }
    return out;
}

// One connection, owned here and closed by the destructor; transactions are plain SQL statements
// sent through execute.
class Postgres final : public Database {
  public:
    Postgres(PGconn *conn, std::string label) : conn_(conn), label_(std::move(label)) {}
    ~Postgres() override { PQfinish(conn_); }

    // Every parameter travels as text (an integer in decimal), with no types, lengths or formats
    // given, so the server infers each type; the result is requested as text too.
    Status execute(std::string_view sql, const std::vector<Value> &params, Rows *out) override {
        std::vector<std::string> texts;
        texts.reserve(params.size());
        for (const Value &v : params)
            texts.push_back(std::holds_alternative<int64_t>(v)
                                ? std::to_string(std::get<int64_t>(v))
                                : std::get<std::string>(v));
        std::vector<const char *> values;
        for (const std::string &t : texts)
            values.push_back(t.c_str());
        // Clears the result on every return, including the error path.
        struct Clear {
            PGresult *r;
            ~Clear() { PQclear(r); }
        } res{PQexecParams(conn_, numbered(sql).c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0)};
        const ExecStatusType status = PQresultStatus(res.r);
        // The error comes from the connection, reduced to its first line and prefixed with the
        // database's label.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            return Error::message(label_ + ": " + first_line(PQerrorMessage(conn_)));
        if (out) {
            const int rows = PQntuples(res.r), cols = PQnfields(res.r);
            for (int r = 0; r < rows; ++r) {
                Row row;
                row.reserve(static_cast<size_t>(cols));
                for (int c = 0; c < cols; ++c)
                    row.emplace_back(PQgetvalue(res.r, r, c),
                                     static_cast<size_t>(PQgetlength(res.r, r, c)));
                out->push_back(std::move(row));
            }
        }
        return {};
    }

    // The advisory lock is held until COMMIT or ROLLBACK, so a second writer waits in the SELECT
    // until the first finishes; if the lock cannot be taken, the open transaction is ended.
    Status begin_write() override {
        if (Status s = execute("BEGIN", {}, nullptr); !s)
            return s;
        if (Status s = execute("SELECT pg_advisory_xact_lock(?)", {kWriterLock}, nullptr); !s) {
            rollback();
            return s;
        }
        return {};
    }
    Status begin_read() override {
        // One snapshot for the whole report: builds recorded meanwhile are not seen halfway.
        return execute("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}, nullptr);
    }
    Status commit() override { return execute("COMMIT", {}, nullptr); }
    // Sends ROLLBACK only while a transaction is open or failed; its own failure is ignored.
    void rollback() override {
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE)
            (void)execute("ROLLBACK", {}, nullptr);
    }

    const std::string &label() const override { return label_; }

  private:
    // Lists only the current schema, so tables elsewhere on the server do not make the database
    // look like someone else's in check_owner.
    const char *table_query() const override {
        return "SELECT table_name FROM information_schema.tables "
               "WHERE table_schema = current_schema()";
    }

    PGconn *conn_;
    std::string label_;
};

// Installed as the notice processor, so server notices are dropped instead of printed.
void quiet(void *, const char *) {} // notices ("table exists, skipping") are no news

} // namespace

// Parses the string first so that a malformed one gets libpq's parse error, with any password
// masked, rather than a connection failure.
Expected<std::unique_ptr<Database>> open_postgres(const std::string &conninfo) {
    char *parse_error = nullptr;
    PQconninfoOption *parsed = PQconninfoParse(conninfo.c_str(), &parse_error);
    if (!parsed) {
        std::string message = redact(
            "invalid PostgreSQL connection string: " +
                (parse_error ? first_line(parse_error) : std::string("out of memory")),
            conninfo);
        PQfreemem(parse_error);
        return Error::message(message);
    }
    PQconninfoFree(parsed);
    // The connection string's own settings win over these defaults: it is
    // expanded in place of dbname, which comes last.
    const char *keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
    const char *values[] = {"10", "sextant-history", conninfo.c_str(), nullptr};
    // The final 1 lets libpq expand dbname as a full connection string, whose settings then
    // override the two defaults before it.
    PGconn *conn = PQconnectdbParams(keys, values, 1);
    if (!conn)
        return Error::message("PostgreSQL: out of memory");
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string message = redact(
            "cannot connect to PostgreSQL: " + first_line(PQerrorMessage(conn)), conninfo);
        PQfinish(conn);
        return Error::message(message);
    }
    PQsetNoticeProcessor(conn, quiet, nullptr);
    // The label is built from the connected database's name, not the connection string, so
    // messages that carry it hold no password.
    std::string label = std::string("PostgreSQL database ") + PQdb(conn);
    return std::unique_ptr<Database>(std::make_unique<Postgres>(conn, std::move(label)));
}

} // namespace sextant::history
