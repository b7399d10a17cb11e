// DataDump pieces that the end-to-end cases reach only partly: the word-line
// layout (elision, ASCII column, line width), the names that are never
// dumped, and the padding check.
#include "map/commands/datadump.h"

#include <gtest/gtest.h>

#include <string>

namespace sextant {

namespace {

// 24-bit words, most significant octet first.
OctetString words24(std::initializer_list<uint32_t> words, Endianness e = ENDIAN_BIG) {
    OctetString s(e);
    for (uint32_t w : words)
        for (int k = 0; k < 3; ++k)
            s.push_back(static_cast<uint8_t>(w >> (e == ENDIAN_BIG ? 16 - 8 * k : 8 * k)));
    return s;
}

std::string lines(const OctetString &data, unsigned opw, DatadumpLayout layout) {
    DatadumpSink sink;
    DataDump::format_words(sink, data, opw, layout);
    return sink.text;
}

DatadumpLayout layout(int32_t per_line, bool elide = false, int32_t elide_min = 5,
                      bool ascii = false) {
    DatadumpLayout l;
    l.words_per_line = per_line;
    l.elide = elide;
    l.elide_min = elide_min;
    l.ascii = ascii;
    return l;
}

TEST(DataDumpLines, Layout) {
    struct Case {
        const char *what;
        OctetString data;
        unsigned opw;
        DatadumpLayout layout;
        std::string want;
    } cases[] = {
        {"five words, four per line", words24({1, 2, 3, 4, 5}), 3, layout(4),
         "        000001 000002 000003 000004 \n        000005 \n"},
        {"two per line", words24({1, 2, 3}), 3, layout(2),
         "        000001 000002 \n        000003 \n"},
        {"a word and 4 equal ones is shown in full", words24({7, 7, 7, 7, 7, 8}), 3,
         layout(4, true), "        000007 000007 000007 000007 \n        000007 000008 \n"},
        {"a word and 5 equal ones: the 5 are elided", words24({7, 7, 7, 7, 7, 7, 8}), 3,
         layout(4, true), "        000007  ..  \n        000008 \n"},
        {"whole aligned words only", words24({0, 0, 0, 0, 0, 0, 5}), 3, layout(4, true),
         "        000000  ..  \n        000005 \n"},
        {"elision at the end of a full line gets a line of its own",
         words24({1, 2, 3, 4, 4, 4, 4, 4, 4, 4}), 3, layout(4, true),
         "        000001 000002 000003 000004 \n  ....  " + std::string(39, ' ') + " .. \n"},
        {"elision mark in the ASCII column of a short line",
         words24({0x414243, 0x444546, 0x444546, 0x444546}), 3, layout(4, true, 2, true),
         "        414243 444546   ....   " + std::string(22, ' ') + "ABCDEF ..  \n"},
        {"ASCII column in storage order, shorter last piece",
         OctetString(std::vector<uint8_t>{0x66, 0x55, 0x61, 0x62, 0x63, 0x64}, ENDIAN_LITTLE), 4,
         layout(4, false, 5, true), "        62615566 6463 " + std::string(31, ' ') + "fUabcd\n"},
        {"no words", OctetString(ENDIAN_BIG), 3, layout(4, true, 5, true), ""},
        // The registry refuses 0; the listing still makes progress without it.
        {"zero words per line acts as one", words24({1, 2}), 3, layout(0),
         "        000001 \n        000002 \n"},
        {"elide_min 0 elides nothing on its own", words24({1, 2}), 3, layout(4, true, 0),
         "        000001 000002 \n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lines(c.data, c.opw, c.layout), c.want) << c.what;
}

TEST(DataDumpLines, LongRunsBelowElideMinStayLinear) {
    // 200,000 equal words and an elide_min above the run: every word is
    // printed.  Comparing the rest of the run again for every word would take
    // some 10^10 word comparisons (minutes); the run is compared once.
    OctetString zeros(ENDIAN_BIG);
    std::vector<uint8_t> raw(3 * 200000, 0);
    zeros.append(raw.data(), raw.size());
    // (bench/run times datadump; the test holds the output.)
    std::string text = lines(zeros, 3, layout(4, true, 1000000));
    EXPECT_EQ(text.size(), 50000 * (8 + 4 * 7 + 1));
}

TEST(DataDumpNames, SymbolIsBad) {
    struct Case {
        const char *name;
        bool bad;
    } cases[] = {
        {"$dm.__Base", true}, {"$dm.__Size", true},   {"x.__Limit", true},  {".L0", true},
        {".L0abc", true},     {"$dm.__Size2", false}, {".__Base.x", false}, {".L1", false},
        {"a.L0", false},      {"__Base", false},      {"v", false},
    };
    for (const Case &c : cases) {
        asymbol sym{};
        sym.name = c.name;
        EXPECT_EQ(DataDump::symbol_is_bad(&sym), c.bad) << c.name;
    }
}

TEST(DataDumpPadding, SkipExpectedZerosWarnsPerOctetAndStopsAtTheEnd) {
    const uint8_t raw[] = {0x00, 0x05, 0xFF, 0x00};
    const uint8_t *p = raw;
    testing::internal::CaptureStderr();
    DataDump::skip_expected_zeros(p, raw + 4, 3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p, raw + 3);
    const std::string tail = "Ignoring and continuing.\n\n";
    EXPECT_NE(err.find("found `05'. " + tail), std::string::npos) << err;
    EXPECT_NE(err.find("found `FF'. " + tail), std::string::npos) << err;
    EXPECT_EQ(err.find("found `00'"), std::string::npos) << err;

    p = raw + 3;
    DataDump::skip_expected_zeros(p, raw + 4, 5); // never past the end
    EXPECT_EQ(p, raw + 4);
}

} // namespace

} // namespace sextant
