// Process set-up and one run of the program inside a fuzzer or replay loop.
#include "fuzz/harness.h"

#include <bfd.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <streambuf>

#include "image/bfd_diagnostics.h"
#include "map/cli/errors.h"
#include "map/cli/libmap.h"
#include "map/cli/mapinfo.h"
#include "map/cli/options.h"

namespace sextant {

// Leaks inside the system BFD that no caller can free: its DWARF 1 reader
// (sections named ".debug") keeps the section it read past bfd_close.  None of
// our code calls this function, so only BFD's own buffers are matched.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:bfd_get_full_section_contents\n";
}

namespace fuzz {
namespace {

// Swallows everything written to it, cheaply.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

void silence_output() {
    if (getenv("SEXTANT_FUZZ_VERBOSE") != nullptr)
        return;
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0)
        return;
    fflush(stdout);
    // The fuzzer writes its progress to stderr and the sanitizers write to
    // file descriptor 2, so stderr itself stays; only the program's stream
    // object is replaced.  Nothing of the fuzzer's goes to stdout.
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
    if (FILE *null_file = fopen("/dev/null", "w"))
        stderr = null_file;
    // Never destroyed: the streams are flushed after static destructors run.
    static NullBuffer *null_buffer = new NullBuffer;
    std::cout.rdbuf(null_buffer);
    std::cerr.rdbuf(null_buffer);
}

int input_fd = -1;
std::string input_name;

} // namespace

void init() {
    static bool done = false;
    if (done)
        return;
    done = true;
    bfd_init();
    install_bfd_diagnostics("sextant");
    silence_output();

    input_fd = memfd_create("sextant-fuzz-input", 0);
    if (input_fd < 0) {
        dprintf(STDERR_FILENO, "memfd_create failed\n");
        abort();
    }
    input_name = "/proc/self/fd/" + std::to_string(input_fd);
}

const std::string &write_input(const uint8_t *data, size_t size) {
    if (ftruncate(input_fd, 0) != 0 || pwrite(input_fd, data, size, 0) != ssize_t(size)) {
        dprintf(STDERR_FILENO, "cannot write the fuzz input\n");
        abort();
    }
    return input_name;
}

int run_program(const std::vector<std::string> &args) {
    // State a process keeps for its one run: each input starts afresh, so
    // that a finding reproduces alone.
    // The run context (source-file cache, widest line) and the decoder's
    // context are made afresh with the driver and its commands.
    Options::Instance()->reset();
    reset_bfd_diagnostics();

    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    const char *prgname = "sextant";
    int status = 0;
    bool rejected = false;
    Expected<std::unique_ptr<MapInfo>> info =
        map_parse_args(prgname, int(argv.size()), argv.data(), &rejected);
    if (!info) {
        errors::report(info.error());
        status = 1;
    } else if (*info) {
        status = map_dump(info->get());
        info->reset(); // closes the input as the process end would
    } else {
        map_dump_argv_help(prgname);
        status = rejected ? 1 : 0;
    }
    fflush(stdout);
    return status;
}

std::vector<std::string> split_words(const char *text) {
    std::vector<std::string> words;
    std::string word;
    for (const char *p = text;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (*p == '\0')
                break;
        } else {
            word += *p;
        }
    }
    return words;
}

} // namespace fuzz

} // namespace sextant
