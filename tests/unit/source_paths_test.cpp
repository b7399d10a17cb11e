// Prefix maps and source directories: which name is shown, and where a file
// is looked for.  Expected names are worked out by hand from the rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map/support/source_paths.h"

namespace sextant {

namespace {

struct MapCase {
    std::vector<std::string> maps;
    std::string name, shown;
};

TEST(SourcePaths, LongestWholeComponentPrefixWins) {
    const MapCase cases[] = {
        // The longest OLD wins, whatever the order given.
        {{"/b=/x", "/b/r/app=/co"}, "/b/r/app/src/m.c", "/co/src/m.c"},
        {{"/b/r/app=/co", "/b=/x"}, "/b/r/app/src/m.c", "/co/src/m.c"},
        // OLD stops inside a component: no match ("ap" is not "app").
        {{"/b/r/ap=/x"}, "/b/r/app/m.c", "/b/r/app/m.c"},
        // An OLD ending in '/' matches up to it; OLD may be the whole name.
        {{"/b/=rel/"}, "/b/m.c", "rel/m.c"},
        {{"/b/m.c=/elsewhere/n.c"}, "/b/m.c", "/elsewhere/n.c"},
        // Relative names map too; NEW may be empty.
        {{"examples=/copy"}, "examples/src/m.c", "/copy/src/m.c"},
        {{"/b=", "/c=/d"}, "/b/m.c", "/m.c"},
        // A name is not a prefix of a longer component.
        {{"examples=/copy"}, "examples2/m.c", "examples2/m.c"},
    };
    for (const MapCase &c : cases) {
        SourcePaths p;
        ASSERT_TRUE(p.set(c.maps, {}));
        EXPECT_STREQ(p.shown(c.name.c_str()), c.shown.c_str()) << c.name;
        // Asked again (the cached answer), and after another name.
        EXPECT_STREQ(p.shown(c.name.c_str()), c.shown.c_str()) << c.name;
        EXPECT_STREQ(p.shown("/other/z.c"), "/other/z.c");
        EXPECT_STREQ(p.shown(c.name.c_str()), c.shown.c_str()) << c.name;
    }
}

TEST(SourcePaths, UnusedMapsInTheOrderGiven) {
    SourcePaths p;
    ASSERT_TRUE(p.set({"/zz=/a", "/b=/x", "/b/long=/y", "/q=/r"}, {}));
    p.shown("/b/long/m.c"); // /b/long wins over /b, which renames nothing
    EXPECT_EQ(p.unused(), (std::vector<std::string>{"/zz=/a", "/b=/x", "/q=/r"}));
}

TEST(SourcePaths, MalformedMapsAreRefused) {
    for (const char *bad : {"/b", "=/x", ""}) {
        SourcePaths p;
        const Status s = p.set({bad}, {});
        ASSERT_FALSE(s) << bad;
        EXPECT_NE(s.error().text().find(std::string("`") + bad + "'"), std::string::npos)
            << s.error().text();
    }
}

TEST(SourcePaths, DirectoriesUnderTheNamesLastComponents) {
    struct Case {
        std::vector<std::string> dirs;
        std::string name;
        std::vector<std::string> candidates;
    } cases[] = {
        {{}, "/b/r/m.c", {"/b/r/m.c"}},
        {{"d", "e/"},
         "/b/r/m.c",
         {"/b/r/m.c", "d/b/r/m.c", "d/r/m.c", "d/m.c", "e/b/r/m.c", "e/r/m.c", "e/m.c"}},
        // Repeated slashes are one separator; a tail that climbs is not tried.
        {{"d"}, "src//m.c", {"src//m.c", "d/src//m.c", "d/m.c"}},
        {{"d"}, "../up/m.c", {"../up/m.c", "d/up/m.c", "d/m.c"}},
    };
    for (const Case &c : cases) {
        SourcePaths p;
        ASSERT_TRUE(p.set({}, c.dirs));
        EXPECT_EQ(p.candidates(c.name), c.candidates) << c.name;
    }
}

} // namespace

} // namespace sextant
