// Fuzz target for the comparison of two builds: the input is two files (the
// first four octets give the first one's length, big-endian); both are read
// as sextant-diff reads them, compared, and rendered as text and JSON.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "diff/compare.h"
#include "diff/image.h"
#include "base/diagnostics.h"
#include "diff/render.h"
#include "fuzz/harness.h"

namespace sextant {

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::init();
    diff::init_reading("sextant-diff");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    size_t first = (size_t{data[0]} << 24) | (size_t{data[1]} << 16) | (size_t{data[2]} << 8) |
                   data[3];
    data += 4;
    size -= 4;
    if (first > size)
        first = size;
    Diagnostics diagnostics("sextant-diff");
    diagnostics.collect();
    Expected<diff::Input> old = diff::read_input(fuzz::write_input(data, first), diagnostics);
    if (!old)
        return 0;
    Expected<diff::Input> now =
        diff::read_input(fuzz::write_input(data + first, size - first), diagnostics);
    if (!now)
        return 0;
    // Plain files compare; archives pair by name (as the program does).
    if (old->archive || now->archive)
        return 0;
    diff::Report r;
    r.old_path = "old";
    r.new_path = "new";
    r.members.push_back({"", diff::MemberComparison::Status::compared,
                         diff::compare(&old->members[0].second, now->members[0].second)});
    if (diff::render_text(r, 0).empty() || diff::render_json(r).empty())
        abort();
    return 0;
}

} // namespace sextant
