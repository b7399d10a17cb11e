// What sextant-history keeps of each build and reads back: the figures of
// sextant-diff's Image (variant, versions, regions, memory per source file,
// optionally symbols), stored per build in build order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diff/image.h"
#include "history/database.h"

namespace sextant::history {

struct Build {
    int64_t seq = 0; // the order of recording: ties of time
    std::string id, branch, time, image, variant;
    std::vector<std::string> versions;
    bool symbols = false;
};

// A stack root's worst case, in words; a lower bound when not known.
struct StackDepth {
    std::string root;
    uint64_t words = 0;
    bool known = true;
};

struct RecordOptions {
    std::string build, branch;
    std::string time; // as normalise_time gives it
    bool symbols = false, replace = false;
    // Records a build with regions it could not measure, each marked so;
    // without it such a build is refused.
    bool allow_unmeasured = false;
    std::vector<StackDepth> stack{}; // every root of the image
};

// Why `img` cannot be recorded as it is: its regions without figures, one
// per line; empty when every region was measured.
std::string unmeasured_regions(const diff::Image &img);

// An ISO 8601 date or date and time (offset or Z; none means UTC), as UTC
// "YYYY-MM-DDTHH:MM:SSZ", which sorts as text in time order.
Expected<std::string> normalise_time(const std::string &text);
std::string now_time();

// One transaction: the build and all its figures, or nothing.
Status record(Database &db, const diff::Image &img, const RecordOptions &opt);

// Every build (of one branch), in build order: time, then recording.
Expected<std::vector<Build>> list_builds(Database &db, const std::optional<std::string> &branch);

// A recorded build as an Image: no constants, and symbols only when
// `symbols` comes back set.
Expected<diff::Image> load_build(Database &db, const std::string &id, bool &symbols);

struct TrendQuery {
    std::optional<std::string> branch;
    std::vector<std::string> regions; // none: every region
    std::vector<std::string> files;   // globs; none: no file series
    size_t last = 20;                 // 0: every build
    bool stack = false;               // each root's worst case too
};

struct RegionPoint {
    size_t build; // into Trend::builds
    diff::Region figures;
};
struct RegionSeries {
    std::string name;
    bool code = false, words = false;
    std::vector<RegionPoint> points; // builds without the region have none
};
struct FilePoint {
    size_t build;
    uint64_t amount;
};
struct FileSeries {
    std::string file, region;
    std::vector<FilePoint> points;
};
struct StackPoint {
    size_t build;
    StackDepth depth;
};

struct StackSeries {
    std::string root;
    std::vector<StackPoint> points; // builds without the root have none
};

struct Trend {
    std::optional<std::string> branch;
    std::vector<Build> builds; // oldest first
    std::vector<RegionSeries> regions;
    std::vector<FileSeries> files;
    std::vector<StackSeries> stack; // by root name
    bool stack_asked = false;
};

Expected<Trend> trend(Database &db, const TrendQuery &q);

std::string builds_text(const std::vector<Build> &builds);
std::string builds_json(const std::vector<Build> &builds);
std::string trend_text(const Trend &t);
std::string trend_json(const Trend &t);

} // namespace sextant::history
