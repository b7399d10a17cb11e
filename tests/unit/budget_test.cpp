// Budget files: every malformed file is refused with its position (a typo
// must never let a build pass), and each rule holds or breaks on figures
// worked out by hand.
#include "diff/budget.h"

#include <gtest/gtest.h>

#include <string>

namespace sextant {

namespace {

using budget::Budget;

struct Malformed {
    const char *text;
    const char *error; // after "b.yaml:"
};

// Lines and columns counted by hand, 1-based, pointing at the offending key
// or value.
constexpr Malformed kMalformed[] = {
    {"regions:\n  DM1: {max_usd: 90%}\n",
     "2:9: unknown key `max_usd' in region `DM1' (known: max_used, min_free, min_largest_free, "
     "max_growth)"},
    {"region:\n  DM1: {max_used: 90%}\n",
     "1:1: unknown key `region' in the budget (known: regions, files, symbols, stack)"},
    {"stack:\n  main: {}\n", "2:3: root pattern `main': no limit given (max_depth)"},
    {"stack:\n  main: {max_depth: 10%}\n",
     "2:21: max_depth: a percentage needs a region here (10%)"},
    {"stack:\n  \"\": {max_depth: 1}\n", "2:3: an empty root pattern"},
    {"regions:\n  DM1: {max_used: -5}\n", "2:19: max_used: a limit cannot be negative (-5)"},
    {"regions:\n  DM1: {max_used: 12.5}\n",
     "2:19: max_used: `12.5' is not a whole number or a percentage"},
    {"regions:\n  DM1: {max_used: 101%}\n", "2:19: max_used: `101%' is more than 100%"},
    {"regions:\n  DM1: {max_used: [1]}\n",
     "2:19: max_used: a limit must be a number or a percentage"},
    {"regions:\n  DM1: {max_used: 1, max_used: 2}\n",
     "2:22: key `max_used' given twice in region `DM1'"},
    {"regions:\n  DM1: {}\n", "2:3: region `DM1': no limit given"},
    {"regions: [DM1]\n", "1:10: regions must be a mapping"},
    {"files:\n  \"*.c\": {max: 10%}\n", "2:16: max: a percentage needs a region here (10%)"},
    {"files:\n  \"*.c\": {max: {}}\n", "2:16: max: no region given"},
    {"symbols:\n  \"$_c*\": {max: 4}\n",
     "2:12: unknown key `max' in symbol pattern `$_c*' (known: max_size)"},
    {"symbols:\n  \"$_c*\": {}\n", "2:3: symbol pattern `$_c*': no limit given (max_size)"},
    {"regions:\n  DM1: {max_used: 90%\n", "3:1: end of map flow not found"},
    {"files:\n  \"*/x.c\": {}\n", "2:3: file pattern `*/x.c': no limit given (max)"},
    // Rules after a second document would be read by nobody; an empty
    // document has no position of its own: its `---' after content is.
    {"regions:\n  DM1: {max_used: 1}\n---\nregions:\n  PM: {max_used: 1}\n",
     "4:1: a second YAML document: a budget file holds one"},
    {"---\n---\nregions:\n  PM: {max_used: 1}\n",
     "3:1: a second YAML document: a budget file holds one"},
};

TEST(Budget, MalformedFilesAreRefusedWithTheirPosition) {
    for (const Malformed &m : kMalformed) {
        SCOPED_TRACE(m.text);
        Budget b;
        std::string error;
        EXPECT_FALSE(budget::parse("b.yaml", m.text, b, error));
        EXPECT_EQ(error, std::string("b.yaml:") + m.error);
    }
}

TEST(Budget, ReadsEveryKindOfRule) {
    const char *text = R"(regions:
  DM1:    { max_used: 90% }
  PM_RAM: { max_used: 3800, min_free: 200, min_largest_free: 64, max_growth: 128 }
files:
  "*/filters/*.c": { max: 512 }
  "*/main.c": { max: {DM1: 256, PM_RAM: 12.5%} }
symbols:
  "$_coeffs*": { max_size: 64 }
)";
    Budget b;
    std::string error;
    ASSERT_TRUE(budget::parse("b.yaml", text, b, error)) << error;
    ASSERT_EQ(b.regions.size(), 2u);
    EXPECT_EQ(b.regions[0].region, "DM1");
    EXPECT_EQ(b.regions[0].at.line, 2);
    EXPECT_TRUE(b.regions[0].max_used->percent);
    EXPECT_EQ(b.regions[0].max_used->amount, 90000000u); // millionths of a percent
    EXPECT_EQ(b.regions[1].max_growth->amount, 128u);
    EXPECT_EQ(b.regions[1].min_largest_free->amount, 64u);
    ASSERT_EQ(b.files.size(), 2u);
    EXPECT_EQ(b.files[0].max->amount, 512u);
    EXPECT_EQ(b.files[1].max_in_region.at("PM_RAM").amount, 12500000u);
    ASSERT_EQ(b.symbols.size(), 1u);
    EXPECT_EQ(b.symbols[0].max_size.amount, 64u);

    // An empty file holds no rule.
    Budget empty;
    EXPECT_TRUE(budget::parse("e.yaml", "", empty, error));
    EXPECT_TRUE(empty.regions.empty() && empty.files.empty() && empty.symbols.empty());
}

TEST(Budget, PercentagesResolveTowardTheStricterSide) {
    budget::Limit l{.amount = 90000000, .percent = true, .text = "90%"};
    // 90% of 768 is 691.2: at most 691 used, at least 692 free.
    EXPECT_EQ(l.resolve(768, true), 691u);
    EXPECT_EQ(l.resolve(768, false), 692u);
    EXPECT_EQ(l.resolve(1000, true), 900u);
    EXPECT_EQ(l.resolve(1000, false), 900u);
    // No overflow at the top of the range.
    budget::Limit all{.amount = 100000000, .percent = true, .text = "100%"};
    EXPECT_EQ(all.resolve(UINT64_MAX, true), UINT64_MAX);
    budget::Limit units{.amount = 5, .percent = false, .text = "5"};
    EXPECT_EQ(units.resolve(768, true), 5u);
}

budget::Figures figures(uint64_t dm_used, uint64_t dm_largest) {
    budget::Figures f;
    f.regions.push_back({"DM1", "words", 768, dm_used, 768 - dm_used, 2, dm_largest, false, ""});
    f.regions.push_back({"PM_RAM", "octets", 4096, 3000, 1096, 1, 1096, true, ""});
    f.files.push_back({"/p/filters/fir.c", "DM1", 300});
    f.files.push_back({"/p/filters/fir.c", "PM_RAM", 250});
    f.files.push_back({"/p/main.c", "DM1", 100});
    f.symbols.push_back({"$_coeffs_a", "DM1", 80});
    f.symbols.push_back({"$_coeffs_b", "DM1", 64});
    return f;
}

TEST(Budget, RulesHoldAndBreak) {
    const char *text = R"(regions:
  DM1: { max_used: 90%, min_largest_free: 100, max_growth: 16 }
  PM_RAM: { min_free: 1000 }
files:
  "*/filters/*.c": { max: 512 }
  "*/main.c": { max: {DM1: 100} }
  "*/nothing/*": { max: 1 }
symbols:
  "$_coeffs*": { max_size: 64 }
)";
    Budget b;
    std::string error;
    ASSERT_TRUE(budget::parse("b.yaml", text, b, error)) << error;

    // Old: 680 used.  New: 700 used (limit 691), largest free 90 (limit
    // 100), growth 20 (limit 16); PM free 1096 holds; fir.c 550 over both
    // regions (limit 512); main.c 100 in DM1 holds (at the limit); one
    // symbol of 80 over 64.
    budget::Figures old = figures(680, 88), now = figures(700, 90);
    budget::Outcome o = budget::check(b, now, &old);
    std::vector<std::string> rules;
    for (const budget::Violation &v : o.broken)
        rules.push_back(v.rule + " " + v.limit + " " + v.value);
    EXPECT_EQ(rules, (std::vector<std::string>{
                         "regions.DM1.max_used 691 words (90% of 768) 700 words",
                         "regions.DM1.min_largest_free 100 words 90 words",
                         "regions.DM1.max_growth 16 words 20 words",
                         "files.\"*/filters/*.c\".max 512 550",
                         "symbols.\"$_coeffs*\".max_size 64 words 80 words",
                     }));
    EXPECT_EQ(o.broken[0].message, "DM1: used 700 words, more than max_used 691 words (90% of 768)");
    EXPECT_EQ(o.warnings,
              (std::vector<std::string>{"b.yaml:7:3: file pattern `*/nothing/*' matches no source file"}));
    EXPECT_TRUE(o.errors.empty());

    // Without an old build the growth rule is skipped, with a note.
    budget::Outcome alone = budget::check(b, now, nullptr);
    EXPECT_EQ(alone.broken.size(), 4u);
    EXPECT_EQ(alone.notes, (std::vector<std::string>{
                               "b.yaml:2:3: max_growth of `DM1' not checked: no old build to "
                               "compare with"}));

    // Everything within its limits.
    budget::Figures fine = figures(600, 168);
    fine.files[0].amount = 100;
    fine.symbols[0].size = 10;
    EXPECT_TRUE(budget::check(b, fine, &fine).broken.empty());
}

TEST(Budget, AMisspeltRegionIsAnErrorNotAPass) {
    Budget b;
    std::string error;
    ASSERT_TRUE(budget::parse("b.yaml", "regions:\n  DMl: { max_used: 1 }\n", b, error));
    budget::Figures now = figures(700, 90);
    budget::Outcome o = budget::check(b, now, nullptr);
    EXPECT_TRUE(o.broken.empty());
    EXPECT_EQ(o.errors, (std::vector<std::string>{"b.yaml:2:3: no region `DMl' in the build"}));
}

TEST(Budget, RegionsThatCannotBeDecidedAreErrorsAtTheRule) {
    // RAM is a data and a code region; AAA has no figures.  Figures by hand:
    // RAM data 4 of 1024 words, RAM code 200 of 1024.
    budget::Figures f;
    f.regions.push_back({"RAM", "words", 1024, 4, 1020, 1, 1020, false, ""});
    f.regions.push_back({"RAM", "words", 1024, 200, 824, 1, 824, true, ""});
    f.regions.push_back({"AAA", "words", 0, 0, 0, 0, 0, false, "failed to find size symbol"});
    struct Case {
        const char *text;
        const char *error;  // "" when the budget can be decided
        size_t broken;      // rules broken, when decided
    };
    const Case cases[] = {
        {"regions:\n  RAM: {max_used: 100}\n",
         "b.yaml:2:3: region `RAM' is both the data region `RAM' and the code region `RAM' of "
         "the new build: write `RAM.data' or `RAM.code'",
         0},
        {"regions:\n  RAM.code: {max_used: 100}\n", "", 1},
        {"regions:\n  RAM.data: {max_used: 100}\n", "", 0},
        {"regions:\n  AAA: {max_used: 100}\n",
         "b.yaml:2:3: region `AAA' has no figures in the new build: failed to find size symbol",
         0},
        {"files:\n  \"*\": {max: {AAA: 1}}\n",
         "b.yaml:2:3: region `AAA' has no figures in the new build: failed to find size symbol",
         0},
        {"files:\n  \"*\": {max: {RAM.code: 1}}\n",
         "b.yaml:2:3: max of `RAM.code': a file limit names a region by its plain name only", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Budget b;
        std::string error;
        ASSERT_TRUE(budget::parse("b.yaml", c.text, b, error)) << error;
        const budget::Outcome o = budget::check(b, f, &f);
        if (*c.error) {
            ASSERT_EQ(o.errors.size(), 1u);
            EXPECT_EQ(o.errors[0], c.error);
            EXPECT_TRUE(o.broken.empty() && o.held.empty());
        } else {
            EXPECT_TRUE(o.errors.empty());
            EXPECT_EQ(o.broken.size(), c.broken);
            EXPECT_EQ(o.broken.size() + o.held.size(), 1u);
        }
    }
}

// Stack rules in words: a root's depth is compared only when known; a lower
// bound breaks the rule (nothing shows it holds) unless it already exceeds
// the limit, and without worked-out figures no stack rule is decided.
TEST(Budget, StackRules) {
    budget::Figures f;
    f.stacks_worked_out = true;
    // Two static functions named helper are two roots, told apart by address.
    f.stacks = {{"main", 6, true, "", ""},
                {"isr", 1, false, "incomplete: call through r3 at 0x112", ""},
                {"task2", 9, false, "unbounded: recursion walk -> walk", ""},
                {"helper@0x10", 3, true, "", "helper"},
                {"helper@0x20", 8, true, "", "helper"}};
    struct Case {
        const char *text;
        size_t broken, held, warnings;
        const char *value; // of the first broken rule
    };
    const Case cases[] = {
        {"stack:\n  main: {max_depth: 6}\n", 0, 1, 0, ""},
        {"stack:\n  main: {max_depth: 5}\n", 1, 0, 0, "6 words"},
        {"stack:\n  isr: {max_depth: 100}\n", 1, 0, 0, "unknown"},
        {"stack:\n  task2: {max_depth: 8}\n", 1, 0, 0, "at least 9 words"},
        {"stack:\n  \"*\": {max_depth: 6}\n", 3, 0, 0, "unknown"},
        {"stack:\n  helper: {max_depth: 5}\n", 1, 0, 0, "8 words"},
        {"stack:\n  nothing: {max_depth: 6}\n", 0, 0, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Budget b;
        std::string error;
        ASSERT_TRUE(budget::parse("b.yaml", c.text, b, error)) << error;
        const budget::Outcome o = budget::check(b, f, nullptr);
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(o.broken.size(), c.broken);
        EXPECT_EQ(o.held.size(), c.held);
        EXPECT_EQ(o.warnings.size(), c.warnings);
        if (c.broken) {
            EXPECT_EQ(o.broken[0].value, c.value);
        }
    }
    Budget b;
    std::string error;
    ASSERT_TRUE(budget::parse("b.yaml", "stack:\n  main: {max_depth: 6}\n", b, error));
    const budget::Outcome none = budget::check(b, budget::Figures{}, nullptr);
    ASSERT_EQ(none.errors.size(), 1u);
    EXPECT_EQ(none.errors[0],
              "b.yaml:2:3: stack rule `main' not checked: no stack figures were worked out here");
    EXPECT_TRUE(none.broken.empty() && none.held.empty());
}

} // namespace

} // namespace sextant
