// End-to-end runner: every *.case file under the cases directory builds its
// fixtures, runs the real sextant binary and compares stdout, stderr and the
// exit status exactly.  SEXTANT_UPDATE=1 rewrites failing expectations.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/elfgen/elfgen.h"

namespace sextant {

namespace fs = std::filesystem;

namespace {

// One "--- kind arg" section of a case file. body holds its lines, each ending in a newline.
struct Block {
    std::string kind; // elf, text, run, stdout, stderr, status
    std::string arg;  // file name, or "nonl"
    std::string body;
    size_t header_line = 0; // index of the header line in the file
    size_t end_line = 0;    // one past the last body line
};

struct CaseFile {
    std::vector<std::string> lines;
    std::vector<Block> blocks;
};

// Lines before the first header belong to no block and are skipped. Each header closes the
// previous block at its own index, so end_line is one past the last body line. Example: a run
// header at index 5, its command at 6 and the next header at 7 give end_line 7, which passes the
// one-line check against header_line + 2.
bool parse_case(const std::string &path, CaseFile &cf, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line))
        cf.lines.push_back(line);
    Block *current = nullptr;
    for (size_t i = 0; i < cf.lines.size(); ++i) {
        const std::string &l = cf.lines[i];
        if (l.rfind("--- ", 0) == 0) {
            if (current)
                current->end_line = i;
            Block b;
            std::istringstream words(l.substr(4));
            // A header with only a kind leaves arg empty.
            words >> b.kind >> b.arg;
            b.header_line = i;
            cf.blocks.push_back(b);
            // The pointer is taken after push_back, since growing the vector can move the blocks.
            current = &cf.blocks.back();
            continue;
        }
        if (current)
            current->body += l + "\n";
    }
    if (current)
        current->end_line = cf.lines.size();
    for (const Block &b : cf.blocks) {
        static const char *kinds[] = {"elf",    "text",   "run",  "stdout",
                                      "stderr", "status", "file", "note"};
        bool known = false;
        for (const char *k : kinds)
            known |= b.kind == k;
        if (!known) {
            error = "unknown block kind '" + b.kind + "' at line " +
                    std::to_string(b.header_line + 1);
            return false;
        }
        if (b.kind == "run" && b.end_line != b.header_line + 2) {
            error = "a run block holds exactly one line (line " +
                    std::to_string(b.header_line + 1) + "); put comments in a note block";
            return false;
        }
    }
    return true;
}

// Words split at blanks; '...' quotes a word.
std::vector<std::string> split_command(const std::string &line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    // A quote starts a word even if nothing follows, so '' yields an empty word, and quoted parts
    // join their neighbours. Example: a 'b c' d gives a, "b c" and d.
    for (char c : line) {
        if (quoted) {
            if (c == '\'')
                quoted = false;
            else
                word += c;
        } else if (c == '\'') {
            quoted = true;
            in_word = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(word);
    return words;
}

// status stays -1 unless the program exited normally.
struct RunResult {
    std::string out, err;
    int status = -1;
    std::string failure; // set when the process could not be run or was killed
};

// The program a case's command word names: sextant or one of its companions.
const char *binary_for(const std::string &word) {
    // Only the last path component counts, so bin/sextant-diff and sextant-diff both pick the diff
    // binary. Any other word runs sextant itself.
    const std::string name = fs::path(word).filename();
    if (name == "sextant-diff")
        return SEXTANT_DIFF_BINARY;
    if (name == "sextant-history")
        return SEXTANT_HISTORY_BINARY;
    if (name == "sextant-stack")
        return SEXTANT_STACK_BINARY;
    if (name == "sextant-report")
        return SEXTANT_REPORT_BINARY;
    return SEXTANT_BINARY;
}

RunResult run_program(const std::vector<std::string> &words, const fs::path &dir) {
    RunResult r;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        r.failure = "pipe failed";
        return r;
    }
    pid_t pid = fork();
    // In the child, stdout and stderr go into the pipes, stdin reads /dev/null, and the case
    // directory becomes the working directory.
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        // A failed chdir or exec exits with 126 or 127. The parent sees that as an ordinary exit
        // status, not as a failure.
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char *> argv;
        for (const std::string &w : words)
            argv.push_back(const_cast<char *>(w.c_str()));
        argv.push_back(nullptr);
        // argv[0] stays as typed in the case; its last component picks the program.
        execv(binary_for(words.empty() ? "" : words[0]), argv.data());
        _exit(127);
    }
    // The parent closes its write ends so that reading sees end of file once the child's copies
    // are closed.
    close(out_pipe[1]);
    close(err_pipe[1]);
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    char buf[65536];
    // Both pipes are drained together, so a child writing a lot to one cannot block while the
    // other is being read. poll waits at most 60 seconds for any activity; a wait with none kills
    // the child and marks the run timed out.
    while (open_fds > 0) {
        int n = poll(fds, 2, 60000);
        if (n <= 0) {
            kill(pid, SIGKILL);
            r.failure = "timed out";
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // A read of zero or an error ends that stream: its fd is closed and set to -1, which
            // poll then ignores.
            ssize_t got = read(fds[k].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[k]->append(buf, static_cast<size_t>(got));
            } else {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A normal exit sets status. A signal is reported as a failure unless a timeout was already
    // recorded.
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus) && r.failure.empty())
        r.failure = std::string("killed by signal ") + strsignal(WTERMSIG(wstatus));
    return r;
}

// Parsing leaves every body ending in a newline, and nonl strips that one newline for output that
// has no final newline.
std::string body_text(const Block &b) {
    if (b.arg == "nonl" && !b.body.empty() && b.body.back() == '\n')
        return b.body.substr(0, b.body.size() - 1);
    return b.body;
}

// Renders an expectation block for the update mode.
std::string render_block(const std::string &kind, const std::string &text) {
    std::string header = "--- " + kind;
    std::string body = text;
    if (!body.empty() && body.back() != '\n') {
        header += " nonl";
        body += "\n";
    }
    return header + "\n" + body;
}

// A rewrite of one run's expectations in update mode.
struct Edit {
    size_t insert_at = 0;
    std::vector<std::pair<size_t, size_t>> drop; // line ranges [from, to)
    std::string text;
};

class CaseTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CaseTest, Matches) {
    const fs::path path = fs::path(SEXTANT_CASES_DIR) / GetParam();
    CaseFile cf;
    std::string error;
    ASSERT_TRUE(parse_case(path.string(), cf, error)) << error;

    // The directory name joins the process id with an address inside this test, and the directory
    // is cleared before use.
    fs::path dir = fs::temp_directory_path() /
                   ("sextant-e2e-" + std::to_string(getpid()) + "-" +
                    std::to_string(reinterpret_cast<uintptr_t>(&cf)));
    fs::remove_all(dir);
    fs::create_directories(dir);

    // Fixtures first, wherever they stand in the file.
    for (const Block &b : cf.blocks) {
        if (b.kind == "elf") {
            std::vector<unsigned char> bytes;
            std::string err;
            ASSERT_TRUE(elfgen::build(b.body, bytes, err))
                << path << ": fixture " << b.arg << ": " << err;
            std::ofstream(dir / b.arg, std::ios::binary)
                .write(reinterpret_cast<const char *>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        } else if (b.kind == "text") {
            // Text fixtures may sit in subdirectories, which are created as needed.
            fs::create_directories((dir / b.arg).parent_path());
            std::ofstream(dir / b.arg, std::ios::binary) << body_text(b);
        }
    }

    // Any value of SEXTANT_UPDATE, even an empty one, turns on update mode.
    const bool update = getenv("SEXTANT_UPDATE") != nullptr;
    std::vector<Edit> edits;
    int runs = 0;

    for (size_t i = 0; i < cf.blocks.size(); ++i) {
        if (cf.blocks[i].kind != "run")
            continue;
        ++runs;
        const Block &run = cf.blocks[i];
        std::vector<std::string> words = split_command(run.body);
        ASSERT_FALSE(words.empty()) << path << ": empty run at line " << run.header_line + 1;

        // Expectations follow the run up to the next run.
        const Block *exp[3] = {nullptr, nullptr, nullptr};
        // If a kind appears twice before the next run, the later block wins. A missing stdout or
        // stderr expects empty output, and a missing status expects 0.
        size_t k = i + 1;
        for (; k < cf.blocks.size() && cf.blocks[k].kind != "run"; ++k) {
            if (cf.blocks[k].kind == "stdout")
                exp[0] = &cf.blocks[k];
            else if (cf.blocks[k].kind == "stderr")
                exp[1] = &cf.blocks[k];
            else if (cf.blocks[k].kind == "status")
                exp[2] = &cf.blocks[k];
        }
        const std::string want_out = exp[0] ? body_text(*exp[0]) : "";
        const std::string want_err = exp[1] ? body_text(*exp[1]) : "";
        const int want_status = exp[2] ? std::atoi(exp[2]->body.c_str()) : 0;

        RunResult got = run_program(words, dir);
        // A run that could not be started, timed out or was killed ends this case at once.
        ASSERT_TRUE(got.failure.empty())
            << path << ": `" << run.body.substr(0, run.body.size() - 1) << "`: " << got.failure
            << "\nstderr:\n" << got.err;

        const bool same = got.out == want_out && got.err == want_err && got.status == want_status;
        if (!same && update) {
            // Drop this run's expectation blocks and write what was printed
            // right after the run line; notes and fixtures stay where they are.
            Edit edit;
            // header_line + 2 is the line after the run's single command line.
            edit.insert_at = run.header_line + 2;
            for (size_t m = i + 1; m < k; ++m) {
                const Block &b = cf.blocks[m];
                if (b.kind == "stdout" || b.kind == "stderr" || b.kind == "status")
                    edit.drop.push_back({b.header_line, b.end_line});
            }
            if (!got.out.empty())
                edit.text += render_block("stdout", got.out);
            if (!got.err.empty())
                edit.text += render_block("stderr", got.err);
            // Status 0 is left out because a missing status already expects 0.
            if (got.status != 0)
                edit.text += "--- status\n" + std::to_string(got.status) + "\n";
            edits.push_back(edit);
            // In update mode the mismatch is not reported per run; the ADD_FAILURE after the
            // rewrite flags the case instead.
            continue;
        }
        const std::string cmd = run.body.substr(0, run.body.size() - 1);
        EXPECT_EQ(want_out, got.out) << path << ": stdout of `" << cmd << "`";
        EXPECT_EQ(want_err, got.err) << path << ": stderr of `" << cmd << "`";
        EXPECT_EQ(want_status, got.status) << path << ": status of `" << cmd << "`";
        // Files the run must have written (the debug dump).
        for (size_t m = i + 1; m < k; ++m) {
            const Block &b = cf.blocks[m];
            // Only file blocks between this run and the next are checked, and only when the run
            // matched or update mode is off.
            if (b.kind != "file")
                continue;
            std::ifstream in(dir / b.arg, std::ios::binary);
            EXPECT_TRUE(in.good()) << path << ": `" << cmd << "` wrote no file " << b.arg;
            std::string content((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(body_text(b), content) << path << ": file " << b.arg << " after `" << cmd
                                             << "`";
        }
    }
    EXPECT_GT(runs, 0) << path << ": no run block";

    // Edits come in run order, so their insert points ascend and one pass over the lines places
    // each one. Text goes in before the line at its insert point, and lines in any dropped range
    // are skipped. An insert point past the last line, from a run on the final line, is appended
    // after the loop.
    if (!edits.empty()) {
        std::string out;
        size_t e = 0;
        for (size_t line = 0; line < cf.lines.size(); ++line) {
            if (e < edits.size() && edits[e].insert_at == line)
                out += edits[e++].text;
            bool dropped = false;
            for (const Edit &edit : edits)
                for (const auto &[from, to] : edit.drop)
                    dropped |= line >= from && line < to;
            if (!dropped)
                out += cf.lines[line] + "\n";
        }
        for (; e < edits.size(); ++e)
            out += edits[e].text;
        std::ofstream(path, std::ios::binary) << out;
        // The case still fails after a rewrite, so updated expectations cannot pass unnoticed.
        ADD_FAILURE() << path << ": expectations rewritten; review with git diff";
    }
    fs::remove_all(dir);
}

// Returns case paths relative to the cases directory, sorted for a stable order. A missing
// directory gives no cases, which GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST lets pass.
std::vector<std::string> find_cases() {
    std::vector<std::string> cases;
    const fs::path root(SEXTANT_CASES_DIR);
    if (fs::exists(root))
        for (const auto &entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().extension() == ".case")
                cases.push_back(fs::relative(entry.path(), root).generic_string());
    std::sort(cases.begin(), cases.end());
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<std::string> &info) {
    // Drops the five-character ".case" suffix and maps every other non-alphanumeric character to
    // an underscore, so stack/deep.case becomes stack_deep.
    std::string name = info.param.substr(0, info.param.size() - 5);
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Cases, CaseTest, ::testing::ValuesIn(find_cases()), case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CaseTest);

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace sextant

// The global entry point forwards to sextant::main, which initialises Google Test and runs every
// case.
int main(int argc, char **argv) {
    return sextant::main(argc, argv);
}
