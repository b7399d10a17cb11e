// Replays inputs through a fuzz target without the fuzzer: each argument is a
// file or a directory of files.  Built with the project's normal compiler, so
// that the regression corpus runs as an ordinary test (under the sanitizers
// when the build has them).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

// No single allocation may pass this: the memory budget of a run is 64 MiB plus
// 16 times the input, and replayed inputs are small.  Under ASan the
// allocator enforces it; otherwise operator new does (BFD's own mallocs are
// then unchecked).
constexpr size_t max_allocation_mb = 96;

#if defined(__SANITIZE_ADDRESS__)
#define SEXTANT_REPLAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SEXTANT_REPLAY_ASAN 1
#endif
#endif

#ifdef SEXTANT_REPLAY_ASAN
extern "C" const char *__asan_default_options() {
    return "max_allocation_size_mb=96";
}
#else
void *operator new(size_t size) {
    if (size > max_allocation_mb << 20) {
        dprintf(STDERR_FILENO, "allocation of %zu octets\n", size);
        abort();
    }
    if (void *p = malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
    free(p);
}
void operator delete(void *p, size_t) noexcept {
    free(p);
}
#endif

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

int replay(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        dprintf(STDERR_FILENO, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    int failures = 0, runs = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(arg)) {
            for (const auto &entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                    files.push_back(entry.path());
        } else {
            files.push_back(arg);
        }
        std::sort(files.begin(), files.end());
        for (const auto &file : files) {
            failures += replay(file);
            ++runs;
        }
    }
    // The harness has pointed the program's stderr stream at /dev/null.
    dprintf(STDERR_FILENO, "replayed %d inputs\n", runs);
    return failures == 0 ? 0 : 1;
}
