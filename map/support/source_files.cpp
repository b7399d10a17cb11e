// The source-file cache behind disasm -S: whole files mapped once, their
// lines indexed once, looked up by the exact name the line table records.
#include "map/support/source_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace sextant {

namespace {

// No real source file comes near this, and line starts stay far below 4 GiB.
constexpr off_t max_source_size = off_t{1} << 30;

// Memory held for a file of `size` octets with `lines` indexed lines.
size_t cost_of(size_t size, size_t lines) {
    return size + lines * sizeof(decltype(PrintFileList::linemap)::value_type);
}

// Reads the rest of `fd` into `out`, which has its size.
bool read_all(int fd, std::string &out) {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done == out.size();
}

// A mapped source that another program shrinks while it is shown turns the
// next read of a released page into a bus error.  It cannot be undone or
// reported as a value from inside the read, so the run ends with a message
// and the status of an error, as any other unreadable input does.
extern "C" void shrunk_while_shown(int) {
    static const char message[] = ": error: a source file shrank while it was being shown\n";
    const char *program = program_invocation_short_name;
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, program, strlen(program));
    n = write(STDERR_FILENO, message, sizeof message - 1);
    _exit(1);
}

void catch_shrunk_sources() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = shrunk_while_shown;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    (void)installed;
}

// Maps the regular file `name` whole into `entry` (reads it where it cannot
// be mapped), when it fits in `room`.  Anything else (a directory, a FIFO, a
// device) is never opened, and the open is non-blocking in case the name is
// replaced by one meanwhile.
bool open_whole_file(const char *name, size_t room, PrintFileList &entry) {
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              st.st_size <= max_source_size && static_cast<size_t>(st.st_size) <= room;
    if (ok && st.st_size > 0) {
        const auto size = static_cast<size_t>(st.st_size);
        void *at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (at != MAP_FAILED) {
            catch_shrunk_sources();
            entry.map = static_cast<const char *>(at);
            entry.mapped = true;
        } else {
            entry.read.resize(size);
            ok = read_all(fd, entry.read);
            entry.map = entry.read.data();
        }
        entry.mapsize = size;
    }
    close(fd);
    return ok;
}

} // namespace

namespace {

// Calls line_start(start) for each indexed line of `text`.
template <typename Visit> void visit_source_lines(std::string_view text, Visit line_start) {
    size_t start = 0;
    size_t i = 0;
    const size_t n = text.size();
    if (n == 0)
        return;
    // Files without carriage returns (nearly all) end lines at line feeds
    // only, which the C library finds a vector at a time.
    if (std::memchr(text.data(), '\r', n) == nullptr) {
        const char *const base = text.data();
        while (const void *lf = std::memchr(base + start, '\n', n - start)) {
            line_start(start);
            start = static_cast<size_t>(static_cast<const char *>(lf) - base) + 1;
        }
        return;
    }
    while (i < n) {
        const char c = text[i];
        if (c != '\n' && c != '\r') {
            ++i;
            continue;
        }
        line_start(start);
        // LF CR and CR LF end one line; LF LF and CR CR end two.
        if (i + 1 < n && (text[i + 1] == '\n' || text[i + 1] == '\r') && text[i + 1] != c)
            ++i;
        start = ++i;
    }
}

size_t count_source_lines(std::string_view text) {
    size_t count = 0;
    visit_source_lines(text, [&](size_t) { ++count; });
    return count;
}

// The index of `text`, which has `count` lines: counted first, so that the
// index takes exactly what the budget allowed.
std::vector<uint32_t> index_counted_lines(std::string_view text, size_t count) {
    std::vector<uint32_t> starts;
    starts.reserve(count);
    // Files are read only up to max_source_size, so every start fits.
    visit_source_lines(text, [&](size_t start) { starts.push_back(static_cast<uint32_t>(start)); });
    return starts;
}

} // namespace

std::vector<uint32_t> index_source_lines(std::string_view text) {
    return index_counted_lines(text, count_source_lines(text));
}

PrintFileList::~PrintFileList() {
    if (mapped)
        munmap(const_cast<char *>(map), mapsize);
}

std::string_view PrintFileList::line_text(unsigned n) const {
    if (n == 0 || n > maxline)
        return {};
    const size_t start = linemap[n - 1];
    if (!has_cr) {
        // Only line feeds end lines: each ends just before the next starts.
        if (n < maxline)
            return std::string_view(map + start, linemap[n] - 1 - start);
        const void *lf = std::memchr(map + start, '\n', mapsize - start);
        const size_t end = lf ? static_cast<size_t>(static_cast<const char *>(lf) - map) : mapsize;
        return std::string_view(map + start, end - start);
    }
    // Lines are short: a plain scan beats a search for either ending.
    size_t end = start;
    while (end < mapsize && map[end] != '\n' && map[end] != '\r')
        ++end;
    return std::string_view(map + start, end - start);
}

PrintFileList *SourceFiles::try_open(const char *origname, const char *modname) {
    auto entry = std::make_unique<PrintFileList>();
    const size_t room = budget - used;
    if (!open_whole_file(modname, room, *entry))
        return nullptr;
    const std::string_view text(entry->map, entry->mapsize);
    const size_t lines = count_source_lines(text);
    const size_t cost = cost_of(text.size(), lines);
    if (cost > room)
        return nullptr;
    used += cost;
    entry->filename = origname;
    entry->modname = modname;
    entry->linemap = index_counted_lines(text, lines);
    entry->has_cr = std::memchr(text.data(), '\r', text.size()) != nullptr;
    entry->maxline = static_cast<unsigned>(entry->linemap.size());
    entry->next = newest;
    newest = entry.get();
    by_name.try_emplace(entry->filename, entry.get());
    storage.push_back(std::move(entry));
    return newest;
}

namespace {

// Octets of memory the mapping of a file of `size` octets takes when resident:
// whole pages, so that a budget bounds the number of resident files too.
size_t resident_size(size_t size) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

} // namespace

void SourceFiles::use(PrintFileList *file) {
    file->last_use = ++clock;
    if (file->resident || !file->mapped)
        return;
    file->resident = true;
    resident.push_back(file);
    resident_bytes += resident_size(file->mapsize);
    // At most a thousand files fit the budget: a scan finds the oldest.
    while (resident_bytes > resident_budget && resident.size() > 1) {
        auto oldest = std::min_element(resident.begin(), resident.end(),
                                       [](const PrintFileList *a, const PrintFileList *b) {
                                           return a->last_use < b->last_use;
                                       });
        PrintFileList *out = *oldest;
        // The mapping stays: a later read of a line faults its page in again.
        madvise(const_cast<char *>(out->map), out->mapsize, MADV_DONTNEED);
        out->resident = false;
        resident_bytes -= resident_size(out->mapsize);
        *oldest = resident.back();
        resident.pop_back();
    }
}

PrintFileList *SourceFiles::find(std::string_view filename) const {
    auto it = by_name.find(std::string(filename));
    return it == by_name.end() ? nullptr : it->second;
}

PrintFileList *SourceFiles::lookup(const std::string &filename) {
    auto it = by_name.find(filename);
    if (it != by_name.end()) {
        use(it->second);
        return it->second;
    }
    if (unreadable.count(filename))
        return nullptr;
    PrintFileList *file =
        open_found(paths, filename, [&](const char *at) { return try_open(filename.c_str(), at); });
    if (!file)
        unreadable.insert(filename);
    else
        use(file);
    return file;
}

size_t print_files_budget_for(uint64_t input_size) {
    const uint64_t limit = std::numeric_limits<size_t>::max();
    const uint64_t scaled = input_size > (limit - print_files_base_budget) / 4
                                ? limit
                                : print_files_base_budget + 4 * input_size;
    return static_cast<size_t>(scaled);
}

void SourceFiles::set_budget(size_t bytes) {
    budget = std::max(bytes, used);
}

void SourceFiles::reset() {
    budget = print_files_base_budget;
    resident_budget = print_files_resident_budget;
    used = 0;
    newest = nullptr;
    by_name.clear();
    unreadable.clear();
    resident.clear();
    resident_bytes = 0;
    storage.clear();
}

} // namespace sextant
