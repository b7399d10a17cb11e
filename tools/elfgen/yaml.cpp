// YAML front end: turns a description into the model of elfgen.h.  Every
// map is checked for unknown keys and every error names the line it is on.
// yaml-cpp's exceptions and our own stop at parse(); none escapes.
#include "tools/elfgen/elfgen.h"
#include "tools/elfgen/emit.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <unordered_set>

namespace elfgen {
namespace {

// Error raised by every check in this file and caught in parse(), which puts "line N: " before the
// message unless line is 0. fail() builds it from a node's mark, and parse_elf() builds it from a
// pending section name or from the assembler's report.
struct DescError {
    int line; // 1-based, 0 = unknown
    std::string msg;
};

// One row of a name table: lookup() matches `name` exactly and case-sensitively and returns
// `value`.
struct Name {
    std::string_view name;
    uint64_t value;
};

// Section type names accepted in place of a number. named() still takes any number that fits in 32
// bits, so a type with no name here, such as 12 or 13, can be written as a number.
constexpr std::array<Name, 17> kSectionTypes{{
    {"NULL", 0},
    {"PROGBITS", 1},
    {"SYMTAB", 2},
    {"STRTAB", 3},
    {"RELA", 4},
    {"HASH", 5},
    {"DYNAMIC", 6},
    {"NOTE", 7},
    {"NOBITS", 8},
    {"REL", 9},
    {"SHLIB", 10},
    {"DYNSYM", 11},
    {"INIT_ARRAY", 14},
    {"FINI_ARRAY", 15},
    {"PREINIT_ARRAY", 16},
    {"GROUP", 17},
    {"SYMTAB_SHNDX", 18},
}};

// Flag names combined by flags(). The last two take their values from elf.h constants and the rest
// are literal bit masks that OR together, so "WRITE|ALLOC" gives 0x3.
constexpr std::array<Name, 11> kSectionFlags{{
    {"WRITE", 0x1},
    {"ALLOC", 0x2},
    {"EXECINSTR", 0x4},
    {"MERGE", 0x10},
    {"STRINGS", 0x20},
    {"INFO_LINK", 0x40},
    {"LINK_ORDER", 0x80},
    {"GROUP", 0x200},
    {"TLS", 0x400},
    {"BREVO", elf::SHF_VELTRO_BREVO},
    {"PRIVATE", elf::SHF_VELTRO_PRIVATE},
}};

// Symbol type names. parse_symbol() limits the result to 4 bits, so a numeric type above 15 is
// rejected.
constexpr std::array<Name, 7> kSymbolTypes{{
    {"NOTYPE", 0},
    {"OBJECT", 1},
    {"FUNC", 2},
    {"SECTION", 3},
    {"FILE", 4},
    {"COMMON", 5},
    {"TLS", 6},
}};

// Binding names, also limited to 4 bits by parse_symbol().
constexpr std::array<Name, 3> kBindings{{{"LOCAL", 0}, {"GLOBAL", 1}, {"WEAK", 2}}};

// File type names for the header's type, limited to 16 bits by parse_header().
constexpr std::array<Name, 5> kFileTypes{
    {{"NONE", 0}, {"REL", 1}, {"EXEC", 2}, {"DYN", 3}, {"CORE", 4}}};

// Machine names for the header's machine, limited to 16 bits. Two entries take their values from
// elf.h constants.
constexpr std::array<Name, 7> kMachines{{
    {"NONE", 0},
    {"VELTRO", elf::EM_VELTRO},
    {"VELTRO_ALT", elf::EM_VELTRO_ALT},
    {"386", 3},
    {"ARM", 40},
    {"X86_64", 62},
    {"AARCH64", 183},
}};

// Byte order spellings for the header's data and a section's word_endian. Value 1 means big endian
// and 0 means little, and callers use the value directly as their byte-order flag.
constexpr std::array<Name, 4> kByteOrders{{{"big", 1}, {"little", 0}, {"MSB", 1}, {"LSB", 0}}};

// One Parser handles one description. Its members throw DescError on the first problem and carry
// per-file state between the steps of parse_elf(): the queued section names and the DWARF address
// width.
class Parser {
  public:
    // Picks the kind of document from the top-level keys, then hands the whole map to one parser.
    // The scan looks at every key before deciding, so an "archive" key anywhere wins over
    // "content" or "text". The chosen parser then reports keys that do not belong to that kind as
    // unknown.
    Document run(const YAML::Node &root) {
        Document doc;
        // An empty document loads as a null node and yields a default Document without any checks.
        if (root.IsNull())
            return doc;
        need_map(root, "the description");
        bool archive = false, raw = false;
        for (auto kv : root) {
            std::string k = key(kv.first);
            archive |= k == "archive";
            raw |= k == "content" || k == "text";
        }
        if (archive) {
            doc.kind = Document::Kind::Archive;
            parse_archive_doc(root, doc.archive);
        } else if (raw) {
            doc.kind = Document::Kind::Raw;
            parse_raw_doc(root, doc);
        } else {
            parse_elf(root, doc.elf, "the description");
        }
        return doc;
    }

  private:
    // ---- scalar helpers ---------------------------------------------------

    [[noreturn]] static void fail(const YAML::Node &n, const std::string &msg) {
        throw DescError{n.Mark().is_null() ? 0 : n.Mark().line + 1, msg};
    }

    static void need_map(const YAML::Node &n, const std::string &what) {
        if (!n.IsMap())
            fail(n, what + " must be a map of keys");
    }

    static void need_seq(const YAML::Node &n, const std::string &what) {
        if (!n.IsSequence())
            fail(n, what + " must be a list");
    }

    // Keys that are lists or maps are rejected here, so every later comparison of a key against a
    // name works on plain text.
    static std::string key(const YAML::Node &n) {
        if (!n.IsScalar())
            fail(n, "a key must be a plain name");
        return n.Scalar();
    }

    static std::string str(const YAML::Node &n, const std::string &what) {
        // A key given with no value reads as empty text rather than an error. Callers that need a
        // real value, such as boolean() or a flag name, then fail on the empty text.
        if (n.IsNull())
            return "";
        if (!n.IsScalar())
            fail(n, what + " must be a text");
        return n.Scalar();
    }

    [[noreturn]] static void unknown(const YAML::Node &k, const std::string &where,
                                     std::initializer_list<std::string_view> keys) {
        std::string list;
        for (std::string_view s : keys)
            list += (list.empty() ? "" : ", ") + std::string(s);
        // The key was already accepted by key(), so Scalar() holds its text. The message lists the
        // accepted keys in the order the caller gave them.
        fail(k,
             "unknown key '" + k.Scalar() + "' in " + where + " (expected one of: " + list + ")");
    }

    // Decimal, 0x hex, 0o octal or 0b binary, with an optional '-' when
    // `allow_negative` (the two's complement is returned).
    static bool parse_number(std::string_view s, uint64_t &v, bool &negative) {
        // The sign is stripped before the prefix test, so "-0x10" is read as hex 0x10 and then
        // negated. A prefix needs at least one digit after it: "0x" alone stays base 10 and then
        // fails on the 'x'.
        negative = !s.empty() && s[0] == '-';
        if (negative)
            s.remove_prefix(1);
        int base = 10;
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
            base = 16;
        else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B'))
            base = 2;
        else if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O'))
            base = 8;
        if (base != 10)
            s.remove_prefix(2);
        if (s.empty())
            return false;
        v = 0;
        // Underscores are skipped anywhere as digit separators, so "1_000" reads as 1000 and
        // "0xff_ff" as 0xffff.
        for (char c : s) {
            if (c == '_')
                continue;
            // Letters map to 10..15 and any other character maps to 99. The base test below
            // therefore rejects letters in decimal as well as stray characters in every base.
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : 99;
            // The check comes before multiplying. v * base + d fits in 64 bits exactly when v is
            // at most (UINT64_MAX - d) / base, so the result never wraps.
            if (d >= base || v > (UINT64_MAX - d) / base)
                return false;
            v = v * base + d;
        }
        // Two's complement in 64 bits: "-5" yields 5 up to here and returns 0xFFFFFFFFFFFFFFFB
        // with negative set. Each caller decides whether to accept a negative value.
        if (negative)
            v = ~v + 1;
        return true;
    }

    // An unsigned number of at most `bits` bits.
    static uint64_t num(const YAML::Node &n, const std::string &what, unsigned bits = 64) {
        uint64_t v;
        bool neg;
        // Negative numbers are refused here even though parse_number accepts them. Code that
        // allows a sign, as words() does, calls parse_number itself.
        if (!n.IsScalar() || !parse_number(n.Scalar(), v, neg) || neg)
            fail(n, "bad number '" + (n.IsScalar() ? n.Scalar() : std::string("(not a scalar)")) +
                        "' for " + what);
        // The width is checked by shifting. With bits 8, "255" passes and "256" fails because 256
        // >> 8 is 1.
        if (bits < 64 && v >> bits)
            fail(n, "value '" + n.Scalar() + "' for " + what + " does not fit in " +
                        std::to_string(bits) + " bits");
        return v;
    }

    static bool boolean(const YAML::Node &n, const std::string &what) {
        // Only the six lowercase spellings are accepted. "True", "1" or an empty value all fail.
        std::string s = str(n, what);
        if (s == "true" || s == "yes" || s == "on")
            return true;
        if (s == "false" || s == "no" || s == "off")
            return false;
        fail(n, "bad boolean '" + s + "' for " + what + " (true or false)");
    }

    template <size_t N>
    static const Name *lookup(const std::array<Name, N> &table, std::string_view s) {
        // Linear scan. Each name appears once within a table, so the first match is the only one.
        for (const Name &e : table)
            if (e.name == s)
                return &e;
        return nullptr;
    }

    template <size_t N> static std::string names(const std::array<Name, N> &table) {
        std::string list;
        for (const Name &e : table)
            list += (list.empty() ? "" : ", ") + std::string(e.name);
        return list;
    }

    // A symbolic name from `table` or a number.
    template <size_t N>
    static uint64_t named(const YAML::Node &n, const std::array<Name, N> &table,
                          const std::string &what, unsigned bits) {
        // A table name is tried before a number. For kMachines the text "386" is found as a name
        // and gives 3, not the number 386.
        if (n.IsScalar())
            if (const Name *e = lookup(table, n.Scalar()))
                return e->value;
        uint64_t v;
        bool neg;
        // The number is parsed here only to choose the message that lists the table's names. The
        // accepted value is read again by num(), so the width check and its message come from
        // there.
        if (!n.IsScalar() || !parse_number(n.Scalar(), v, neg) || neg)
            fail(n, "bad " + what + " '" + (n.IsScalar() ? n.Scalar() : std::string()) +
                        "' (a number or one of: " + names(table) + ")");
        return num(n, what, bits);
    }

    // Flags as a number, "A|B" or a list of names and numbers.
    static uint64_t flags(const YAML::Node &n, unsigned bits) {
        // The flags from every item or part are ORed together. Repeats are harmless, and an empty
        // string or an empty list gives 0.
        uint64_t v = 0;
        // Reads one flag as a table name or a non-negative number. Errors point at `item`, which
        // is the list element for the list form but the whole flags value for the "A|B" form.
        auto one = [&](const YAML::Node &item, std::string_view text) {
            if (const Name *e = lookup(kSectionFlags, text))
                return e->value;
            uint64_t x;
            bool neg;
            if (!parse_number(text, x, neg) || neg)
                fail(item, "bad section flag '" + std::string(text) +
                               "' (a number or one of: " + names(kSectionFlags) + ")");
            return x;
        };
        if (n.IsSequence()) {
            for (const YAML::Node &item : n)
                v |= one(item, str(item, "a section flag"));
        } else {
            // Splits the text on '|' and trims spaces around each part. "ALLOC | 0x100" gives 0x2
            // | 0x100 = 0x102, and empty parts, as in "A||B", are skipped.
            std::string s = str(n, "flags");
            size_t start = 0;
            // The condition lets a trailing '|' produce one last empty part, which is skipped. The
            // loop ends when no further '|' is found.
            while (start <= s.size()) {
                size_t bar = s.find('|', start);
                std::string part =
                    s.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
                while (!part.empty() && part.front() == ' ')
                    part.erase(0, 1);
                while (!part.empty() && part.back() == ' ')
                    part.pop_back();
                if (!part.empty())
                    v |= one(n, part);
                if (bar == std::string::npos)
                    break;
                start = bar + 1;
            }
        }
        // The width is checked on the combined value. With a 32-bit class, a flag at bit 32 or
        // above fails even though each part parsed on its own.
        if (bits < 64 && v >> bits)
            fail(n, "section flags do not fit in " + std::to_string(bits) + " bits");
        return v;
    }

    // Octets written as hex digits, blanks allowed between them.
    static Bytes hex_octets(const YAML::Node &n, const std::string &what) {
        // A null value gives no octets. Each pair of digits makes one octet, high digit first:
        // "dead be ef" gives four octets, while "de ad\nbe" gives two and then fails on the
        // leftover digit.
        std::string s = str(n, what);
        Bytes b;
        // There is at most one octet per two characters, so this reservation covers input without
        // blanks exactly and input with blanks amply.
        b.reserve(s.size() / 2);
        int hi = -1;
        for (char c : s) {
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
                continue;
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0)
                fail(n, "bad hex digit '" + std::string(1, c) + "' in " + what);
            if (hi < 0) {
                hi = d;
            } else {
                // hi holds the first digit of a pair and is -1 when no digit is waiting.
                b.push_back(static_cast<unsigned char>(hi << 4 | d));
                hi = -1;
            }
        }
        if (hi >= 0)
            fail(n, what + " has an odd number of hex digits");
        return b;
    }

    static Bytes text_octets(const YAML::Node &n, const std::string &what) {
        // The text's bytes are copied unchanged, with no terminating NUL.
        std::string s = str(n, what);
        return Bytes(s.begin(), s.end());
    }

    // ---- sections ---------------------------------------------------------

    // `words` with `word_size` 2, 3 (24 bits stored in 4 octets), 4 or 8.
    static void words(const YAML::Node &list, unsigned word_size, bool big, Bytes &out) {
        // Called by parse_section() only after the whole section map is read, so word_size and
        // word_endian apply whatever order the keys come in.
        need_seq(list, "words");
        // Size 3 keeps a 24-bit range but writes 4 octets per word. 0x123456 passes, 0x1000000
        // fails, and each word adds 4 octets to the contents.
        const unsigned bits = word_size == 3 ? 24 : 8 * word_size;
        const unsigned stored = word_size == 3 ? 4 : word_size;
        out.reserve(list.size() * stored);
        detail::Emitter e(out, big);
        for (const YAML::Node &w : list) {
            uint64_t v;
            bool neg;
            // Unlike num(), this accepts negatives. parse_number has already returned them in
            // two's complement.
            if (!w.IsScalar() || !parse_number(w.Scalar(), v, neg))
                fail(w, "bad word '" + (w.IsScalar() ? w.Scalar() : std::string()) + "'");
            // A 64-bit word needs its own mask because shifting 1 left by 64 is undefined in C++.
            const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
            // Negative words are two's complement within the word width.
            bool ok = neg ? (~v + 1) <= (uint64_t{1} << (bits - 1)) : (v & ~mask) == 0;
            if (!ok)
                fail(w,
                     "word '" + w.Scalar() + "' does not fit in " + std::to_string(bits) + " bits");
            // Masking keeps only the low `bits` bits of a negative value, so "-1" with word_size 2
            // becomes 0xFFFF. The emitter receives that value and the stored width.
            e.uint(v & mask, stored);
        }
    }

    void parse_section(const YAML::Node &n, const ElfFile &f, Section &s) {
        need_map(n, "a section");
        // Fields holding addresses or sizes are as wide as the file's class. parse_elf() reads the
        // class from the header before any section is parsed.
        const unsigned bits = f.elf_class == 64 ? 64 : 32;
        // Node handles are cheap copies; the loop's pairs do not outlive it.
        YAML::Node content_key, words_node;
        // By default words are 4 octets in the file's own byte order, unless word_size or
        // word_endian say otherwise.
        unsigned word_size = 4;
        bool word_big = f.big_endian;
        // Counts the content keys given, so that more than one can be refused after the loop.
        // content_key keeps the last one given, so the error can name its line.
        int contents = 0;
        for (auto kv : n) {
            std::string k = key(kv.first);
            const YAML::Node &v = kv.second;
            if (k == "name")
                s.name = str(v, "name");
            else if (k == "type")
                s.type = static_cast<uint32_t>(named(v, kSectionTypes, "section type", 32));
            else if (k == "flags")
                s.flags = flags(v, bits);
            else if (k == "addr")
                s.addr = num(v, "addr", bits);
            else if (k == "align")
                s.align = num(v, "align", bits);
            else if (k == "entsize")
                s.entsize = num(v, "entsize", bits);
            else if (k == "link" || k == "info") {
                // A link or info value is an index when it is a non-negative number below 2^32.
                // Anything else is taken as a section name, stored in link_name or info_name, and
                // queued so parse_elf() can check it after all sections are read. "link: 3" sets
                // index 3, while "link: .strtab" records the name.
                uint64_t x;
                bool neg;
                std::string t = str(v, k);
                std::string &name = k == "link" ? s.link_name : s.info_name;
                uint32_t &index = k == "link" ? s.link : s.info;
                if (parse_number(t, x, neg) && !neg && !(x >> 32)) {
                    index = static_cast<uint32_t>(x);
                } else {
                    name = t;
                    pending_sections_.push_back(
                        {t, v.Mark().line + 1, "section '" + s.name + "': " + k});
                }
            } else if (k == "content") {
                // Keys are taken in map order, and a later content key overwrites an earlier one.
                // The count checked after the loop turns that case into an error.
                s.content = hex_octets(v, "content");
                content_key = v, ++contents;
            } else if (k == "text") {
                s.content = text_octets(v, "text");
                content_key = v, ++contents;
            } else if (k == "string" || k == "strings") {
                // Each text followed by its NUL, as .debug_comment holds them.
                auto add = [&](const YAML::Node &t) {
                    // With "strings: [a, bc]" the contents become 'a', 0, 'b', 'c', 0.
                    std::string x = str(t, k);
                    s.content.insert(s.content.end(), x.begin(), x.end());
                    s.content.push_back(0);
                };
                if (k == "strings") {
                    need_seq(v, "strings");
                    for (const YAML::Node &t : v)
                        add(t);
                } else {
                    add(v);
                }
                content_key = v, ++contents;
            } else if (k == "words") {
                // The words are only remembered here. They are encoded after the loop, once
                // word_size and word_endian are known.
                words_node = v, content_key = v, ++contents;
            } else if (k == "code") {
                // Instructions are kept as text here. parse_elf() assembles them after the symbols
                // are read.
                s.code = parse_code(v);
                content_key = v, ++contents;
            } else if (k == "word_size") {
                // Read as an 8-bit number first, so a huge value fails with a width message before
                // the allowed sizes are checked.
                word_size = static_cast<unsigned>(num(v, "word_size", 8));
                if (word_size != 2 && word_size != 3 && word_size != 4 && word_size != 8)
                    fail(v, "word_size must be 2, 3 (24 bits in 4 octets), 4 or 8");
            } else if (k == "word_endian") {
                const Name *e = lookup(kByteOrders, str(v, "word_endian"));
                if (!e)
                    fail(v, "word_endian must be big or little");
                word_big = e->value;
            } else if (k == "size") {
                s.size = num(v, "size", bits);
            } else if (k == "fill") {
                s.fill = static_cast<unsigned char>(num(v, "fill", 8));
            } else {
                unknown(kv.first, "a section",
                        {"name", "type", "flags", "addr", "align", "entsize", "link", "info",
                         "content", "text", "string", "strings", "words", "word_size",
                         "word_endian", "size", "fill", "code"});
            }
        }
        if (contents > 1)
            fail(content_key, "section '" + s.name +
                                  "': give only one of content, text, string, strings, words, code");
        // A default node is null, so this runs only when words was given with a value. words()
        // then rejects a scalar or map because it is not a list.
        if (words_node.IsSequence() || words_node.IsScalar() || words_node.IsMap())
            words(words_node, word_size, word_big, s.content);
        // NOBITS sections hold no octets in the file, so any content key is an error for them,
        // while size alone is allowed.
        if (s.type == elf::SHT_NOBITS && contents)
            fail(content_key, "section '" + s.name + "' is NOBITS: give its size, not contents");
        // size may exceed the contents but never fall below them. NOBITS sections are exempt
        // because they have no contents to compare.
        if (s.size && *s.size < s.content.size() && s.type != elf::SHT_NOBITS)
            fail(n, "section '" + s.name + "': size is smaller than its contents");
        // Filled sections are built in memory; keep a typo from asking for gigabytes.
        if (s.size && s.type != elf::SHT_NOBITS && *s.size > (uint64_t{1} << 30))
            fail(n,
                 "section '" + s.name + "': size above 1 GiB; use NOBITS for large empty sections");
    }

    // `code`: functions as instruction lists (assembled once all sections are known).
    Code parse_code(const YAML::Node &n) {
        // Keys may come in any order. Each function must have a name, while local and insns may be
        // left out.
        need_map(n, "code");
        Code c;
        for (auto kv : n) {
            std::string k = key(kv.first);
            const YAML::Node &v = kv.second;
            if (k == "version") {
                c.version = static_cast<unsigned>(num(v, "version", 8));
            } else if (k == "brevo") {
                c.brevo = boolean(v, "brevo");
            } else if (k == "functions") {
                need_seq(v, "functions");
                for (const YAML::Node &fn : v) {
                    need_map(fn, "a function");
                    CodeFunction f;
                    bool named = false;
                    for (auto fk : fn) {
                        std::string name = key(fk.first);
                        const YAML::Node &fv = fk.second;
                        if (name == "name") {
                            f.name = str(fv, "name");
                            named = true;
                        } else if (name == "local") {
                            f.local = boolean(fv, "local");
                        } else if (name == "insns") {
                            need_seq(fv, "insns");
                            for (const YAML::Node &i : fv) {
                                f.insns.push_back(str(i, "an instruction"));
                                // Each instruction's 1-based source line is stored beside it in
                                // the same order, or 0 when yaml-cpp gives no mark, so that errors
                                // raised later by the assembler can name the line.
                                f.lines.push_back(i.Mark().is_null() ? 0 : i.Mark().line + 1);
                            }
                        } else {
                            unknown(fk.first, "a function", {"name", "local", "insns"});
                        }
                    }
                    // Checked after the loop, so the name key may appear anywhere in the
                    // function's map.
                    if (!named)
                        fail(fn, "a function needs a name");
                    c.functions.push_back(std::move(f));
                }
            } else {
                unknown(kv.first, "code", {"version", "brevo", "functions"});
            }
        }
        return c;
    }

    void parse_symbol(const YAML::Node &n, const ElfFile &f, Symbol &s) {
        need_map(n, "a symbol");
        // value and size follow the class width. type and binding are limited to 4 bits each
        // because ELF packs them together into the single st_info octet.
        const unsigned bits = f.elf_class == 64 ? 64 : 32;
        for (auto kv : n) {
            std::string k = key(kv.first);
            const YAML::Node &v = kv.second;
            if (k == "name")
                s.name = str(v, "name");
            else if (k == "value")
                s.value = num(v, "value", bits);
            else if (k == "size")
                s.size = num(v, "size", bits);
            else if (k == "type")
                s.type = static_cast<uint8_t>(named(v, kSymbolTypes, "symbol type", 4));
            else if (k == "binding")
                s.binding = static_cast<uint8_t>(named(v, kBindings, "symbol binding", 4));
            else if (k == "other")
                s.other = static_cast<uint8_t>(num(v, "other", 8));
            else if (k == "section") {
                std::string t = str(v, "section");
                uint64_t x;
                bool neg;
                // A numeric section is a raw index limited to 16 bits by num(). "section: 5" sets
                // shndx 5, while "section: 70000" fails.
                if (parse_number(t, x, neg) && !neg) {
                    s.shndx = static_cast<uint16_t>(num(v, "section index", 16));
                } else {
                    s.section = t;
                    // ABS, UND, COMMON and an empty name are stored as given but not queued, since
                    // none of them names a listed section.
                    if (t != "ABS" && t != "UND" && t != "COMMON" && !t.empty())
                        pending_sections_.push_back(
                            {t, v.Mark().line + 1, "symbol '" + s.name + "'"});
                }
            } else
                unknown(kv.first, "a symbol",
                        {"name", "value", "size", "type", "binding", "section", "other"});
        }
    }

    // ---- header, DWARF, overrides -----------------------------------------

    void parse_header(const YAML::Node &n, ElfFile &f) {
        // Two passes over the same map. The first reads only class, so entry gets the right width
        // even when it comes before class.
        need_map(n, "header");
        // The class decides field widths below, so read it first.
        for (auto kv : n)
            if (key(kv.first) == "class") {
                f.elf_class = static_cast<unsigned>(num(kv.second, "class", 8));
                // Any other class is refused. Later code turns elf_class into a width with the
                // rule "64 means 64 bits, anything else 32".
                if (f.elf_class != 32 && f.elf_class != 64)
                    fail(kv.second, "class must be 32 or 64");
            }
        const unsigned bits = f.elf_class == 64 ? 64 : 32;
        for (auto kv : n) {
            std::string k = key(kv.first);
            const YAML::Node &v = kv.second;
            if (k == "class")
                continue;
            if (k == "data") {
                const Name *e = lookup(kByteOrders, str(v, "data"));
                if (!e)
                    fail(v, "data must be big or little");
                // "big" and "MSB" select big endian; "little" and "LSB" select little.
                f.big_endian = e->value;
            } else if (k == "osabi")
                f.osabi = static_cast<uint8_t>(num(v, "osabi", 8));
            else if (k == "type")
                f.type = static_cast<uint16_t>(named(v, kFileTypes, "file type", 16));
            else if (k == "machine")
                f.machine = static_cast<uint16_t>(named(v, kMachines, "machine", 16));
            else if (k == "flags")
                f.flags = static_cast<uint32_t>(num(v, "flags", 32));
            else if (k == "entry")
                f.entry = num(v, "entry", bits);
            else
                unknown(kv.first, "header",
                        {"class", "data", "osabi", "type", "machine", "flags", "entry"});
        }
    }

    // Keys are handled in document order, so files must come before lines for line_rows() to check
    // file numbers against them. After the loop each file's dir may be 0 or any index up to the
    // number of include_dirs: with two include directories, dir may be 0, 1 or 2, and 3 fails.
    void parse_unit(const YAML::Node &n, CompileUnit &u) {
        need_map(n, "a compile unit");
        for (auto kv : n) {
            std::string k = key(kv.first);
            const YAML::Node &v = kv.second;
            if (k == "name")
                u.name = str(v, "name");
            else if (k == "comp_dir")
                u.comp_dir = str(v, "comp_dir");
            else if (k == "producer")
                u.producer = str(v, "producer");
            else if (k == "language")
                u.language = static_cast<uint32_t>(num(v, "language", 16));
            else if (k == "include_dirs") {
                need_seq(v, "include_dirs");
                for (const YAML::Node &d : v)
                    u.include_dirs.push_back(str(d, "an include directory"));
            } else if (k == "files") {
                need_seq(v, "files");
                for (const YAML::Node &fn : v)
                    u.files.push_back(file_entry(fn));
            } else if (k == "subprograms") {
                need_seq(v, "subprograms");
                for (const YAML::Node &sn : v)
                    u.subprograms.push_back(subprogram(sn));
            } else if (k == "variables") {
                need_seq(v, "variables");
                for (const YAML::Node &vn : v)
                    u.variables.push_back(variable(vn));
            } else if (k == "lines") {
                need_seq(v, "lines");
                line_rows(v, u);
            } else
                unknown(kv.first, "a compile unit",
                        {"name", "comp_dir", "producer", "language", "include_dirs", "files",
                         "subprograms", "variables", "lines"});
        }
        // Check here too so that the message can name a line.
        for (size_t i = 0; i < u.files.size(); ++i)
            if (u.files[i].dir > u.include_dirs.size())
                fail(n, "file '" + u.files[i].name + "': dir " + std::to_string(u.files[i].dir) +
                            " is not in include_dirs");
    }

    static FileEntry file_entry(const YAML::Node &n) {
        FileEntry fe;
        // A plain scalar is shorthand for a file that has only a name and keeps the default dir.
        if (n.IsScalar()) {
            fe.name = n.Scalar();
            return fe;
        }
        need_map(n, "a file");
        for (auto kv : n) {
            std::string k = key(kv.first);
            if (k == "name")
                fe.name = str(kv.second, "name");
            else if (k == "dir")
                fe.dir = static_cast<uint32_t>(num(kv.second, "dir", 32));
            else
                unknown(kv.first, "a file", {"name", "dir"});
        }
        return fe;
    }

    Subprogram subprogram(const YAML::Node &n) {
        // Addresses use addr_bits_, which parse_elf() sets from the class before any DWARF is
        // read.
        need_map(n, "a subprogram");
        Subprogram s;
        for (auto kv : n) {
            std::string k = key(kv.first);
            const YAML::Node &v = kv.second;
            if (k == "name")
                s.name = str(v, "name");
            else if (k == "low_pc")
                s.low_pc = num(v, "low_pc", addr_bits_);
            else if (k == "high_pc")
                s.high_pc = num(v, "high_pc", addr_bits_);
            else if (k == "decl_file")
                s.decl_file = static_cast<uint32_t>(num(v, "decl_file", 32));
            else if (k == "decl_line")
                s.decl_line = static_cast<uint32_t>(num(v, "decl_line", 32));
            else if (k == "external")
                s.external = boolean(v, "external");
            else if (k == "section")
                s.section = str(v, "section");
            else
                unknown(kv.first, "a subprogram",
                        {"name", "low_pc", "high_pc", "decl_file", "decl_line", "external",
                         "section"});
        }
        // high_pc equal to low_pc is accepted; only a range that runs backwards fails.
        if (s.high_pc < s.low_pc)
            fail(n, "subprogram '" + s.name + "': high_pc is below low_pc");
        return s;
    }

    Variable variable(const YAML::Node &n) {
        need_map(n, "a variable");
        Variable var;
        for (auto kv : n) {
            std::string k = key(kv.first);
            const YAML::Node &v = kv.second;
            if (k == "name")
                var.name = str(v, "name");
            else if (k == "address")
                var.address = num(v, "address", addr_bits_);
            else if (k == "decl_file")
                var.decl_file = static_cast<uint32_t>(num(v, "decl_file", 32));
            else if (k == "decl_line")
                var.decl_line = static_cast<uint32_t>(num(v, "decl_line", 32));
            else if (k == "external")
                var.external = boolean(v, "external");
            else if (k == "section")
                var.section = str(v, "section");
            else
                unknown(kv.first, "a variable",
                        {"name", "address", "decl_file", "decl_line", "external", "section"});
        }
        return var;
    }

    // Rows inherit file and line from the row before, so a listing of
    // consecutive instructions only names what changes.
    void line_rows(const YAML::Node &list, CompileUnit &u) {
        u.rows.reserve(list.size());
        uint32_t file = 1, line = 1;
        bool have_prev = false;
        uint64_t prev = 0;
        for (const YAML::Node &n : list) {
            need_map(n, "a line row");
            LineRow r;
            r.file = file;
            r.line = line;
            bool has_addr = false;
            for (auto kv : n) {
                std::string k = key(kv.first);
                const YAML::Node &v = kv.second;
                if (k == "address")
                    r.address = num(v, "address", addr_bits_), has_addr = true;
                else if (k == "file")
                    r.file = static_cast<uint32_t>(num(v, "file", 32));
                else if (k == "line")
                    r.line = static_cast<uint32_t>(num(v, "line", 32));
                else if (k == "end_sequence")
                    r.end_sequence = boolean(v, "end_sequence");
                else if (k == "section")
                    r.section = str(v, "section");
                else
                    unknown(kv.first, "a line row",
                            {"address", "file", "line", "end_sequence", "section"});
            }
            // have_prev is false only for the first row of each sequence, so only that row may
            // name a section.
            if (have_prev && !r.section.empty())
                fail(n, "only the first row of a sequence names a section");
            if (!has_addr)
                fail(n, "a line row needs an address");
            // End rows are exempt from the file check. Every other row needs a file from 1 up to
            // the number of files read so far.
            if (!r.end_sequence && (r.file == 0 || r.file > u.files.size()))
                fail(n, "line row file " + std::to_string(r.file) + " is not in the file table (" +
                            std::to_string(u.files.size()) + " files; list files before lines)");
            // Addresses may repeat but must not fall within a sequence. After an end row, the next
            // sequence may start at any address.
            if (have_prev && r.address < prev)
                fail(n, "line row address goes backwards within a sequence");
            have_prev = !r.end_sequence;
            prev = r.address;
            file = r.end_sequence ? 1 : r.file;
            line = r.end_sequence ? 1 : r.line;
            u.rows.push_back(r);
        }
        // An empty list passes, since no sequence was ever opened.
        if (have_prev)
            fail(list, "the last line row must have end_sequence: true");
    }

    void parse_dwarf(const YAML::Node &n, Dwarf &d) {
        need_map(n, "dwarf");
        for (auto kv : n) {
            std::string k = key(kv.first);
            const YAML::Node &v = kv.second;
            if (k == "version") {
                d.version = static_cast<unsigned>(num(v, "version", 8));
                if (d.version < 2 || d.version > 5)
                    fail(v, "DWARF version must be 2 to 5");
            } else if (k == "aranges")
                d.aranges = boolean(v, "aranges");
            else if (k == "reloc_type")
                d.reloc_type = static_cast<uint32_t>(num(v, "reloc_type", 32));
            else if (k == "units") {
                need_seq(v, "units");
                for (const YAML::Node &un : v) {
                    d.units.emplace_back();
                    parse_unit(un, d.units.back());
                }
            } else
                unknown(kv.first, "dwarf", {"version", "aranges", "reloc_type", "units"});
        }
    }

    static void fields(const YAML::Node &k, const YAML::Node &v, char table,
                       std::vector<FieldOverride> &out) {
        // Each override field is checked by name against the table chosen by `table`. On a miss
        // the message quotes `known` as detail::known_field left it. Values are read as full
        // 64-bit numbers, with no width check here.
        std::string name = key(k), known;
        if (!detail::known_field(table, name, known))
            fail(k, "unknown field '" + name + "' (known: " + known + ")");
        out.push_back({name, num(v, name)});
    }

    // Within a section or symbol override, every key other than the one that picks the target is a
    // field to override.
    void parse_override(const YAML::Node &n, Damage &d) {
        need_map(n, "override");
        for (auto kv : n) {
            std::string k = key(kv.first);
            const YAML::Node &v = kv.second;
            if (k == "header") {
                need_map(v, "override header");
                for (auto f : v)
                    fields(f.first, f.second, 'h', d.header);
            } else if (k == "sections") {
                need_seq(v, "override sections");
                for (const YAML::Node &sn : v) {
                    need_map(sn, "a section override");
                    SectionOverride so;
                    bool named_one = false;
                    for (auto f : sn) {
                        if (key(f.first) == "section") {
                            std::string t = str(f.second, "section");
                            uint64_t x;
                            bool neg;
                            // As with link and info, a number is an index of up to 32 bits and
                            // anything else is a section name, queued for the check at the end of
                            // parse_elf().
                            if (parse_number(t, x, neg) && !neg)
                                so.index =
                                    static_cast<uint32_t>(num(f.second, "section index", 32));
                            else
                                so.section = t,
                                pending_sections_.push_back(
                                    {t, f.second.Mark().line + 1, "section override"});
                            named_one = true;
                        } else {
                            fields(f.first, f.second, 's', so.fields);
                        }
                    }
                    // The target key may sit anywhere in the map, so its absence can only be
                    // detected after the loop.
                    if (!named_one)
                        fail(sn, "a section override needs 'section' (a name or an index)");
                    d.sections.push_back(std::move(so));
                }
            } else if (k == "symbols") {
                need_seq(v, "override symbols");
                for (const YAML::Node &sn : v) {
                    need_map(sn, "a symbol override");
                    SymbolOverride so;
                    bool named_one = false;
                    for (auto f : sn) {
                        if (key(f.first) == "symbol")
                            so.symbol = str(f.second, "symbol"), named_one = true;
                        else
                            fields(f.first, f.second, 'y', so.fields);
                    }
                    if (!named_one)
                        fail(sn, "a symbol override needs 'symbol' (a name)");
                    d.symbols.push_back(std::move(so));
                }
            } else
                unknown(kv.first, "override", {"header", "sections", "symbols"});
        }
    }

    static void parse_patches(const YAML::Node &n, std::vector<Patch> &out) {
        // Each patch needs both an offset and some bytes. If both content and text appear, the one
        // later in the map wins.
        need_seq(n, "patch");
        for (const YAML::Node &pn : n) {
            need_map(pn, "a patch");
            Patch p;
            bool has_offset = false, has_bytes = false;
            for (auto kv : pn) {
                std::string k = key(kv.first);
                if (k == "offset")
                    p.offset = num(kv.second, "offset"), has_offset = true;
                else if (k == "content")
                    p.bytes = hex_octets(kv.second, "content"), has_bytes = true;
                else if (k == "text")
                    p.bytes = text_octets(kv.second, "text"), has_bytes = true;
                else
                    unknown(kv.first, "a patch", {"offset", "content", "text"});
            }
            if (!has_offset || !has_bytes)
                fail(pn, "a patch needs an offset and content (hex) or text");
            out.push_back(std::move(p));
        }
    }

    // ---- documents --------------------------------------------------------

    void parse_elf(const YAML::Node &n, ElfFile &f, const std::string &where,
                   std::initializer_list<std::string_view> extra = {}) {
        // Cleared for each file because every archive member passes through here. Each member's
        // names are checked only against that member's own sections.
        pending_sections_.clear();
        // Header first: class and byte order shape what follows.
        for (auto kv : n)
            if (key(kv.first) == "header")
                parse_header(kv.second, f);
        // DWARF addresses are as wide as the file's class.
        addr_bits_ = f.elf_class == 64 ? 64 : 32;
        // Sections and symbols are kept as nodes and parsed after this loop. Every other key,
        // dwarf included, has been read by then, whatever the map order.
        YAML::Node sections, symbols;
        for (auto kv : n) {
            std::string k = key(kv.first);
            const YAML::Node &v = kv.second;
            bool is_extra = false;
            for (std::string_view e : extra)
                is_extra |= e == k;
            if (k == "header" || is_extra)
                continue;
            if (k == "sections")
                sections = v, need_seq(v, "sections");
            else if (k == "symbols") {
                // Any symbols key asks for a symbol table. A null value gives an empty table
                // instead of an error.
                symbols = v;
                f.symtab = true;
                if (!v.IsNull())
                    need_seq(v, "symbols");
            } else if (k == "dwarf") {
                f.dwarf.emplace();
                parse_dwarf(v, *f.dwarf);
            } else if (k == "override")
                parse_override(v, f.damage);
            else if (k == "patch")
                parse_patches(v, f.damage.patches);
            else if (k == "truncate")
                f.damage.truncate = num(v, "truncate");
            else
                unknown(
                    kv.first, where,
                    {"header", "sections", "symbols", "dwarf", "override", "patch", "truncate"});
        }
        // need_seq already ran on a given sections value. A missing key leaves the node null, so
        // the file has no sections.
        if (sections.IsSequence()) {
            f.sections.reserve(sections.size());
            for (const YAML::Node &sn : sections) {
                f.sections.emplace_back();
                parse_section(sn, f, f.sections.back());
            }
        }
        if (symbols.IsSequence()) {
            f.symbols.reserve(symbols.size());
            for (const YAML::Node &sn : symbols) {
                f.symbols.emplace_back();
                parse_symbol(sn, f, f.symbols.back());
            }
        }
        // Code after the symbols: its functions' symbols follow the listed ones.
        if (std::any_of(f.sections.begin(), f.sections.end(),
                        [](const Section &s) { return s.code.has_value(); })) {
            // The assembler runs only when some section has code. It reports its own line, 0 when
            // it has none, which parse() then prints without a prefix.
            std::string error;
            int line = 0;
            if (!assemble(f, error, &line))
                throw DescError{line, error};
        }
        // Names given before all sections were known are checked now.
        std::unordered_set<std::string_view> known;
        // Besides the listed sections, these names are accepted: the four DWARF section names when
        // dwarf is given, .symtab and .strtab when there is a symbol table, and .shstrtab always.
        // The set holds views into section names and literals, and f.sections is not resized while
        // it is used.
        for (const Section &s : f.sections)
            known.insert(s.name);
        if (f.dwarf)
            for (std::string_view s :
                 {".debug_abbrev", ".debug_info", ".debug_line", ".debug_aranges"})
                known.insert(s);
        if (f.symtab)
            known.insert({".symtab", ".strtab"});
        known.insert(".shstrtab");
        // Only the first unknown name is reported, in the order the names were met.
        for (const Pending &p : pending_sections_)
            if (!known.count(p.name))
                throw DescError{p.line, p.what + ": unknown section '" + p.name + "'"};
    }

    void parse_archive_doc(const YAML::Node &root, Archive &a) {
        // Only these top-level keys are accepted for an archive document, so a header or sections
        // key at this level fails as unknown.
        for (auto kv : root) {
            std::string k = key(kv.first);
            const YAML::Node &v = kv.second;
            if (k == "archive")
                parse_archive(v, a);
            else if (k == "patch")
                parse_patches(v, a.patches);
            else if (k == "truncate")
                a.truncate = num(v, "truncate");
            else
                unknown(kv.first, "an archive description", {"archive", "patch", "truncate"});
        }
    }

    void parse_archive(const YAML::Node &n, Archive &a) {
        need_map(n, "archive");
        for (auto kv : n) {
            std::string k = key(kv.first);
            const YAML::Node &v = kv.second;
            if (k == "symbol_index")
                a.symbol_index = boolean(v, "symbol_index");
            else if (k == "members") {
                need_seq(v, "members");
                for (const YAML::Node &mn : v) {
                    a.members.emplace_back();
                    parse_member(mn, a.members.back());
                }
            } else
                unknown(kv.first, "archive", {"symbol_index", "members"});
        }
    }

    void parse_member(const YAML::Node &n, ArchiveMember &m) {
        need_map(n, "an archive member");
        // The first pass reads only the name and raw contents and ignores other keys, because
        // whether those keys are allowed depends on raw.
        bool raw = false, has_name = false;
        for (auto kv : n) {
            std::string k = key(kv.first);
            if (k == "name")
                m.name = str(kv.second, "name"), has_name = true;
            else if (k == "content")
                m.raw = hex_octets(kv.second, "content"), raw = true;
            else if (k == "text")
                m.raw = text_octets(kv.second, "text"), raw = true;
        }
        // An empty name fails just like a missing one.
        if (!has_name || m.name.empty())
            fail(n, "an archive member needs a name");
        // A raw member is stored as given. Any other key, such as header or sections, is refused
        // rather than silently dropped.
        if (raw) {
            for (auto kv : n) {
                std::string k = key(kv.first);
                if (k != "name" && k != "content" && k != "text")
                    fail(kv.first, "member '" + m.name + "' has raw contents; key '" + k +
                                       "' does not apply");
            }
            return;
        }
        // Otherwise the member is a full ELF description. "name" is passed as an extra key, so
        // parse_elf() skips it instead of calling it unknown.
        m.elf.emplace();
        parse_elf(n, *m.elf, "an archive member", {"name"});
    }

    void parse_raw_doc(const YAML::Node &root, Document &doc) {
        // Unlike patch and truncate, content and text are counted, so giving both fails after the
        // loop.
        int contents = 0;
        for (auto kv : root) {
            std::string k = key(kv.first);
            const YAML::Node &v = kv.second;
            if (k == "content")
                doc.raw = hex_octets(v, "content"), ++contents;
            else if (k == "text")
                doc.raw = text_octets(v, "text"), ++contents;
            else if (k == "patch")
                parse_patches(v, doc.raw_patches);
            else if (k == "truncate")
                doc.raw_truncate = num(v, "truncate");
            else
                unknown(kv.first, "a raw description", {"content", "text", "patch", "truncate"});
        }
        if (contents > 1)
            fail(root, "give only one of content and text");
    }

    // A section name given before all sections were read. line is 1-based, taken from the node's
    // mark, and what prefixes the error, as in "section '.rel.text': link".
    struct Pending {
        std::string name;
        int line;
        std::string what;
    };
    std::vector<Pending> pending_sections_;
    // Width of DWARF variable, subprogram and line-row addresses. parse_elf() sets it from each
    // file's class before any DWARF is read.
    unsigned addr_bits_ = 32;
};

} // namespace

bool parse(const std::string &yaml, Document &doc, std::string &error) {
    try {
        // doc is assigned only when the whole description parses, so on failure it keeps whatever
        // it held before.
        doc = Parser().run(YAML::Load(yaml));
        return true;
    } catch (const DescError &e) {
        error = e.line ? "line " + std::to_string(e.line) + ": " + e.msg : e.msg;
    } catch (const YAML::DeepRecursion &e) {
        error =
            "line " + std::to_string(e.mark.line + 1) + ": the description is nested too deeply";
    } catch (const YAML::Exception &e) {
        error = e.mark.is_null() ? "YAML: " + e.msg
                                 : "line " + std::to_string(e.mark.line + 1) + ": " + e.msg;
    } catch (const std::exception &e) {
        error = std::string("description: ") + e.what();
    }
    return false;
}

bool build(const std::string &yaml, std::vector<unsigned char> &out, std::string &error) {
    Document doc;
    // Parsing fully precedes writing. write_document() runs only when parse() succeeded, and
    // either step's message ends up in error.
    return parse(yaml, doc, error) && write_document(doc, out, error);
}

} // namespace elfgen
