// The driver over a thin archive whose member names a FIFO.  BFD opens the file
// a thin member names and reads it; a FIFO without a writer would block the
// run for good.  The end-to-end cases cover devices and directories; a FIFO
// needs making at test time, so it is tested here, in a child process bounded
// by an alarm.
#include <gtest/gtest.h>

#ifdef SEXTANT_HAVE_ELFGEN

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <bfd.h>

#include "map/cli/libmap.h"
#include "tools/elfgen/elfgen.h"

namespace sextant {

namespace {

namespace fs = std::filesystem;

// One 60-octet member header of a thin archive naming `name` (short form).
std::string member_header(const std::string &name) {
    char h[61];
    snprintf(h, sizeof h, "%-16s%-12s%-6s%-6s%-8s%-10s`\n", (name + "/").c_str(), "0", "0", "0",
             "644", "0");
    return std::string(h, 60);
}

void write_object(const fs::path &path, const std::string &symbol) {
    const std::string yaml = "header: {type: REL, flags: 0x205}\n"
                             "sections: [{name: code, flags: [ALLOC, EXECINSTR], words: [1]}]\n"
                             "symbols: [{name: " +
                             symbol + ", value: 0, type: FUNC, section: code}]\n";
    std::vector<unsigned char> bytes;
    std::string error;
    ASSERT_TRUE(elfgen::build(yaml, bytes, error)) << error;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ThinArchive, MemberNamingAFifoIsReportedAndSkippedWithoutBlocking) {
    const fs::path dir =
        fs::path(testing::TempDir()) / ("thin_archive_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_object(dir / "a.o", "first");
    write_object(dir / "b.o", "second");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const fs::path archive = dir / "thin.a";
    std::ofstream(archive, std::ios::binary)
        << "!<thin>\n" + member_header("a.o") + member_header("fifo") + member_header("b.o");

    // The run in a child, its streams in files; the alarm ends a child that
    // blocks, which then shows as killed rather than exited.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(20);
        int out = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(99);
        const std::string path = archive.string();
        const char *args[] = {"symlist", path.c_str()};
        bfd_init();
        auto info = map_parse_args("sextant", 2, args);
        const int status = info && *info ? map_dump(info->get()) : 98;
        std::cout.flush(); // _exit flushes nothing
        fflush(stdout);
        _exit(status);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "the run was killed by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 1);
    EXPECT_EQ(read_file(dir / "stdout"),
              "In archive " + archive.string() +
                  ":\n\nLabels:\n0x0000\tfirst\n\nLabels:\n0x0000\tsecond\n");
    EXPECT_EQ(read_file(dir / "stderr"), "sextant: " + archive.string() + "(" +
                                             (dir / "fifo").string() + "): not a regular file\n");
    fs::remove_all(dir);
}

} // namespace

} // namespace sextant

#endif // SEXTANT_HAVE_ELFGEN
