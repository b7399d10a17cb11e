// Option registry: recognisers, conversions, parsing and the dump, checked
// against the option table.
#include <gtest/gtest.h>

#include <sstream>

#include "map/cli/errors.h"
#include "map/cli/options.h"

namespace sextant {

namespace {

// Options::Instance() is one shared registry, so it is reset before and after each test to keep
// parsed values from reaching later tests.
class OptionsTest : public ::testing::Test {
  protected:
    void SetUp() override { Options::Instance()->reset(); }
    void TearDown() override { Options::Instance()->reset(); }
};

TEST(OptionNames, Recognisers) {
    struct Case {
        const char *cmd, *flag;
        bool valid, boolean;
    } cases[] = {
        {"disasm", "-E", true, true},
        {"datadump", "-E", true, true},
        {"symlist", "-E", false, false},
        {"disasm", "--elide-min", true, false},
        {"disasm", "--elide_min", true, false},
        {"disasm", "--elide-min=3", false, false},
        {"disasm", "-s", true, false},
        {"datadump", "-l", true, false},  // words_per_line
        {"symlist", "-l", true, true},    // line_numbers
        {"memusage", "-f", true, true},   // split_by_file
        {"global", "-f", true, false},    // file
        {"help", "--disasm", true, true}, // topics are the command names
        {"help", "--Disasm", false, false},
        {"arch", "--json", false, false},
        {"global", "--j", false, false},  // long flags have at least four characters
        {"global", "-jj", false, false},
    };
    // One letter can mean different options per command: -l is words_per_line (a value) for
    // datadump but line_numbers (boolean) for symlist. A flag carrying "=value" is rejected.
    for (const Case &c : cases) {
        // The normaliser accepts a flag that either recogniser knows.
        EXPECT_EQ(c.valid,
                  Options::valid_short_flag(c.cmd, c.flag) || Options::valid_long_flag(c.cmd, c.flag))
            << c.cmd << " " << c.flag;
        EXPECT_EQ(c.boolean, Options::bool_flag(c.cmd, c.flag)) << c.cmd << " " << c.flag;
    }
    // The long name comes back hyphenated even though the underscore form is also recognised.
    EXPECT_EQ("start-address", Options::short_to_long_flag("disasm", "-s"));
    EXPECT_EQ("words-per-line", Options::short_to_long_flag("datadump", "-l"));
    // Every leading dash is stripped, three in this case.
    EXPECT_EQ("elide_min", Options::remove_flag_prefix("---elide_min"));
    EXPECT_TRUE(Options::valid_command("versions"));
    EXPECT_FALSE(Options::valid_command("Versions"));
}

TEST(OptionConversions, IntegersAndBooleans) {
    struct IntCase {
        const char *text;
        int failed;
        int32_t value;
    } ints[] = {
        {"4096", 0, 4096}, {"007", 0, 7},     {"2147483647", 0, 2147483647},
        {"2147483648", 1, 0}, {"99999999999999999999", 1, 0}, {"0x1000", 1, 0},
        {"+5", 1, 0},      {"5 ", 1, 0},      {"", 1, 0},   {"abc", 1, 0},
    };
    for (const IntCase &c : ints) {
        int32_t v = 0;
        EXPECT_EQ(c.failed, Options::string2int(c.text, &v)) << c.text;
        EXPECT_EQ(c.value, v) << c.text; // untouched on failure
    }
    struct BoolCase {
        const char *text;
        int failed;
        bool value;
    } bools[] = {{"0", 0, false}, {"false", 0, false}, {"1", 0, true}, {"true", 0, true},
                 {"TRUE", 1, false}, {"yes", 1, false}, {"", 1, false}};
    for (const BoolCase &c : bools) {
        bool v = false;
        EXPECT_EQ(c.failed, Options::string2bool(c.text, &v)) << c.text;
        EXPECT_EQ(c.value, v) << c.text;
    }
}

TEST_F(OptionsTest, ParseStoresValuesPerCommand) {
    Options *o = Options::Instance();
    // Each parse_command appends to cmd_order, even for the unknown "bogus" that returns 1. Values
    // are stored per command, so datadump's elide_min keeps its default of 5.
    EXPECT_EQ(0, o->parse_command("disasm"));
    EXPECT_EQ(0, o->parse_flag("disasm", "elide_min", "3", false));
    EXPECT_EQ(0, o->parse_flag("disasm", "l", "true", false)); // a short letter is accepted
    EXPECT_EQ(0, o->parse_command("disasm"));
    EXPECT_EQ(0, o->parse_flag("disasm", "elide_min", "9", false));
    // Rejected values (a negative address, zero words per line) leave the default, so
    // start_address reads -1 below. An unknown option name returns 0 and is dropped.
    EXPECT_EQ(1, o->parse_flag("disasm", "start_address", "-5", false));
    EXPECT_EQ(0, o->parse_flag("disasm", "no_such_option", "x", false)); // ignored
    EXPECT_EQ(1, o->parse_command("bogus"));
    EXPECT_EQ(1, o->parse_flag("datadump", "words_per_line", "0", false)); // no progress
    EXPECT_EQ(0, o->parse_flag("datadump", "words_per_line", "1", false));

    EXPECT_EQ(9, o->get_disasm_elide_min()); // the later group wins
    EXPECT_TRUE(o->get_disasm_line_numbers());
    EXPECT_FALSE(o->get_symlist_line_numbers());
    EXPECT_EQ(-1, o->get_disasm_start_address());
    EXPECT_EQ(5, o->get_datadump_elide_min());
    EXPECT_EQ(1, o->get_datadump_words_per_line());
    EXPECT_TRUE(o->get_disasm_flag());
    EXPECT_EQ((std::vector<std::string>{"disasm", "disasm", "bogus"}), o->cmd_order);

    // The help topic reads true even though the value text was "false", and the help command's
    // flag is set as well.
    EXPECT_EQ(0, o->parse_flag("help", "disasm", "false", false));
    EXPECT_TRUE(o->get_help_disasm());
    EXPECT_TRUE(o->get_help_flag());
}

TEST_F(OptionsTest, InvalidValueWarnsOnStandardOutput) {
    testing::internal::CaptureStdout();
    // The warning is printed, to standard output, only because the last argument is true.
    EXPECT_EQ(1, Options::Instance()->parse_flag("disasm", "elide_min", "x", true));
    EXPECT_EQ("warning: invalid option for flag elide_min on command disasm: 3\n",
              testing::internal::GetCapturedStdout());
}

TEST_F(OptionsTest, DumpOfAFreshRegistry) {
    errors::program_name = "sextant";
    std::ostringstream os;
    os << *Options::Instance();
    const std::string dump = os.str();
    // The dump starts with two heading lines. After them come one line per command and one per
    // option in the form command[name / 'letter']: value. The debug_file default shown equals
    // program_name with ".debug" appended.
    EXPECT_EQ(0u, dump.find("Options:\nprogram_name: sextant\nglobal: 0\narch: 0\n"));
    for (const char *line :
         {"\ndisasm[elide / 'E']: 0\n", "\ndisasm[elide_min / 'i']: 5\n",
          "\ndisasm[start_address / 's']: -1\n", "\ndatadump[words_per_line / 'l']: 4\n",
          "\nglobal[file / 'f']: \n", "\nglobal[debug_file / 'D']: sextant.debug\n"})
        EXPECT_NE(std::string::npos, dump.find(line)) << line;
    // One line per command and per option after the two heading lines.
    EXPECT_EQ(2 + NUM_COMMANDS + option_table_size,
              std::count(dump.begin(), dump.end(), '\n'));
}

} // namespace

} // namespace sextant
