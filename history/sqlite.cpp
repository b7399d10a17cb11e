// The SQLite engine: one file, WAL so that readers never wait for a
// recorder, a busy timeout so that recorders wait for each other, and
// BEGIN IMMEDIATE so that a transaction holds the write lock from its start
// (a reader that later wants to write could otherwise deadlock).
#include <sqlite3.h>
#include <sys/stat.h>

#include "history/database.h"

namespace sextant::history {
namespace {

constexpr int kBusyTimeoutMs = 120000;
constexpr int kRetryMs = 20;

class Sqlite final : public Database {
  public:
    Sqlite(sqlite3 *db, std::string path) : db_(db), label_(std::move(path)) {}
    ~Sqlite() override { sqlite3_close_v2(db_); }

    Status execute(std::string_view sql, const std::vector<Value> &params, Rows *out) override {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr) !=
            SQLITE_OK)
            return failure();
        struct Finalise {
            sqlite3_stmt *st;
            ~Finalise() { sqlite3_finalize(st); }
        } finalise{st};
        for (size_t i = 0; i < params.size(); ++i) {
            const int index = static_cast<int>(i + 1);
            const int rc =
                std::holds_alternative<int64_t>(params[i])
                    ? sqlite3_bind_int64(st, index, std::get<int64_t>(params[i]))
                    : sqlite3_bind_text(st, index, std::get<std::string>(params[i]).data(),
                                        static_cast<int>(std::get<std::string>(params[i]).size()),
                                        SQLITE_STATIC);
            if (rc != SQLITE_OK)
                return failure();
        }
        for (;;) {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE)
                return {};
            if (rc != SQLITE_ROW)
                return failure();
            if (!out)
                continue;
            Row row(static_cast<size_t>(sqlite3_column_count(st)));
            for (size_t c = 0; c < row.size(); ++c) {
                const auto *text = sqlite3_column_text(st, static_cast<int>(c));
                if (text)
                    row[c].assign(
                        reinterpret_cast<const char *>(text),
                        static_cast<size_t>(sqlite3_column_bytes(st, static_cast<int>(c))));
            }
            out->push_back(std::move(row));
        }
    }

    Status begin_write() override { return execute("BEGIN IMMEDIATE", {}, nullptr); }
    Status begin_read() override { return execute("BEGIN", {}, nullptr); }
    Status commit() override { return execute("COMMIT", {}, nullptr); }
    void rollback() override {
        if (!sqlite3_get_autocommit(db_))
            (void)execute("ROLLBACK", {}, nullptr);
    }

    const std::string &label() const override { return label_; }

  private:
    const char *table_query() const override {
        return "SELECT name FROM sqlite_master WHERE type = 'table'";
    }

    Error failure() const { return Error::message(label_ + ": " + sqlite3_errmsg(db_)); }

    sqlite3 *db_;
    std::string label_;
};

} // namespace

Expected<std::unique_ptr<Database>> open_sqlite(const std::string &path, bool create) {
    struct stat st;
    if (!create && stat(path.c_str(), &st) != 0)
        return Error::message(path + ": no such database (record a build first)");
    sqlite3 *db = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        std::string message =
            path + ": cannot open: " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close_v2(db);
        return Error::message(message);
    }
    auto conn = std::make_unique<Sqlite>(db, path);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The first statement reads the file: a file that is no database fails here.
    // Switching a new file to WAL needs its exclusive lock; when several
    // recorders open a new database at once, two of them holding the shared
    // lock would deadlock, so SQLite fails one at once instead of waiting:
    // that one tries again, for as long as the busy timeout.
    for (const char *pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON"}) {
        for (int waited_ms = 0;; waited_ms += kRetryMs) {
            Rows ignored;
            Status s = conn->execute(pragma, {}, &ignored);
            if (s)
                break;
            const int code = sqlite3_errcode(db) & 0xff;
            if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || waited_ms >= kBusyTimeoutMs)
                return s.error();
            sqlite3_sleep(kRetryMs);
        }
    }
    return std::unique_ptr<Database>(std::move(conn));
}

} // namespace sextant::history
