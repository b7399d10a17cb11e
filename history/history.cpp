// Recording a build and reading builds and trends back.  Every value goes to
// the database as a bound parameter; the only text put together here is the
// shape of a statement (how many rows one INSERT carries, whether a branch
// or a limit applies).
#include "history/history.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <unordered_map>

#include "diff/figures_json.h"
#include "diff/render.h"
#include "json/elements.h"
#include "json/writer.h"

namespace sextant::history {
namespace {

// Rows per INSERT: few statements, and well under either engine's limit of
// parameters per statement.
constexpr size_t kRowsPerInsert = 400;

// Converts modulo 2^64, so a figure above INT64_MAX is stored as a negative integer; load_build's
// static_cast<uint64_t> brings back the same value.
int64_t as_value(uint64_t v) {
    return static_cast<int64_t>(v);
}

// INSERT INTO table (columns) VALUES (?, ...), ... in batches.
Status insert_rows(Database &db, const char *table, const std::vector<const char *> &columns,
                   const std::vector<Value> &values) {
    // `values` is row-major: each row is `width` consecutive values in column order, so its size
    // must be a whole multiple of a non-empty column list. An empty `values` runs no statement and
    // succeeds.
    const size_t width = columns.size();
    std::string head = std::string("INSERT INTO ") + table + " (";
    std::string one = "(";
    for (size_t c = 0; c < width; ++c) {
        head += (c ? ", " : "") + std::string(columns[c]);
        one += c ? ", ?" : "?";
    }
    head += ") VALUES ";
    one += ")";
    // Integer division gives the row count. For example, 900 values over 3 columns make 300 rows,
    // which fit in a single batch.
    const size_t rows = values.size() / width;
    std::string full; // the statement for a whole batch, built once
    // With 900 rows the batches are 400, 400 and 100. The first full batch builds its statement
    // text and keeps it in `full`. The second reuses that text. The last builds its own 100-row
    // text.
    for (size_t first = 0; first < rows; first += kRowsPerInsert) {
        const size_t n = std::min(kRowsPerInsert, rows - first);
        std::string sql;
        if (n == kRowsPerInsert && !full.empty()) {
            sql = full;
        } else {
            sql = head;
            for (size_t r = 0; r < n; ++r)
                sql += (r ? ", " : "") + one;
            if (n == kRowsPerInsert)
                full = sql;
        }
        // Copies the slice [first*width, (first+n)*width), which holds exactly the values for this
        // batch's n placeholder rows.
        std::vector<Value> batch(values.begin() + static_cast<ptrdiff_t>(first * width),
                                 values.begin() + static_cast<ptrdiff_t>((first + n) * width));
        // Stops at the first failing batch. Batches already run stay written, so any undo is left
        // to the caller's transaction; record rolls back on this error.
        if (Status s = db.execute(sql, batch); !s)
            return s;
    }
    return {};
}

// The builds (of a branch), newest first, `last` of them (0: all): the
// statement's text and its parameters.
std::string newest_builds(const std::optional<std::string> &branch, size_t last,
                          const char *columns, std::vector<Value> &params) {
    // Parameters are appended in the order their placeholders appear: the branch first, then the
    // limit. The statement's `?` positions therefore line up with `params`.
    std::string sql = std::string("SELECT ") + columns + " FROM builds";
    if (branch) {
        sql += " WHERE branch = ?";
        params.emplace_back(*branch);
    }
    // Newest first, so LIMIT keeps the latest builds. The recording number breaks ties between
    // equal times. trend reverses the result to oldest first.
    sql += " ORDER BY recorded_at DESC, seq DESC";
    if (last) {
        sql += " LIMIT ?";
        params.emplace_back(static_cast<int64_t>(last));
    }
    return sql;
}

// Reads columns by position, so the row must come from a SELECT of kBuildColumns in that order.
// Versions are left empty for read_versions to fill, and any nonzero with_symbols counts as true.
Build build_of(const Row &r) {
    // seq, build_id, branch, recorded_at, image, variant, with_symbols
    return {to_int(r[0]), r[1], r[2], r[3], r[4], r[5], {}, to_int(r[6]) != 0};
}

// Column order is the one build_of indexes into. Change both together.
constexpr const char *kBuildColumns =
    "seq, build_id, branch, recorded_at, image, variant, with_symbols";

// `where` and `params` must agree: the clause's placeholders are bound from `params`. Rows come
// back sorted by build and then position, so each build's versions are appended in their recorded
// order.
Status read_versions(Database &db, std::vector<Build> &builds, const std::string &where,
                     const std::vector<Value> &params) {
    Rows rows;
    if (Status s =
            db.execute("SELECT build, text FROM versions" + where + " ORDER BY build, position",
                       params, &rows);
        !s)
        return s;
    // Holds pointers into `builds`, which stay valid because the vector is not resized while the
    // map is in use.
    std::unordered_map<int64_t, Build *> by_seq;
    for (Build &b : builds)
        by_seq[b.seq] = &b;
    // Version rows for builds not in `builds` are skipped.
    for (const Row &r : rows)
        if (auto it = by_seq.find(to_int(r[0])); it != by_seq.end())
            it->second->versions.push_back(r[1]);
    return {};
}

// With flags 0, `*` and `?` also match `/`, so a glob such as `*.c` matches files in any
// directory. An empty glob list matches nothing.
bool matches_any(const std::vector<std::string> &globs, const std::string &name) {
    for (const std::string &g : globs)
        if (fnmatch(g.c_str(), name.c_str(), 0) == 0)
            return true;
    return false;
}

std::string file_label(const std::string &f) {
    return f.empty() ? "<unknown>" : f;
}

// The builds with the largest changes, largest first; ties in build order.
struct Step {
    size_t build;
    int64_t change;
};
std::vector<Step> largest(std::vector<Step> steps, size_t n) {
    // Zero steps are dropped, so a flat series yields no largest changes at all.
    std::erase_if(steps, [](const Step &s) { return s.change == 0; });
    auto magnitude = [](int64_t v) {
        // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN, which signed
        // negation cannot represent.
        return v < 0 ? -static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    };
    // A stable sort by descending magnitude keeps equal magnitudes in build order. For example, +5
    // at build 2, -8 at 3, 0 at 4 and +5 at 5, with n = 3, give -8 (3), +5 (2), +5 (5).
    std::stable_sort(steps.begin(), steps.end(), [&](const Step &a, const Step &b) {
        return magnitude(a.change) > magnitude(b.change);
    });
    if (steps.size() > n)
        steps.resize(n);
    return steps;
}
// How many of the largest steps each series reports.
constexpr size_t kLargest = 3;

template <typename Point, typename Fn>
std::vector<Step> steps_of(const std::vector<Point> &pts, Fn f) {
    // One step per consecutive pair of the series' own points, credited to the later point's
    // build. Builds without the region or file have no point, so a step can span that gap. Fewer
    // than two points give no steps.
    std::vector<Step> steps;
    for (size_t i = 1; i < pts.size(); ++i)
        steps.push_back(
            {pts[i].build, static_cast<int64_t>(f(pts[i])) - static_cast<int64_t>(f(pts[i - 1]))});
    return steps;
}

std::string largest_text(const Trend &t, const std::vector<Step> &steps) {
    // Produces one line, for example "Largest changes: b7 <change>, b3 <change>", with each change
    // formatted by diff::signed_text. When there are no steps it produces "Largest changes: none".
    std::string out = "Largest changes:";
    if (steps.empty())
        return out + " none\n";
    for (size_t i = 0; i < steps.size(); ++i)
        out += (i ? ", " : " ") + t.builds[steps[i].build].id + " " +
               diff::signed_text(steps[i].change);
    return out + "\n";
}

json::Array largest_json(const Trend &t, const std::vector<Step> &steps) {
    // Unlike the text form, no steps gives an empty array rather than a word.
    json::Array a;
    for (const Step &s : steps) {
        json::Object o;
        o.emplace("build", json::String(t.builds[s.build].id));
        o.emplace("change", json::Number(s.change));
        a.insert(std::move(o));
    }
    return a;
}

std::string write_json(const json::Object &doc) {
    // Terminates the document with a newline, like the text renderings.
    std::ostringstream s;
    json::Writer::write(doc, s);
    s << "\n";
    return s.str();
}

} // namespace

std::string now_time() {
    // The current UTC time, formatted the same way normalise_time formats its result, so recorded
    // times compare correctly as text. Four-digit years fit the buffer with room to spare.
    const time_t t = time(nullptr);
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Worked example: "2026-03-01T12:00:00+02:00" parses with an offset of 7200, timegm reads the
// fields as UTC, and subtracting the offset gives "2026-03-01T10:00:00Z". A bare date such as
// "2026-03-01" becomes "2026-03-01T00:00:00Z".
Expected<std::string> normalise_time(const std::string &text) {
    auto bad = [&] {
        return Error::message("--time takes an ISO 8601 date and time "
                              "(2026-03-01T12:00:00Z), not `" +
                              text + "'");
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, consumed = 0;
    const char *p = text.c_str();
    // %n records how many characters were read. Requiring 10 rejects shortened or padded forms
    // such as "2026-3-1", whose fields parse but sit in the wrong places.
    if (sscanf(p, "%4d-%2d-%2d%n", &y, &mo, &d, &consumed) != 3 || consumed != 10)
        return bad();
    p += consumed;
    int64_t offset = 0;
    // The date may be followed by T, t or a space and then a time. Any other character is left for
    // the final check, which rejects leftover text.
    if (*p == 'T' || *p == 't' || *p == ' ') {
        ++p;
        if (sscanf(p, "%2d:%2d%n", &h, &mi, &consumed) != 2 || consumed != 5)
            return bad();
        p += consumed;
        // Seconds are optional, so "12:00Z" is accepted with a seconds value of 0.
        if (*p == ':') {
            if (sscanf(p + 1, "%2d%n", &s, &consumed) != 1 || consumed != 2)
                return bad();
            // Skips the colon and the two digits of the seconds.
            p += 3;
            if (*p == '.' || *p == ',') // fractions of a second are dropped
                for (++p; *p >= '0' && *p <= '9'; ++p) {
                }
        }
        // With no designator the offset stays 0, so the time counts as UTC. Offsets are only read
        // after a time; a date alone cannot carry one.
        if (*p == 'Z' || *p == 'z') {
            ++p;
        } else if (*p == '+' || *p == '-') {
            const int sign = *p == '-' ? -1 : 1;
            int oh = 0, om = 0;
            if (sscanf(p + 1, "%2d:%2d%n", &oh, &om, &consumed) == 2 && consumed == 5)
                p += 6;
            else if (sscanf(p + 1, "%2d%2d%n", &oh, &om, &consumed) == 2 && consumed == 4)
                p += 5;
            else
                return bad();
            if (oh > 23 || om > 59)
                return bad();
            // For example, -05:30 gives -19800; since utc = local - offset, the stored time is
            // 5h30 later than the wall-clock reading.
            offset = sign * (oh * 3600 + om * 60);
        }
    }
    // Only the whole string is accepted, with no trailing text. A seconds value of 60 passes here;
    // timegm then normalises it into the next minute.
    if (*p != '\0' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return bad();
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm normalises out-of-range fields in `tm` in place. An impossible day therefore moves
    // into the next month and shows up as a changed tm_mday. For example, 2026-02-31 becomes 3
    // March.
    const time_t local = timegm(&tm);
    if (tm.tm_mday != d) // 31 February rolled over
        return bad();
    const time_t utc = local - offset;
    struct tm out;
    gmtime_r(&utc, &out);
    // Build order sorts this text: it must be fixed-width, four-digit years.
    const long year = out.tm_year + 1900L;
    // Checked after the offset is applied, because conversion can cross a year boundary. For
    // example, "9999-12-31T23:00:00-02:00" falls in year 10000 UTC and is refused.
    if (year < 1 || year > 9999)
        return Error::message("--time: `" + text + "' is outside the years 0001 to 9999 (UTC)");
    char buf[48];
    // Zero-padded fields keep every result the same width, which is what lets text order equal
    // time order.
    snprintf(buf, sizeof buf, "%04ld-%02d-%02dT%02d:%02d:%02dZ", year, out.tm_mon + 1,
             out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec);
    return std::string(buf);
}

std::string unmeasured_regions(const diff::Image &img) {
    // One line per unmeasured region, naming the image, whether the region holds code or data, the
    // region name and its error. Lines are joined by newlines with none at the end, so the result
    // is empty exactly when every region was measured.
    std::string out;
    for (const diff::Region &r : img.regions)
        if (!r.measured())
            out += (out.empty() ? "" : "\n") + img.name + ": " + (r.code ? "code" : "data") +
                   " region `" + r.name + "' has no figures: " + r.error;
    return out;
}

Status record(Database &db, const diff::Image &img, const RecordOptions &opt) {
    // The check runs before anything touches the database, so a refused build leaves the store
    // unchanged.
    if (!opt.allow_unmeasured)
        if (std::string why = unmeasured_regions(img); !why.empty())
            return Error::message(why + "\n(nothing recorded; --unmeasured records the "
                                        "build with those regions marked unmeasured)");
    // Everything is laid out before the transaction, which then only writes.
    std::vector<Value> versions, regions, files, symbols, stack;
    // Each row starts with a 0 in the build column as a placeholder; the loop over `tables`
    // overwrites it once the build's seq is known. Value order must match that table's column list
    // below.
    for (const StackDepth &d : opt.stack)
        stack.insert(stack.end(), {int64_t{0}, d.root, as_value(d.words), int64_t{d.known}});
    // The index is stored as `position`, which read_versions sorts on to restore the original
    // order.
    for (size_t i = 0; i < img.versions.size(); ++i)
        versions.insert(versions.end(), {int64_t{0}, static_cast<int64_t>(i), img.versions[i]});
    // The error text is stored too. trend treats a non-empty error as an unmeasured region and
    // gives it no point.
    for (const diff::Region &r : img.regions)
        regions.insert(regions.end(), {int64_t{0}, r.name, int64_t{r.code}, int64_t{r.words},
                                       as_value(r.size), as_value(r.used), as_value(r.free),
                                       as_value(r.free_blocks), as_value(r.largest_free),
                                       r.error});
    // The map sums amounts per (file, region) pair and orders the rows by file, then region. For
    // example, (a.c, text, 100) and (a.c, text, 20) become one row of 120.
    std::map<std::pair<std::string, std::string>, uint64_t> per_file; // parts of one file add up
    for (const diff::FileUse &f : img.files)
        per_file[{f.file, f.region}] += f.amount;
    for (const auto &[key, amount] : per_file)
        files.insert(files.end(), {int64_t{0}, key.first, key.second, as_value(amount)});
    // Symbols are stored only on request. The same flag is written to builds.with_symbols, which
    // is how load_build knows whether to read them back.
    if (opt.symbols)
        for (const diff::Symbol &s : img.symbols)
            symbols.insert(symbols.end(),
                           {int64_t{0}, s.name, img.region_of(s), img.file_of(s), int64_t{s.local},
                            as_value(s.address), as_value(s.size)});

    // The existence check, the seq choice and all inserts happen under one write transaction, so
    // they see a consistent store and end in one commit or one rollback.
    if (Status s = db.begin_write(); !s)
        return s;
    // Every error path after begin_write goes through here, so the transaction is never left open.
    // The rollback's own outcome is ignored and the original error is returned.
    auto fail = [&](Error e) {
        db.rollback();
        return e;
    };
    Rows rows;
    if (Status s = db.execute("SELECT seq, branch, recorded_at FROM builds WHERE build_id = ?",
                              {opt.build}, &rows);
        !s)
        return fail(s.error());
    // A build id already present is an error unless replace is set. The message names the existing
    // branch, when it has one, and its time.
    if (!rows.empty()) {
        if (!opt.replace)
            return fail(Error::message("build `" + opt.build + "' is already recorded (" +
                                       (rows[0][1].empty() ? "" : "branch " + rows[0][1] + ", ") +
                                       rows[0][2] + "): --replace records it again"));
        // Rows that refer to the old seq are removed table by table before the builds row itself.
        // The rewritten build then takes a fresh number from the query below.
        const Value old = to_int(rows[0][0]);
        for (const char *sql :
             {"DELETE FROM stack_roots WHERE build = ?", "DELETE FROM symbols WHERE build = ?",
              "DELETE FROM files WHERE build = ?",
              "DELETE FROM regions WHERE build = ?", "DELETE FROM versions WHERE build = ?",
              "DELETE FROM builds WHERE seq = ?"})
            if (Status s = db.execute(sql, {old}); !s)
                return fail(s.error());
    }
    rows.clear();
    // Writers hold the write lock, so the next number is theirs alone.
    if (Status s = db.execute("SELECT COALESCE(MAX(seq), 0) + 1 FROM builds", {}, &rows); !s)
        return fail(s.error());
    const int64_t seq = to_int(rows.at(0).at(0));
    if (Status s = db.execute(
            "INSERT INTO builds (seq, build_id, branch, recorded_at, image, "
            "variant, with_symbols) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {seq, opt.build, opt.branch, opt.time, img.name, img.variant, int64_t{opt.symbols}});
        !s)
        return fail(s.error());
    // `values` is a reference, so the seq written below lands in the vectors laid out earlier.
    // Each column list gives the row width used to step through its vector and must match that
    // layout in count and order.
    struct Table {
        const char *name;
        std::vector<const char *> columns;
        std::vector<Value> &values;
    } tables[] = {
        {"versions", {"build", "position", "text"}, versions},
        {"regions",
         {"build", "name", "code", "words", "size", "used", "free", "free_blocks", "largest_free",
          "error"},
         regions},
        {"files", {"build", "file", "region", "amount"}, files},
        {"symbols", {"build", "name", "region", "file", "local", "address", "size"}, symbols},
        {"stack_roots", {"build", "root", "words", "known"}, stack},
    };
    for (Table &t : tables) {
        // Steps one row at a time, writing seq into the first slot of each row, the build column.
        for (size_t i = 0; i < t.values.size(); i += t.columns.size())
            t.values[i] = seq;
        if (Status s = insert_rows(db, t.name, t.columns, t.values); !s)
            return fail(s.error());
    }
    // A failed commit is also rolled back through `fail`.
    if (Status s = db.commit(); !s)
        return fail(s.error());
    return {};
}

// Oldest first: ascending time, then recording order. This is the reverse of the order
// newest_builds produces.
Expected<std::vector<Build>> list_builds(Database &db, const std::optional<std::string> &branch) {
    std::vector<Value> params;
    std::string sql = std::string("SELECT ") + kBuildColumns + " FROM builds";
    if (branch) {
        sql += " WHERE branch = ?";
        params.emplace_back(*branch);
    }
    sql += " ORDER BY recorded_at, seq";
    Rows rows;
    if (Status s = db.execute(sql, params, &rows); !s)
        return s.error();
    std::vector<Build> builds;
    for (const Row &r : rows)
        builds.push_back(build_of(r));
    // The versions query carries the same single branch placeholder as the builds query, or none,
    // so `params` can be reused unchanged.
    std::string where;
    if (branch)
        where = " WHERE build IN (SELECT seq FROM builds WHERE branch = ?)";
    if (Status s = read_versions(db, builds, where, params); !s)
        return s.error();
    return builds;
}

// Fills the Image in three steps: region, file and version figures, then symbols only when the
// build was recorded with them. The `symbols` flag is set either way before returning an image.
Expected<diff::Image> load_build(Database &db, const std::string &id, bool &symbols) {
    Rows rows;
    if (Status s =
            db.execute(std::string("SELECT ") + kBuildColumns + " FROM builds WHERE build_id = ?",
                       {id}, &rows);
        !s)
        return s.error();
    // A missing id is reported with the database's label so the user can tell which store was
    // searched.
    if (rows.empty())
        return Error::message("no build `" + id + "' is recorded in " + db.label());
    std::vector<Build> one{build_of(rows[0])};
    const Value seq = one[0].seq;
    if (Status s = read_versions(db, one, " WHERE build = ?", {seq}); !s)
        return s.error();
    diff::Image img;
    img.name = one[0].image;
    img.variant = one[0].variant;
    img.versions = std::move(one[0].versions);
    rows.clear();
    if (Status s =
            db.execute("SELECT name, code, words, size, used, free, free_blocks, largest_free, "
                       "error FROM regions WHERE build = ? ORDER BY code, name",
                       {seq}, &rows);
        !s)
        return s.error();
    // Columns map by position onto the Region fields: name, code, words, size, used, free,
    // free_blocks, largest_free, error.
    for (const Row &r : rows)
        img.regions.push_back(
            {r[0], to_int(r[1]) != 0, to_int(r[2]) != 0, static_cast<uint64_t>(to_int(r[3])),
             static_cast<uint64_t>(to_int(r[4])), static_cast<uint64_t>(to_int(r[5])),
             static_cast<uint64_t>(to_int(r[6])), static_cast<uint64_t>(to_int(r[7])), r[8]});
    rows.clear();
    if (Status s = db.execute(
            "SELECT file, region, amount FROM files WHERE build = ? ORDER BY file, region", {seq},
            &rows);
        !s)
        return s.error();
    for (const Row &r : rows)
        img.files.push_back({r[0], r[1], static_cast<uint64_t>(to_int(r[2]))});
    symbols = one[0].symbols;
    if (!symbols)
        return img;
    rows.clear();
    if (Status s = db.execute("SELECT name, region, file, local, address, size FROM symbols "
                              "WHERE build = ?",
                              {seq}, &rows);
        !s)
        return s.error();
    // Each distinct region or file name is numbered by its position in img.names and pushed only
    // on first sight. The empty string is preset to 0 and is never pushed.
    std::unordered_map<std::string, uint32_t> numbers{{"", 0}};
    auto number = [&](const std::string &name) {
        auto [it, fresh] = numbers.try_emplace(name, static_cast<uint32_t>(img.names.size()));
        if (fresh)
            img.names.push_back(name);
        return it->second;
    };
    img.symbols.reserve(rows.size());
    for (const Row &r : rows)
        img.symbols.push_back({r[0], number(r[1]), number(r[2]), to_int(r[3]) != 0,
                               static_cast<uint64_t>(to_int(r[4])),
                               static_cast<uint64_t>(to_int(r[5])), 0});
    return img;
}

// The builds are chosen first, newest `last` of the branch, then put oldest first. `index` maps
// each seq to its position. Region, stack and file rows are then fetched for the same builds and
// grouped into series keyed by name. Each series' points are sorted by build position.
Expected<Trend> trend(Database &db, const TrendQuery &q) {
    Trend t;
    t.branch = q.branch;
    std::vector<Value> params;
    const std::string newest = newest_builds(q.branch, q.last, kBuildColumns, params);
    Rows rows;
    if (Status s = db.execute(newest, params, &rows); !s)
        return s.error();
    // Reversing gives oldest-first order. The positions stored in `index` and in every point refer
    // to this order.
    std::reverse(rows.begin(), rows.end());
    std::unordered_map<int64_t, size_t> index; // seq -> position in build order
    for (const Row &r : rows) {
        index[to_int(r[0])] = t.builds.size();
        t.builds.push_back(build_of(r));
    }
    // The rows of the chosen builds: every row when every build is chosen,
    // else through the builds' index.
    std::vector<Value> sub;
    std::string chosen;
    // The child-table queries repeat the build selection as a subquery with its own parameter list
    // `sub`. For example, last = 20 on branch main gives sub = [main, 20]. With no limit and no
    // branch, `chosen` stays empty and every row is read.
    if (q.last)
        chosen = " WHERE build IN (" + newest_builds(q.branch, q.last, "seq", sub) + ")";
    else if (q.branch) {
        chosen = " WHERE build IN (SELECT seq FROM builds WHERE branch = ?)";
        sub.emplace_back(*q.branch);
    }

    rows.clear();
    if (Status s = db.execute("SELECT build, name, code, words, size, used, free, free_blocks, "
                              "largest_free, error FROM regions" +
                                  chosen,
                              sub, &rows);
        !s)
        return s.error();
    // false sorts before true, so data regions come before code regions, each group by name.
    std::map<std::pair<bool, std::string>, RegionSeries> regions; // data first, then code
    for (const Row &r : rows) {
        // Rows for builds outside the selection are skipped, as are unmeasured regions and, when
        // names were given, regions not named exactly.
        auto at = index.find(to_int(r[0]));
        // A region recorded unmeasured has no point: its figures are not 0.
        if (at == index.end() || !r[9].empty() ||
            (!q.regions.empty() &&
             std::find(q.regions.begin(), q.regions.end(), r[1]) == q.regions.end()))
            continue;
        const bool code = to_int(r[2]) != 0;
        RegionSeries &series = regions[{code, r[1]}];
        series.name = r[1];
        series.code = code;
        // Each row overwrites the series' words flag, so the last row read sets it.
        series.words = to_int(r[3]) != 0;
        series.points.push_back(
            {at->second,
             {r[1], code, series.words, static_cast<uint64_t>(to_int(r[4])),
              static_cast<uint64_t>(to_int(r[5])), static_cast<uint64_t>(to_int(r[6])),
              static_cast<uint64_t>(to_int(r[7])), static_cast<uint64_t>(to_int(r[8])), ""}});
    }
    // The query has no ORDER BY, so points are sorted here into build order. The consecutive-point
    // changes depend on this order.
    for (auto &[key, series] : regions) {
        std::sort(series.points.begin(), series.points.end(),
                  [](const RegionPoint &a, const RegionPoint &b) { return a.build < b.build; });
        t.regions.push_back(std::move(series));
    }

    // Kept so trend_json writes a "stack" member whenever it was asked for, even with no roots.
    t.stack_asked = q.stack;
    if (q.stack) {
        rows.clear();
        if (Status s = db.execute("SELECT build, root, words, known FROM stack_roots" + chosen,
                                  sub, &rows);
            !s)
            return s.error();
        // Keyed by root name, so the series come out in name order.
        std::map<std::string, StackSeries> roots;
        for (const Row &r : rows) {
            auto at = index.find(to_int(r[0]));
            if (at == index.end())
                continue;
            StackSeries &series = roots[r[1]];
            series.root = r[1];
            series.points.push_back(
                {at->second, {r[1], static_cast<uint64_t>(to_int(r[2])), to_int(r[3]) != 0}});
        }
        for (auto &[name, series] : roots) {
            std::sort(series.points.begin(), series.points.end(),
                      [](const StackPoint &a, const StackPoint &b) { return a.build < b.build; });
            t.stack.push_back(std::move(series));
        }
    }

    // File series exist only when globs were given. The glob is matched against the file name
    // only, and each matching file gets one series per region.
    if (!q.files.empty()) {
        rows.clear();
        if (Status s =
                db.execute("SELECT build, file, region, amount FROM files" + chosen, sub, &rows);
            !s)
            return s.error();
        std::map<std::pair<std::string, std::string>, FileSeries> files;
        for (const Row &r : rows) {
            auto at = index.find(to_int(r[0]));
            if (at == index.end() || !matches_any(q.files, r[1]))
                continue;
            FileSeries &series = files[{r[1], r[2]}];
            series.file = r[1];
            series.region = r[2];
            series.points.push_back({at->second, static_cast<uint64_t>(to_int(r[3]))});
        }
        for (auto &[key, series] : files) {
            std::sort(series.points.begin(), series.points.end(),
                      [](const FilePoint &a, const FilePoint &b) { return a.build < b.build; });
            t.files.push_back(std::move(series));
        }
    }
    return t;
}

// Rendering -----------------------------------------------------------------

std::string builds_text(const std::vector<Build> &builds) {
    // Empty branch and variant show as "-" so the table has no blank cells.
    if (builds.empty())
        return "No builds recorded.\n";
    diff::Table t{{"build", "branch", "time", "image", "variant", "symbols"}};
    for (const Build &b : builds)
        t.push_back({b.id, b.branch.empty() ? "-" : b.branch, b.time, b.image,
                     b.variant.empty() ? "-" : b.variant, b.symbols ? "yes" : "no"});
    std::string out;
    diff::put_table(out, t);
    return out;
}

// Unlike the text table, empty branch and variant stay as empty strings here.
std::string builds_json(const std::vector<Build> &builds) {
    json::Array list;
    for (const Build &b : builds) {
        json::Object o;
        o.emplace("build", json::String(b.id));
        o.emplace("branch", json::String(b.branch));
        o.emplace("time", json::String(b.time));
        o.emplace("image", json::String(b.image));
        o.emplace("variant", json::String(b.variant));
        json::Array versions;
        for (const std::string &v : b.versions)
            versions.insert(json::String(v));
        o.emplace("versions", std::move(versions));
        o.emplace("symbols", json::Boolean(b.symbols));
        list.insert(std::move(o));
    }
    json::Object doc;
    doc.emplace("builds", std::move(list));
    return write_json(doc);
}

std::string trend_text(const Trend &t) {
    std::string out = "Trend";
    // For example: "Trend of branch main: 3 builds, b1 to b3".
    out += t.branch ? " of branch " + *t.branch : std::string(" of every branch");
    out += ": " + std::to_string(t.builds.size()) + (t.builds.size() == 1 ? " build" : " builds");
    if (!t.builds.empty())
        out += ", " + t.builds.front().id + " to " + t.builds.back().id;
    out += "\n";
    for (const RegionSeries &r : t.regions) {
        out += "\nRegion " + r.name + " (" + (r.code ? "code" : "data") + ", " +
               (r.words ? "words" : "octets") + ")\n";
        diff::Table table{
            {"build", "time", "size", "used", "change", "free", "free blocks", "largest free"}};
        // The change column is the difference in `used` from the previous point of the same
        // series, and "-" for the first. A build between them without the region is skipped over.
        for (size_t i = 0; i < r.points.size(); ++i) {
            const diff::Region &f = r.points[i].figures;
            const Build &b = t.builds[r.points[i].build];
            table.push_back(
                {b.id, b.time, std::to_string(f.size), std::to_string(f.used),
                 i ? diff::signed_text(static_cast<int64_t>(f.used) -
                                       static_cast<int64_t>(r.points[i - 1].figures.used))
                   : "-",
                 std::to_string(f.free), std::to_string(f.free_blocks),
                 std::to_string(f.largest_free)});
        }
        diff::put_table(out, table);
        // The largest changes are ranked on `used`, the same figure as the change column.
        out += largest_text(
            t, largest(steps_of(r.points, [](const RegionPoint &p) { return p.figures.used; }),
                       kLargest));
    }
    for (const StackSeries &r : t.stack) {
        // A lower bound has no exact change: an unknown step shows as such.
        out += "\nStack root " + r.root + " (worst case, words)\n";
        diff::Table table{{"build", "time", "worst", "change"}};
        for (size_t i = 0; i < r.points.size(); ++i) {
            const StackDepth &d = r.points[i].depth;
            const Build &b = t.builds[r.points[i].build];
            std::string change = "-";
            // A change is shown only when both depths are exact; if either is a lower bound, the
            // step reads "unknown".
            if (i) {
                const StackDepth &was = r.points[i - 1].depth;
                change = d.known && was.known ? diff::signed_text(static_cast<int64_t>(d.words) -
                                                                  static_cast<int64_t>(was.words))
                                              : "unknown";
            }
            // Lower bounds are printed as "at least N".
            table.push_back({b.id, b.time, (d.known ? "" : "at least ") + std::to_string(d.words),
                             change});
        }
        diff::put_table(out, table);
    }
    for (const FileSeries &f : t.files) {
        // An empty file name is shown as "<unknown>".
        out += "\nFile " + file_label(f.file) + " in " + f.region + "\n";
        diff::Table table{{"build", "time", "amount", "change"}};
        for (size_t i = 0; i < f.points.size(); ++i) {
            const Build &b = t.builds[f.points[i].build];
            table.push_back({b.id, b.time, std::to_string(f.points[i].amount),
                             i ? diff::signed_text(static_cast<int64_t>(f.points[i].amount) -
                                                   static_cast<int64_t>(f.points[i - 1].amount))
                               : "-"});
        }
        diff::put_table(out, table);
        out += largest_text(
            t, largest(steps_of(f.points, [](const FilePoint &p) { return p.amount; }), kLargest));
    }
    return out;
}

// Regions and files are always present in the output, possibly as empty arrays. "stack" appears
// only when it was asked for, and "branch" is null for every branch.
std::string trend_json(const Trend &t) {
    json::Object doc;
    doc.emplace("branch",
                t.branch ? json::Element(json::String(*t.branch)) : json::Element(json::Null()));
    json::Array builds;
    for (const Build &b : t.builds) {
        json::Object o;
        o.emplace("build", json::String(b.id));
        o.emplace("branch", json::String(b.branch));
        o.emplace("time", json::String(b.time));
        builds.insert(std::move(o));
    }
    doc.emplace("builds", std::move(builds));
    // The first point has no predecessor, so its change is null rather than 0.
    auto change = [](bool first, uint64_t now, uint64_t before) {
        return first ? json::Element(json::Null())
                     : json::Element(
                           json::Number(static_cast<int64_t>(now) - static_cast<int64_t>(before)));
    };
    json::Array regions;
    for (const RegionSeries &r : t.regions) {
        json::Object o;
        diff::put_region_kind(o, r.name, r.code, r.words);
        json::Array points;
        for (size_t i = 0; i < r.points.size(); ++i) {
            const diff::Region &f = r.points[i].figures;
            json::Object p;
            p.emplace("build", json::String(t.builds[r.points[i].build].id));
            diff::put_region_figures(p, &f); // a point is a measured region
            // The change of "used" stands after it.
            p.insert(json::Object::Member(
                         "change", change(i == 0, f.used, i ? r.points[i - 1].figures.used : 0)),
                     p.find("free"));
            points.insert(std::move(p));
        }
        o.emplace("points", std::move(points));
        o.emplace(
            "largest_changes",
            largest_json(
                t, largest(steps_of(r.points, [](const RegionPoint &p) { return p.figures.used; }),
                           kLargest)));
        regions.insert(std::move(o));
    }
    doc.emplace("regions", std::move(regions));
    json::Array files;
    for (const FileSeries &f : t.files) {
        json::Object o;
        o.emplace("file", diff::file_json(f.file));
        o.emplace("region", json::String(f.region));
        json::Array points;
        for (size_t i = 0; i < f.points.size(); ++i) {
            json::Object p;
            p.emplace("build", json::String(t.builds[f.points[i].build].id));
            p.emplace("amount", json::Number(f.points[i].amount));
            // The change in amount from the previous point of the same file and region series.
            p.emplace("change", change(i == 0, f.points[i].amount, i ? f.points[i - 1].amount : 0));
            points.insert(std::move(p));
        }
        o.emplace("points", std::move(points));
        o.emplace(
            "largest_changes",
            largest_json(t, largest(steps_of(f.points, [](const FilePoint &p) { return p.amount; }),
                                    kLargest)));
        files.insert(std::move(o));
    }
    doc.emplace("files", std::move(files));
    // Each stack point carries its words and whether they are exact. No change is computed for
    // stack points in the JSON.
    if (t.stack_asked) {
        json::Array roots;
        for (const StackSeries &r : t.stack) {
            json::Object o;
            o.emplace("root", json::String(r.root));
            json::Array points;
            for (const StackPoint &p : r.points) {
                json::Object e;
                e.emplace("build", json::String(t.builds[p.build].id));
                e.emplace("words", json::Number(p.depth.words));
                e.emplace("known", json::Boolean(p.depth.known));
                points.insert(std::move(e));
            }
            o.emplace("points", std::move(points));
            roots.insert(std::move(o));
        }
        doc.emplace("stack", std::move(roots));
    }
    return write_json(doc);
}

} // namespace sextant::history
