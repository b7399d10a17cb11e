// The source-file cache against what a hostile line table can name: files that
// are not regular files, and files that would take the cache past its budget.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "map/support/source_files.h"

namespace sextant {

namespace {

std::string temp_path(const std::string &name) {
    return testing::TempDir() + "source_files_" + std::to_string(getpid()) + "_" + name;
}

std::string write_file(const std::string &name, const std::string &text) {
    const std::string path = temp_path(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

class SourceFileCache : public testing::Test {
  protected:
    SourceFiles cache;
};

TEST_F(SourceFileCache, OnlyRegularFilesAreReadAndNothingBlocks) {
    const std::string fifo = temp_path("fifo");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO without a writer blocks a plain open, and a device never ends:
    // should either be read, the alarm ends the test binary.
    alarm(20);
    for (const std::string &name : {fifo, std::string("/dev/zero"), testing::TempDir()}) {
        EXPECT_EQ(cache.lookup(name), nullptr) << name;
        EXPECT_EQ(cache.find(name), nullptr) << name;
    }
    alarm(0);
    EXPECT_EQ(cache.head(), nullptr);
    EXPECT_EQ(cache.memory(), 0u);
    unlink(fifo.c_str());
}

TEST_F(SourceFileCache, FilesAreReadOnlyWhileContentsAndLineIndexFitTheBudget) {
    const size_t per_line = sizeof(uint32_t); // one line start
    // 8 octets in 2 lines, and 4 octets in 4 lines (an index larger than the text).
    const std::string two_lines = write_file("two_lines.c", "abc\ndef\n");
    const std::string four_lines = write_file("four_lines.c", "\n\n\n\n");
    const std::string another = write_file("another.c", "xyz\nuvw\n");
    const size_t two_lines_cost = 8 + 2 * per_line;
    const size_t four_lines_cost = 4 + 4 * per_line;

    // Room for the first file and exactly the second one.
    cache.set_budget(two_lines_cost + four_lines_cost);
    PrintFileList *first = cache.lookup(two_lines);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache.memory(), two_lines_cost);
    ASSERT_NE(cache.lookup(four_lines), nullptr);
    EXPECT_EQ(cache.memory(), two_lines_cost + four_lines_cost);

    // Full: a further file is treated as missing, the cached ones stay.
    EXPECT_EQ(cache.lookup(another), nullptr);
    EXPECT_EQ(cache.lookup(two_lines), first);
    EXPECT_EQ(first->line_text(2), "def");
    EXPECT_EQ(cache.memory(), two_lines_cost + four_lines_cost);

    // The index counts: a file whose text fits but whose index does not is
    // not read.
    cache.reset();
    cache.set_budget(four_lines_cost - 1);
    EXPECT_EQ(cache.lookup(four_lines), nullptr);
    EXPECT_EQ(cache.memory(), 0u);

    // A budget below what is held already does not take anything away.
    cache.reset();
    ASSERT_NE(cache.lookup(two_lines), nullptr);
    cache.set_budget(1);
    EXPECT_EQ(cache.lookup(another), nullptr);
    EXPECT_EQ(cache.memory(), two_lines_cost);

    for (const std::string &path : {two_lines, four_lines, another})
        unlink(path.c_str());
}

// Resident octets of the mapping holding `at`, as the kernel counts them.
size_t resident_kib(const void *at) {
    std::ifstream smaps("/proc/self/smaps");
    const auto addr = reinterpret_cast<uintptr_t>(at);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2)
            inside = lo <= addr && addr < hi;
        else if (inside && line.rfind("Rss:", 0) == 0)
            return std::stoul(line.substr(4));
    }
    ADD_FAILURE() << "no mapping holds " << at;
    return 0;
}

TEST_F(SourceFileCache, OnlyTheFilesUsedLastStayResidentAndTheOthersReadBack) {
    // Three files of 16 KiB (4 pages each), lines "a0".."a4095" and so on;
    // room for two of them resident.
    std::string paths[3];
    for (int f = 0; f < 3; ++f) {
        std::string text;
        for (int i = 0; text.size() < 16384; ++i)
            text += std::string(1, char('a' + f)) + std::to_string(i) + "\n";
        text.resize(16384);
        text.back() = '\n';
        paths[f] = write_file("resident" + std::to_string(f) + ".c", text);
    }
    cache.set_resident_budget(2 * 16384);
    PrintFileList *a = cache.lookup(paths[0]);
    PrintFileList *b = cache.lookup(paths[1]);
    ASSERT_TRUE(a && b);
    // Indexing reads every page.
    EXPECT_EQ(resident_kib(a->map), 16u);
    EXPECT_EQ(resident_kib(b->map), 16u);
    EXPECT_EQ(cache.resident_memory(), 2 * 16384u);

    // The third pushes out the one used least recently: b was used after a,
    // but a is used again first.
    ASSERT_EQ(cache.lookup(paths[0]), a);
    PrintFileList *c = cache.lookup(paths[2]);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(resident_kib(b->map), 0u);
    EXPECT_EQ(resident_kib(a->map), 16u);
    EXPECT_EQ(cache.resident_memory(), 2 * 16384u);

    // The pages given back read as before; line 1000 is "b999".
    EXPECT_EQ(b->line_text(1000), "b999");
    EXPECT_EQ(b->line_text(1), "b0");
    EXPECT_EQ(c->line_text(2), "c1");

    // A budget below one file keeps the file in use.
    cache.set_resident_budget(1);
    ASSERT_EQ(cache.lookup(paths[1]), b);
    EXPECT_EQ(resident_kib(a->map), 0u);
    EXPECT_EQ(resident_kib(c->map), 0u);
    EXPECT_EQ(cache.resident_memory(), 16384u);
    for (const std::string &path : paths)
        unlink(path.c_str());
}

TEST_F(SourceFileCache, ASourceShrunkWhileShownEndsTheRunWithAMessage) {
    // Two files of 16 KiB with room for one resident: the first one's pages
    // are given back when the second is read, then the first is cut to
    // nothing by another writer, so its next read faults past the end.
    std::string text;
    for (int i = 0; text.size() < 16384; ++i)
        text += "x" + std::to_string(i) + "\n";
    const std::string shrunk = write_file("shrunk.c", text);
    const std::string other = write_file("other.c", text);
    cache.set_resident_budget(16384);
    PrintFileList *a = cache.lookup(shrunk);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(cache.lookup(other), nullptr);
    ASSERT_EQ(resident_kib(a->map), 0u);
    ASSERT_EQ(truncate(shrunk.c_str(), 0), 0);
    EXPECT_EXIT(
        {
            const std::string line(a->line_text(1000));
            std::printf("%s\n", line.c_str());
        },
        testing::ExitedWithCode(1), ": error: a source file shrank while it was being shown\n$");
    unlink(shrunk.c_str());
    unlink(other.c_str());
}

TEST(SourceFilesBudget, GrowsWithTheInputAndSaturates) {
    const size_t base = print_files_base_budget;
    EXPECT_EQ(print_files_budget_for(0), base);
    EXPECT_EQ(print_files_budget_for(17'000'000), base + 68'000'000);
    EXPECT_EQ(print_files_budget_for(std::numeric_limits<uint64_t>::max()),
              std::numeric_limits<size_t>::max());
}

} // namespace

} // namespace sextant
