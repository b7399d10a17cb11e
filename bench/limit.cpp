// The parts of a listing measured apart, for the physical limit of `disasm`
// on this machine:
//
//   sextant-benchlimit DSP.ELF [RUNS]
//
// reads the file whole; plans the listing (symbol tables, blocks, labels);
// decodes every line of every code section with nothing kept or printed;
// formats lines (address, raw words, padding, instruction text) from texts
// decoded beforehand into a buffer written to /dev/null; and writes that many
// octets to /dev/null alone.  Each figure is the median of RUNS (default 5).
// Planning reads the symbol tables and decoding the sections, so the sum of
// planning, decoding and formatting is what the best possible listing with
// this decoder would take: no program can skip any of them.  Reading the
// whole file once is shown beside it, as the floor of any program at all.  Times are
// the process's CPU time (user and system), which a busy machine disturbs
// far less than wall time.
#include <bfd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/hex.h"
#include "image/input_file.h"
#include "image/object_file.h"
#include "map/commands/disassemble.h"
#include "base/diagnostics.h"

namespace sextant {

namespace {

struct clock_type {
    using time_point = double;
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
};

double seconds_since(double t0) {
    return clock_type::now() - t0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct counting : ListingConsumer {
    size_t lines = 0, octets = 0;
    void line(const DisasmSectionInfo &, const ListingLine &l) override {
        ++lines;
        octets += l.text.size() + l.raw_len;
    }
};

// The decoded lines kept for the formatting measurement.
struct keeping : ListingConsumer {
    struct kept {
        uint32_t address;
        uint32_t raw_len;
        unsigned char raw[16];
        uint32_t text_pos, text_len;
    };
    std::vector<kept> lines;
    std::string texts;
    void line(const DisasmSectionInfo &si, const ListingLine &l) override {
        kept k{static_cast<uint32_t>(si.section_vma + l.offset),
               std::min<uint32_t>(l.raw_len, 16),
               {},
               static_cast<uint32_t>(texts.size()),
               static_cast<uint32_t>(l.text.size())};
        std::copy(l.raw, l.raw + k.raw_len, k.raw);
        texts.append(l.text);
        lines.push_back(k);
    }
};

// Runs `use` over the image at `path`, which stays open meanwhile.
template <typename Use> void with_image(const char *path, Use use) {
    Expected<InputFile> input = InputFile::open(path);
    if (input && !input->is_archive()) {
        Member member(input->handle(), path, "");
        if (Expected<ObjectFile> object = member.recognise()) {
            use(*object);
            return;
        }
    }
    fprintf(stderr, "sextant-benchlimit: cannot read %s as a DSP image\n", path);
    exit(1);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sextant-benchlimit DSP.ELF [RUNS]\n");
        return 1;
    }
    const char *path = argv[1];
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    bfd_init();
    Diagnostics diagnostics("sextant-benchlimit");
    diagnostics.install();

    std::vector<double> t_read, t_plan, t_decode, t_format, t_write;
    size_t file_octets = 0, lines = 0, out_octets = 0;
    keeping kept;
    with_image(path, [&](const ObjectFile &file) {
        DisasmListing listing;
        RunContext ctx;
        DisasmWalker walker(file, DisasmOptions{}, diagnostics, ctx, listing);
        if (!walker.plan()) {
            fprintf(stderr, "sextant-benchlimit: cannot plan the listing of %s\n", path);
            exit(1);
        }
        for (const auto &si : listing.sections)
            walker.walk(*si, kept, false);
    });

    FILE *null = fopen("/dev/null", "w");
    std::vector<char> buffer(size_t{1} << 20);
    for (int run = 0; run < runs; ++run) {
        // Read: the whole file, as a program that maps or reads it must.
        auto t0 = clock_type::now();
        FILE *f = fopen(path, "rb");
        std::vector<char> whole;
        if (f) {
            fseek(f, 0, SEEK_END);
            whole.resize(static_cast<size_t>(ftell(f)));
            fseek(f, 0, SEEK_SET);
            file_octets = fread(whole.data(), 1, whole.size(), f);
            fclose(f);
        }
        t_read.push_back(seconds_since(t0));

        t0 = clock_type::now();
        with_image(path, [&](const ObjectFile &file) {
            DisasmListing listing;
            RunContext ctx;
            DisasmWalker walker(file, DisasmOptions{}, diagnostics, ctx, listing);
            if (!walker.plan())
                exit(1);
            t_plan.push_back(seconds_since(t0));

            t0 = clock_type::now();
            counting count;
            for (const auto &si : listing.sections)
                walker.walk(*si, count, false);
            t_decode.push_back(seconds_since(t0));
            lines = count.lines;
        });

        // Format: the fixed columns of the plain listing, 6 address digits.
        t0 = clock_type::now();
        size_t used = 0, total = 0;
        for (const keeping::kept &k : kept.lines) {
            if (used + 256 + k.text_len > buffer.size()) {
                fwrite(buffer.data(), 1, used, null);
                total += used;
                used = 0;
            }
            // The printer's own moves: eight digits at once, a whole word
            // from one load, the blanks from one fixed-size copy.
            char *p = buffer.data() + used;
            p[0] = '0';
            p[1] = 'x';
            hex::put_hex32(p + 2, (k.address & 0xFFFFFF) << 8);
            p += 8;
            memset(p, ' ', 8);
            p += 8;
            for (uint32_t w = 0; w < k.raw_len; w += 4) {
                if (w)
                    *p++ = ' ';
                if (k.raw_len - w >= 4) {
                    uint32_t v;
                    memcpy(&v, k.raw + w, 4); // the image is little-endian
                    hex::put_hex32(p, v);
                    p += 8;
                } else {
                    p = hex::put_word(p, k.raw + w, k.raw_len - w, false);
                }
            }
            char *const column = buffer.data() + used + 57;
            memset(p, ' ', 64);
            p = std::max(p, column);
            p = std::copy_n(kept.texts.data() + k.text_pos, k.text_len, p);
            *p++ = '\n';
            used = static_cast<size_t>(p - buffer.data());
        }
        fwrite(buffer.data(), 1, used, null);
        total += used;
        t_format.push_back(seconds_since(t0));
        out_octets = total;

        // Write: as many octets to /dev/null, from a buffer already filled.
        t0 = clock_type::now();
        for (size_t left = out_octets; left > 0;) {
            const size_t n = std::min(left, buffer.size());
            fwrite(buffer.data(), 1, n, null);
            left -= n;
        }
        fflush(null);
        t_write.push_back(seconds_since(t0));
    }
    fclose(null);

    const double read = median(t_read), plan = median(t_plan), decode = median(t_decode),
                 format = median(t_format), write = median(t_write);
    printf("file %zu octets, %zu lines decoded, %zu octets of listing text, %d runs (medians of "
           "CPU time)\n",
           file_octets, lines, out_octets, runs);
    printf("read file      %8.4f s  %8.0f MB/s\n", read, file_octets / read / 1e6);
    printf("plan           %8.4f s  (symbol tables, blocks, labels)\n", plan);
    printf("decode         %8.4f s  %8.2f M words/s\n", decode, lines / decode / 1e6);
    printf("format         %8.4f s  %8.2f M lines/s (text written to /dev/null included)\n", format,
           lines / format / 1e6);
    printf("write alone    %8.4f s  %8.0f MB/s\n", write, out_octets / write / 1e6);
    printf("best possible  %8.4f s  (plan + decode + format)\n", plan + decode + format);
    return 0;
}

} // namespace sextant

int main(int argc, char **argv) {
    return sextant::main(argc, argv);
}
