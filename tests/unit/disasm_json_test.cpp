// --json disasm: the text writer takes the listing's lines on a road of its
// own (fixed member names written as they are, raw words straight into its
// buffer); every other sink gets them as events.  Both must describe the same
// document, with the file's names and source lines escaped.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "image/object_file.h"
#include "map/commands/disassemble.h"
#include "json/elements.h"
#include "json/writer.h"

#ifdef SEXTANT_HAVE_ELFGEN
#include "tests/unit/veltro_fixture.h"
#endif

namespace sextant {

namespace {

#ifdef SEXTANT_HAVE_ELFGEN

using veltro_test::BfdPtr;
using veltro_test::open_dsp;

std::string write(const json::Element &element) {
    std::ostringstream out;
    json::Writer::write(element, out);
    return out.str();
}

class DisasmJson : public testing::Test {
  protected:
    void SetUp() override {
        dir = testing::TempDir();
        if (!dir.empty() && dir.back() == '/')
            dir.pop_back();
        source = "disasm_json_" + std::to_string(getpid()) + ".c";
        std::ofstream(dir + "/" + source, std::ios::binary)
            << "/* \"quoted\" */\n\tx = '\\';\n</script><b>\n";
        yaml = R"(
header: {flags: 0x20A}
sections:
  - {name: "code|1", flags: [ALLOC, EXECINSTR], addr: 0x100,
     words: [0x01230002, 0x00123456, 0x01230002]}
symbols:
  - {name: "</script><b>", value: 0x100, size: 2, type: FUNC, section: "code|1"}
  - {name: "q\"t", value: 0x102, type: FUNC, section: "code|1"}
dwarf:
  units:
    - name: )" +
               source + R"(
      comp_dir: )" +
               dir + R"(
      files: [)" +
               source + R"(]
      subprograms:
        - {name: "</script><b>", low_pc: 0x100, high_pc: 0x102, decl_file: 1, decl_line: 1}
      lines:
        - {address: 0x100, file: 1, line: 2}
        - {address: 0x101, line: 3}
        - {address: 0x102, end_sequence: true}
)";
    }
    void TearDown() override { std::remove((dir + "/" + source).c_str()); }

    // An opened file and its gathered listing; the command reads the file
    // while its JSON is written.
    struct Gathered {
        Gathered(const std::string &yaml, const DisasmOptions &options, Diagnostics &diagnostics,
                 RunContext &ctx)
            : file(open_dsp(yaml)), object(adopt_recognised(file.get(), "x")),
              cmd(object, options, diagnostics, ctx) {
            EXPECT_TRUE(cmd.gather());
        }
        BfdPtr file;
        ObjectFile object;
        DisasmInfo cmd;
    };

    // The listing's JSON member, freshly gathered: a streamed listing is
    // meant to be read once.
    json::Object::Member gather() {
        gathered.reset();
        gathered.emplace(yaml, options, diagnostics, ctx);
        return gathered->cmd.dump_json();
    }

    std::string dir, source, yaml;
    DisasmOptions options;
    Diagnostics diagnostics{"sextant", Diagnostics::as_written};
    RunContext ctx;
    std::optional<Gathered> gathered;
};

TEST_F(DisasmJson, TheWritersRoadAndTheEventsGiveTheSameDocument) {
    for (bool stream : {false, true}) {
        for (bool lines : {false, true}) {
            SCOPED_TRACE(testing::Message() << "stream " << stream << ", -l -S " << lines);
            options.stream = stream;
            options.line_numbers = options.source = lines;
            const std::string fast = write(gather().element);
            const json::Object::Member member = gather();
            const std::string events =
                write(static_cast<const json::Generated &>(member.element).build());
            EXPECT_EQ(fast, events);

            // By hand from the fixture: the label of </script><b> at 0x100,
            // written as it is (JSON needs no escape of '<' or '/'), and the
            // symbol q"t with its quotation mark escaped; 24-bit addresses.
            EXPECT_NE(fast.find(R"({"type" : "symbol","address" : 256,"name" : "<</script><b>>"},)"
                                R"({"type" : "insn","address" : 256,"address_width" : 24,)"
                                R"("raw" : "01230002","disasm" : "r0 = r1 + 2;","location" : )"),
                      std::string::npos)
                << fast;
            EXPECT_NE(fast.find(R"({"type" : "symbol","address" : 258,"name" : "<q\"t>"})"),
                      std::string::npos)
                << fast;
            const nlohmann::json parsed = nlohmann::json::parse(fast);
            const nlohmann::json &content = parsed.at("code").at("content");
            ASSERT_EQ(content.size(), 5u) << fast;
            if (!lines) {
                EXPECT_TRUE(content[1].at("location").is_null());
                EXPECT_FALSE(content[1].contains("context"));
                continue;
            }
            // Rows 2 and 3 of the source: the first use shows its lines from
            // 1, the next line only itself.
            const std::string path = dir + "/" + source;
            EXPECT_EQ(content[1].at("location"), nlohmann::json({path, "</script><b>", 2}));
            EXPECT_EQ(content[1].at("context"),
                      nlohmann::json({"/* \"quoted\" */", "\tx = '\\';"}));
            EXPECT_EQ(content[2].at("location"), nlohmann::json({path, "</script><b>", 3}));
            EXPECT_EQ(content[2].at("context"), nlohmann::json({"</script><b>"}));
            EXPECT_NE(fast.find(R"("context" : ["/* \"quoted\" */","\tx = '\\';"]})"),
                      std::string::npos)
                << fast;
        }
    }
}

#endif // SEXTANT_HAVE_ELFGEN

} // namespace

} // namespace sextant
