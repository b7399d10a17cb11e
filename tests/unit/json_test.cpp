// Tests of the JSON element model and writer.  Writer output is checked both as
// exact text and by reading it back with an independent JSON parser.
#include "json/elements.h"
#include "json/writer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sextant {

namespace {

// The limits of int64 and 2^53: above 2^53 not every integer has a double, so 2^53+1 can only be
// held exactly as an integer.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kTwoTo53 = std::int64_t{1} << 53;

using json::Array;
using json::Boolean;
using json::Element;
using json::Null;
using json::Number;
using json::Object;
using json::String;

// Fails the test when the action returns normally; an exception of another type propagates out and
// fails the test through gtest. The message must match exactly.
void expect_exception(const std::function<void()> &action, const std::string &sMessage) {
    try {
        action();
        ADD_FAILURE() << "no json::Exception, expected \"" << sMessage << "\"";
    } catch (const json::Exception &exception) {
        EXPECT_EQ(exception.what(), sMessage);
    }
}

// Writes the element into a string for exact comparison.
std::string write(const Element &element) {
    std::ostringstream ostr;
    json::Writer::write(element, ostr);
    return ostr.str();
}

// Members go in the order given, each a Number made from a double; a repeated name in the list
// would throw.
Object make_object(std::initializer_list<std::pair<const char *, double>> members) {
    Object object;
    for (const auto &[pName, dValue] : members)
        object.insert(Object::Member(pName, Number(dValue)));
    return object;
}

// A number's value, read through the typed handle's conversion.
json::NumberValue number_of(const Element &element) {
    // Assigns the generic element into a Number handle, then converts through the handle; an
    // element of another kind throws "Type/ImpType mismatch", as
    // TypedHandleHoldingAnotherKindThrows shows.
    Number number;
    static_cast<Element &>(number) = element;
    return number;
}

// ---- Element model ----

TEST(JsonModel, DuplicateInsertThrowsAndLeavesObjectUnchanged) {
    // Every route into an Object is tried on a fresh object, so one rejected insert cannot affect
    // the next.
    const std::vector<std::pair<const char *, std::function<void(Object &)>>> inserts = {
        {"copy", [](Object &o) { o.insert(Object::Member("a", Number(2))); }},
        {"move",
         [](Object &o) {
             Object::Member member("a", Number(2));
             o.insert(std::move(member));
         }},
        {"at position", [](Object &o) { o.insert(Object::Member("a", Number(2)), o.begin()); }},
        {"emplace", [](Object &o) { o.emplace("a", Number(2)); }},
    };
    for (const auto &[pHow, insert] : inserts) {
        SCOPED_TRACE(pHow);
        Object object = make_object({{"a", 1}, {"b", 3}});
        // Kept so the comparison below can prove a rejected insert left no trace.
        const Object before = object;
        expect_exception([&] { insert(object); }, "Object member already exists: a");
        EXPECT_TRUE(object == before);
    }
}

// Objects large enough to be looked up through their index (a page's listing
// index has a member per function) keep the small ones' behaviour: order,
// rejection of a taken name, lookups after positional inserts, copies and
// clearing.
TEST(JsonModel, LargeObjectKeepsOrderAndRejectsTakenNames) {
    constexpr int kCount = 5000;
    Object object;
    for (int i = 0; i < kCount; ++i)
        object.emplace("m" + std::to_string(i), Number(i));
    // A positional insert at the front and an append through operator[] both have to reach the
    // lookup as well as the order.
    object.insert(Object::Member("first", Number(-1)), object.begin());
    object["last"] = Number(-2);
    expect_exception([&] { object.emplace("m4999", Number(0)); },
                     "Object member already exists: m4999");
    expect_exception([&] { object.insert(Object::Member("first", Number(0))); },
                     "Object member already exists: first");
    // 5000 numbered members plus "first" and "last": the two rejected inserts added nothing.
    ASSERT_EQ(object.size(), static_cast<std::size_t>(kCount + 2));
    EXPECT_EQ(object.begin()->name, "first");
    EXPECT_EQ(std::prev(object.end())->name, "last");
    int nExpected = 0;
    // Skips "first" and "last" and expects m0 to m4999 in between, in the order emplaced.
    for (auto it = std::next(object.begin()); it != std::prev(object.end()); ++it)
        EXPECT_EQ(it->name, "m" + std::to_string(nExpected++));
    const Object copy = object;
    // A step of 997 samples m0, m997, m1994, m2991, m3988 and m4985, checking the original's find
    // and the copy's const operator[].
    for (int i = 0; i < kCount; i += 997) {
        const std::string sName = "m" + std::to_string(i);
        ASSERT_TRUE(object.find(sName) != object.end()) << sName;
        EXPECT_TRUE(object.find(sName)->element == Number(i));
        EXPECT_TRUE(copy[sName] == Number(i));
    }
    EXPECT_TRUE(copy["first"] == Number(-1));
    // m5000 was never added, since the names run from m0 to m4999.
    EXPECT_TRUE(copy.find("m5000") == copy.end());
    EXPECT_TRUE(copy == object);
    object.clear();
    EXPECT_TRUE(object.find("m1") == object.end());
    object.emplace("m1", Number(7)); // free again after clear()
    EXPECT_TRUE(object["m1"] == Number(7));
    // The copy keeps its members after the original is cleared and refilled.
    EXPECT_TRUE(copy["m1"] == Number(1)); // the copy is its own
}

// A rejected insert must throw before moving, so the caller's member still holds its element.
TEST(JsonModel, RejectedRvalueMemberIsNotConsumed) {
    Object object = make_object({{"a", 1}});
    Object::Member member("a", String("kept"));
    EXPECT_THROW(object.insert(std::move(member)), json::Exception);
    EXPECT_TRUE(member.element == String("kept"));
}

// Positional inserts go before the iterator: c, then a in front, d appended, and b before c give
// a, b, c, d.
TEST(JsonModel, InsertionOrderAndPositions) {
    Object object;
    object.insert(Object::Member("c", Number(3)));
    object.insert(Object::Member("a", Number(1)), object.begin());
    object.emplace("d", Number(4));
    object.insert(Object::Member("b", Number(2)), object.find("c"));
    std::string sNames;
    for (Object::const_iterator it = object.begin(); it != object.end(); ++it)
        sNames += it->name;
    EXPECT_EQ(sNames, "abcd");
    EXPECT_EQ(object.size(), 4u);
    EXPECT_TRUE(object.find("D") == object.end()); // names are case-sensitive

    Array array;
    array.insert(Number(1));
    array.insert(Number(3));
    // The array goes from 1,3 to 0,1,3; inserting at begin()+2 then places 2 before 3.
    array.insert(Number(0), array.begin());
    array.insert(Number(2), array.begin() + 2);
    EXPECT_EQ(write(array), "[0,1,2,3]");
    // Erasing index 1 removes the value 1.
    array.erase(array.begin() + 1);
    EXPECT_EQ(write(array), "[0,2,3]");
}

TEST(JsonModel, DefaultAndResizedElementsAreNull) {
    EXPECT_EQ(Element().type(), json::NULL_ELEMENT);
    EXPECT_TRUE(Element() == Null());
    Array array;
    array.insert(Number(1));
    // Growing fills with nulls and shrinking drops the tail.
    array.resize(3);
    EXPECT_EQ(write(array), "[1,null,null]");
    array.resize(1);
    EXPECT_EQ(write(array), "[1]");
}

TEST(JsonModel, CopiesAreDeepAndIndependent) {
    Object original;
    Array list;
    list.insert(Number(1));
    original.insert(Object::Member("list", list));
    original.insert(Object::Member("name", String("x")));

    Object copy = original;
    copy["name"] = String("yz");
    copy["list"] = Array();
    copy["extra"] = Boolean(true);
    Element assigned;
    // A generic Element assigned from an Object compares equal to it.
    assigned = original;
    EXPECT_EQ(write(original), R"({"list" : [1],"name" : "x"})");
    EXPECT_EQ(write(copy), R"({"list" : [],"name" : "yz","extra" : true})");
    EXPECT_TRUE(assigned == original);

    // Assigning a value its own subtree must copy before the old tree goes.
    Object whole = original;
    // Replaces the object by its own "list" member. The const cast selects the const operator[],
    // which looks the member up instead of appending, and the value must be copied before the old
    // tree is released.
    static_cast<Element &>(whole) = static_cast<const Object &>(whole)["list"];
    EXPECT_EQ(write(whole), "[1]");
}

TEST(JsonModel, MovesTransferTheSubtreeAndLeaveNull) {
    Array data;
    data.insert(String("payload"));
    Object object;
    object.insert(Object::Member("data", std::move(data)));
    // A moved-from handle is left holding null, not an empty array.
    EXPECT_EQ(data.type(), json::NULL_ELEMENT);

    Object::Member member("m", std::move(object));
    EXPECT_EQ(object.type(), json::NULL_ELEMENT);
    Object root;
    root.insert(std::move(member));
    EXPECT_EQ(member.element.type(), json::NULL_ELEMENT);
    EXPECT_EQ(write(root), R"({"m" : {"data" : ["payload"]}})");

    // A moved-from typed handle no longer has its kind.
    expect_exception([&] { (void)object.size(); }, "Type/ImpType mismatch");
}

TEST(JsonModel, Equality) {
    Array oneTwo, oneTwoCopy, one;
    for (Array *pArray : {&oneTwo, &oneTwoCopy, &one})
        pArray->insert(Number(1));
    oneTwo.insert(Number(2));
    oneTwoCopy.insert(Number(2));
    // NaN is unequal to itself, so two NaN numbers compare unequal.
    const double dNan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *pCase;
        Element left, right;
        bool bEqual;
    } cases[] = {
        {"empty objects", Object(), Object(), true},
        {"same members", make_object({{"a", 1}, {"b", 2}}), make_object({{"a", 1}, {"b", 2}}),
         true},
        {"member order", make_object({{"a", 1}, {"b", 2}}), make_object({{"b", 2}, {"a", 1}}),
         false},
        {"member value", make_object({{"a", 1}}), make_object({{"a", 2}}), false},
        {"member count", make_object({{"a", 1}}), make_object({{"a", 1}, {"b", 2}}), false},
        {"arrays", oneTwo, oneTwoCopy, true},
        {"array sizes", oneTwo, one, false},
        {"empty array and object", Array(), Object(), false},
        {"number and string", Number(1), String("1"), false},
        {"NaN", Number(dNan), Number(dNan), false},
        {"zeros", Number(0.0), Number(-0.0), true},
        // Integers compare exactly, whatever type they came from; an integer
        // equals a double only when the double is that very integer.
        {"int and uint64", Number(5), Number(std::uint64_t{5}), true},
        {"-1 and 2^64-1", Number(-1), Number(~std::uint64_t{0}), false},
        {"2^63-1 and 2^63-2", Number(kInt64Max), Number(kInt64Max - 1), false},
        {"2^53+1 and double 2^53", Number(kTwoTo53 + 1), Number(9007199254740992.0), false},
        {"2^53 and double 2^53", Number(kTwoTo53), Number(9007199254740992.0), true},
        {"-1 and -1.0", Number(-1), Number(-1.0), true},
        {"0 and -0.0", Number(0), Number(-0.0), true},
        {"1 and 1.5", Number(1), Number(1.5), false},
        {"-2^63 and its double", Number(kInt64Min), Number(-9223372036854775808.0), true},
        {"2^64-1 and double 2^64", Number(~std::uint64_t{0}), Number(18446744073709551616.0),
         false},
        {"integer and NaN", Number(0), Number(dNan), false},
        {"strings", String(std::string("a\0b", 3)), String(std::string("a\0c", 3)), false},
        {"booleans", Boolean(true), Boolean(false), false},
        {"nulls", Null(), Element(), true},
    };
    // Both orders are checked, so equality must be symmetric in every case, mixed kinds included.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pCase);
        EXPECT_EQ(c.left == c.right, c.bEqual);
        EXPECT_EQ(c.right == c.left, c.bEqual);
    }
}

TEST(JsonModel, LookupAndIndexErrors) {
    Object object = make_object({{"a", 1}});
    // Only the const operator[] throws on a missing name; the non-const one appends a null member.
    const Object &constObject = object;
    expect_exception([&] { (void)constObject["b"]; }, "Object member not found: b");
    EXPECT_EQ(object.size(), 1u);
    EXPECT_TRUE(object["b"] == Null()); // the non-const form appends
    EXPECT_EQ(write(object), R"({"a" : 1,"b" : null})");

    Array array;
    array.resize(2);
    const Array &constArray = array;
    // After resize(2) index 1 is the last valid one, and index 2 throws through both forms.
    EXPECT_NO_THROW((void)array[1]);
    expect_exception([&] { (void)array[2]; }, "Array out of bounds");
    expect_exception([&] { (void)constArray[2]; }, "Array out of bounds");
}

TEST(JsonModel, TypedHandleHoldingAnotherKindThrows) {
    Number number(1);
    // The handle still reports the kind it actually holds; only its typed operations throw.
    static_cast<Element &>(number) = String("text");
    EXPECT_EQ(number.type(), json::STRING_ELEMENT);
    expect_exception([&] { (void)static_cast<json::NumberValue &>(number); },
                     "Type/ImpType mismatch");
    Object object;
    static_cast<Element &>(object) = Array();
    expect_exception([&] { object.insert(Object::Member("a")); }, "Type/ImpType mismatch");
}

// Records the kinds a visitor sees, and doubles numbers when mutating.
struct KindRecorder : json::ConstVisitor, json::Visitor {
    std::string sSeen;
    void visit(const Array &) override { sSeen += 'A'; }
    void visit(const Object &) override { sSeen += 'O'; }
    void visit(const Number &) override { sSeen += 'N'; }
    void visit(const String &) override { sSeen += 'S'; }
    void visit(const Boolean &) override { sSeen += 'B'; }
    void visit(const Null &) override { sSeen += '0'; }
    void visit(Array &) override { sSeen += 'a'; }
    void visit(Object &) override { sSeen += 'o'; }
    void visit(Number &number) override {
        sSeen += 'n';
        json::NumberValue &value = number;
        // Reads the value as unsigned, so it is only fit for the non-negative integer used below:
        // 21 becomes 42.
        value = value.as_unsigned() * 2;
    }
    void visit(String &) override { sSeen += 's'; }
    void visit(Boolean &) override { sSeen += 'b'; }
    void visit(Null &) override { sSeen += '0'; }
};

// Element() is null as well, so each pass ends with two '0's: seven kinds per pass give "AONSB00"
// and then "aonsb00".
TEST(JsonModel, VisitorsDispatchOnTheHeldKind) {
    Array array;
    for (const Element &element :
         {Element(Array()), Element(Object()), Element(Number(21)), Element(String("s")),
          Element(Boolean(false)), Element(Null()), Element()})
        array.insert(element);
    KindRecorder recorder;
    for (Array::const_iterator it = array.begin(); it != array.end(); ++it)
        it->accept(static_cast<json::ConstVisitor &>(recorder));
    for (Array::iterator it = array.begin(); it != array.end(); ++it)
        it->accept(static_cast<json::Visitor &>(recorder));
    EXPECT_EQ(recorder.sSeen, "AONSB00aonsb00");
    // The mutating pass doubled 21 in place.
    EXPECT_TRUE(number_of(array[2]) == 42);
}

// Describes {"name" : "a\"b","list" : [1,2.5,true,null,[],{}],"" : {"tab\t" : "x"}}.
struct SampleProducer : json::Producer {
    // The events must balance: each begin has its end, and inside an object a name comes before
    // every value.
    void produce(json::Sink &sink) const override {
        sink.begin_object();
        sink.name("name");
        sink.put_string("a\"b");
        sink.name("list");
        sink.begin_array();
        sink.put_number(1);
        sink.put_number(2.5);
        sink.put_boolean(true);
        sink.put_null();
        sink.begin_array();
        sink.end_array();
        sink.begin_object();
        sink.end_object();
        sink.end_array();
        sink.name("");
        sink.begin_object();
        sink.name("tab\t");
        sink.put_string("x");
        sink.end_object();
        sink.end_object();
    }
};

// The same tree built by hand, to compare against what the producer describes.
Object sample_tree() {
    Array list;
    for (const Element &element : {Element(Number(1)), Element(Number(2.5)),
                                   Element(Boolean(true)), Element(Null()), Element(Array()),
                                   Element(Object())})
        list.insert(element);
    Object inner;
    inner.insert(Object::Member("tab\t", String("x")));
    Object tree;
    tree.insert(Object::Member("name", String("a\"b")));
    tree.insert(Object::Member("list", list));
    tree.insert(Object::Member("", inner));
    return tree;
}

TEST(JsonModel, GeneratedValueReadsAsTheTreeItDescribes) {
    // build() runs the producer to make a real tree; equality with a plain element goes through
    // that tree in either order.
    const json::Generated generated(std::make_shared<SampleProducer>());
    EXPECT_EQ(generated.type(), json::GENERATED_ELEMENT);
    EXPECT_TRUE(generated.build() == sample_tree());
    EXPECT_TRUE(Element(sample_tree()) == generated);
    EXPECT_FALSE(generated == Element(Object()));
    const Element copy = generated;
    EXPECT_TRUE(copy == generated);

    // Written straight from the events, inside a document and at the root,
    // it gives the text of its tree.
    Object document, expected;
    document.insert(Object::Member("first", Number(0)));
    document.insert(Object::Member("generated", generated));
    document.insert(Object::Member("last", Array()));
    expected.insert(Object::Member("first", Number(0)));
    expected.insert(Object::Member("generated", sample_tree()));
    expected.insert(Object::Member("last", Array()));
    // Written inside a document, the generated value must get the same separators around it as a
    // built tree would.
    EXPECT_EQ(write(document), write(expected));
    EXPECT_EQ(write(generated),
              "{\"name\" : \"a\\\"b\",\"list\" : [1,2.5,true,null,[],{}],\"\" : {\"tab\\t\" : "
              "\"x\"}}");

    // Visitors see the tree; a mutating visitor leaves the tree in its place.
    KindRecorder recorder;
    // A visitor sees only the root object and does not descend, hence one 'O'. The mutating visit
    // replaces the Generated with its built Object, which is why the copy's type changes below.
    generated.accept(static_cast<json::ConstVisitor &>(recorder));
    Element mutable_copy = generated;
    mutable_copy.accept(static_cast<json::Visitor &>(recorder));
    EXPECT_EQ(recorder.sSeen, "Oo");
    EXPECT_EQ(mutable_copy.type(), json::OBJECT_ELEMENT);
    EXPECT_TRUE(mutable_copy == sample_tree());
}

// ---- Writer ----

TEST(JsonWriter, WorkedExample) {
    Array data;
    for (double d : {1.0, 2.5, 1234567.0})
        data.insert(Number(d));
    Object root;
    root.insert(Object::Member("name", String("a\"b")));
    root.insert(Object::Member("data", data));
    root.insert(Object::Member("initialised", Boolean(true)));
    root.insert(Object::Member("location", Null()));
    root.insert(Object::Member("symbols", Object()));
    // Whole doubles such as 1.0 and 1234567.0 lose their fraction; members are written as name " :
    // " value, separated by a comma with no space.
    EXPECT_EQ(write(root), R"({"name" : "a\"b","data" : [1,2.5,1234567],)"
                           R"("initialised" : true,"location" : null,"symbols" : {}})");
    EXPECT_EQ(write(Object()), "{}");
}

TEST(JsonWriter, StringEscapes) {
    const struct {
        std::string sValue;
        const char *pText;
    } cases[] = {
        {"tab\tnl\nbs\\", R"("tab\tnl\nbs\\")"},
        {"\"\b\f\r", R"("\"\b\f\r")"},
        {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
        {"/ \x7f", "\"/ \x7f\""},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        // Bytes that are not UTF-8 are read as Latin-1: lone, overlong,
        // surrogate, beyond U+10FFFF and truncated sequences.
        {"\xff", R"("\u00ff")"},
        {"a\xc0\xaf", R"("a\u00c0\u00af")"},
        {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},
        {"\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
        {"\xe2\x82", R"("\u00e2\u0082")"},
        {"", R"("")"},
    };
    // The same escaping applies to member names, as the object check below shows.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pText);
        EXPECT_EQ(write(String(c.sValue)), c.pText);
    }
    Object object;
    object.insert(Object::Member("q\"\n", Null()));
    EXPECT_EQ(write(object), R"({"q\"\n" : null})");
}

// The escape scan tests whole blocks of octets: a character that needs an
// escape must be found at every position of texts shorter and longer than a
// block, the last included, and wherever the text lands in the writer's
// buffer (which is handed on in blocks of 64 KiB).
TEST(JsonWriter, EscapesAreFoundAtEveryPositionAndBufferOffset) {
    const struct {
        std::string sChar;
        std::string sEscaped; // by hand: short escapes, \u00XX, or as it is
    } specials[] = {
        {std::string(1, '\0'), "\\u0000"},
        {"\x1f", "\\u001f"},
        {"\n", "\\n"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\x80", "\\u0080"}, // a lone continuation octet
        {"\xff", "\\u00ff"},
        // The edges of the plain range and a UTF-8 sequence need none.
        {" ", " "},
        {"\x7f", "\x7f"},
        {"\xc3\xa9", "\xc3\xa9"},
    };
    // nBefore 'a's, then the middle, then nAfter 'z's, so the special lands at a chosen offset
    // inside a text of chosen length.
    const auto text = [](const std::string &sMiddle, std::size_t nBefore, std::size_t nAfter) {
        return std::string(nBefore, 'a') + sMiddle + std::string(nAfter, 'z');
    };
    for (const auto &special : specials) {
        SCOPED_TRACE(special.sEscaped);
        // Every length from 0 to 40 and every position within it, ends included.
        for (std::size_t nLength = 0; nLength <= 40; ++nLength)
            for (std::size_t nPos = 0; nPos <= nLength; ++nPos)
                ASSERT_EQ(write(String(text(special.sChar, nPos, nLength - nPos))),
                          "\"" + text(special.sEscaped, nPos, nLength - nPos) + "\"")
                    << nLength << " " << nPos;
        // The second string of ["pad","..."] starts nBack octets before the
        // end of the first block: '[', the quoted pad and ',' come first.
        for (std::size_t nLength : {15, 16, 17, 33})
            for (std::size_t nPos : {std::size_t{0}, nLength})
                for (std::size_t nBack = 0; nBack <= 40; ++nBack) {
                    // '[', the pad's two quotes and ',' add four octets, so the second string's
                    // opening quote sits at 64 KiB minus nBack; with nBack 0 it is the first octet
                    // of the second block.
                    const std::string sPad(64 * 1024 - nBack - 4, 'p');
                    Array array;
                    array.insert(String(sPad));
                    array.insert(String(text(special.sChar, nPos, nLength - nPos)));
                    ASSERT_EQ(write(array), "[\"" + sPad + "\",\"" +
                                                text(special.sEscaped, nPos, nLength - nPos) +
                                                "\"]")
                        << nLength << " " << nPos << " " << nBack;
                }
    }
}

// Values written verbatim among the events: each is separated from its
// neighbours as any value is, and text reserved in the buffer lands in order
// when it crosses a block's end.
TEST(JsonWriter, VerbatimValuesAmongEvents) {
    constexpr int kCount = 4000; // about 200 KB: several blocks
    struct Verbatim : json::Producer {
        void produce(json::Sink &sink) const override {
            // The producer needs the Writer's raw calls, so it only works when written; building
            // the tree would hand it another sink and the cast would throw.
            auto &writer = dynamic_cast<json::Writer &>(sink);
            sink.begin_array();
            sink.put_number(1);
            for (int n = 0; n < kCount; ++n) {
                // begin_value writes the comma that separates the raw text from the value before
                // it; the put_text pieces after it get no separators.
                writer.begin_value();
                writer.put_text(R"({"n" : )");
                // The largest uint64 comes out as its 20 digits.
                writer.put_decimal(std::numeric_limits<std::uint64_t>::max());
                writer.put_text(R"(,"s" : )");
                // reserve hands out room for three octets in the buffer, filled in place; with
                // 4000 repetitions some reservations fall across a block's end.
                std::memcpy(writer.reserve(3), "\"x\"", 3);
                writer.put_text(R"(,"q" : )");
                // put_quoted adds the quotes and escapes the content, so a lone quote becomes
                // "\"".
                writer.put_quoted("\"");
                writer.put_text("}");
            }
            sink.begin_object();
            sink.name("end");
            sink.put_null();
            sink.end_object();
            sink.end_array();
        }
    };
    std::string sExpected = "[1";
    for (int n = 0; n < kCount; ++n)
        sExpected += R"(,{"n" : 18446744073709551615,"s" : "x","q" : "\""})";
    sExpected += R"(,{"end" : null}])";
    const std::string sText = write(json::Generated(std::make_shared<Verbatim>()));
    EXPECT_EQ(sText, sExpected);
    const nlohmann::json parsed = nlohmann::json::parse(sText);
    // The leading 1, the kCount verbatim objects and the closing {"end"} object.
    ASSERT_EQ(parsed.size(), kCount + 2u);
    // Index kCount is the last verbatim object, since index 0 holds the 1.
    EXPECT_EQ(parsed[kCount].at("s"), "x");
    EXPECT_EQ(parsed[kCount].at("q"), "\"");
}

TEST(JsonWriter, Numbers) {
    const double dInf = std::numeric_limits<double>::infinity();
    const struct {
        double dValue;
        const char *pText;
    } cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {24, "24"},
        {-1, "-1"},
        {0.5, "0.5"},
        {999999, "999999"},
        {16777216, "16777216"},
        {0x80001234, "2147488308"},
        {0.0001, "1e-04"}, // shortest form, not the fixed one
        {0.00001, "1e-05"},
        {0.1, "0.1"},
        {-2.5e-7, "-2.5e-07"},
        {1.0 / 3, "0.3333333333333333"},
        {9007199254740991.0, "9007199254740991"},
        {-9007199254740991.0, "-9007199254740991"},
        {9007199254740992.0, "9007199254740992"},
        {1e300, "1e+300"},
        {-1e22, "-1e+22"},
        {dInf, "null"},
        {-dInf, "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pText);
        // Negative zero is written as 0, and infinities and NaN as null since JSON has no text for
        // them; small values take the shortest form, with a two-digit exponent.
        EXPECT_EQ(write(Number(c.dValue)), c.pText);
    }
}

// Integers are written digit for digit, through the tree and through a sink
// alike, and an independent reader gets them back exactly: no double between.
TEST(JsonWriter, IntegersAreExact) {
    const struct {
        json::NumberValue value;
        const char *pText;
    } cases[] = {
        {0, "0"},
        {-1, "-1"},
        {std::uint32_t{0xFFFFFFFF}, "4294967295"},
        {kTwoTo53 + 1, "9007199254740993"},
        {-kTwoTo53 - 1, "-9007199254740993"},
        {std::int64_t{0x7FFFFFFF12345679}, "9223372032865228409"},
        {kInt64Max, "9223372036854775807"},
        {kInt64Min + 1, "-9223372036854775807"},
        {kInt64Min, "-9223372036854775808"},
        {~std::uint64_t{0}, "18446744073709551615"},
    };
    // Sends the same value through a sink, so the Generated path is checked alongside the tree.
    struct Put : json::Producer {
        json::NumberValue value;
        void produce(json::Sink &sink) const override { sink.put_number(value); }
    };
    Array array;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pText);
        EXPECT_EQ(write(Number(c.value)), c.pText);
        auto pPut = std::make_shared<Put>();
        pPut->value = c.value;
        const json::Generated generated(pPut);
        EXPECT_EQ(write(generated), c.pText);
        EXPECT_TRUE(generated == Number(c.value));
        array.insert(Number(c.value));
    }
    const nlohmann::json parsed = nlohmann::json::parse(write(array));
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const json::NumberValue &value = cases[n].value;
        // Negative values are read back as int64 and all others as uint64, since 2^64-1 does not
        // fit int64.
        if (value.kind() == json::NEGATIVE_INTEGER)
            EXPECT_EQ(parsed[n].get<std::int64_t>(), value.as_signed()) << n;
        else
            EXPECT_EQ(parsed[n].get<std::uint64_t>(), value.as_unsigned()) << n;
    }
}

// A number keeps the kind it was made with: integers of every type as
// integers, doubles as doubles even when they are whole.
TEST(JsonModel, NumberKinds) {
    // A non-negative integer of a signed type, such as int 7, becomes UNSIGNED_INTEGER; only
    // negative ones are NEGATIVE_INTEGER. The default is unsigned zero.
    EXPECT_EQ(json::NumberValue(std::int8_t{-5}).kind(), json::NEGATIVE_INTEGER);
    EXPECT_EQ(json::NumberValue(std::int8_t{-5}).as_signed(), -5);
    EXPECT_EQ(json::NumberValue(7).kind(), json::UNSIGNED_INTEGER);
    EXPECT_EQ(json::NumberValue(7).as_unsigned(), 7u);
    EXPECT_EQ(json::NumberValue(~std::uint64_t{0}).as_unsigned(), ~std::uint64_t{0});
    EXPECT_EQ(json::NumberValue(2.0).kind(), json::REAL_NUMBER);
    EXPECT_EQ(json::NumberValue(2.5f).as_real(), 2.5);
    EXPECT_EQ(json::NumberValue().kind(), json::UNSIGNED_INTEGER);
    EXPECT_EQ(write(Number()), "0");
}

// An independent reader must get back every string and number exactly.
TEST(JsonWriter, OutputParsesBackToTheSameValues) {
    std::string sAscii;
    // All 128 ASCII codes, NUL and the control characters included; the same text is used again as
    // a member name.
    for (int c = 0; c < 128; ++c)
        sAscii += static_cast<char>(c);
    const std::vector<std::string> strings = {sAscii, "\xc3\xa9\xf0\x9f\x98\x80", "\\\"", ""};
    const std::vector<double> numbers = {0,
                                         -1,
                                         0x80001234,
                                         123456789.125,
                                         9007199254740991.0,
                                         9007199254740993.0,
                                         1e21,
                                         0.1,
                                         -1e-7,
                                         std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::min(),
                                         std::numeric_limits<double>::denorm_min(),
                                         std::numeric_limits<double>::lowest()};
    Object root;
    Array stringArray, numberArray;
    for (const std::string &s : strings)
        stringArray.insert(String(s));
    for (double d : numbers)
        numberArray.insert(Number(d));
    root.insert(Object::Member("strings", std::move(stringArray)));
    root.insert(Object::Member("numbers", std::move(numberArray)));
    root.insert(Object::Member(sAscii, Boolean(false)));
    Object nested;
    nested.insert(Object::Member("x", Array()));
    root.insert(Object::Member("nested", std::move(nested)));

    const nlohmann::json parsed = nlohmann::json::parse(write(root));
    ASSERT_EQ(parsed["strings"].size(), strings.size());
    for (std::size_t n = 0; n < strings.size(); ++n)
        EXPECT_EQ(parsed["strings"][n].get<std::string>(), strings[n]) << n;
    ASSERT_EQ(parsed["numbers"].size(), numbers.size());
    for (std::size_t n = 0; n < numbers.size(); ++n)
        EXPECT_EQ(parsed["numbers"][n].get<double>(), numbers[n]) << n;
    EXPECT_EQ(parsed[sAscii], false);
    EXPECT_TRUE(parsed["nested"]["x"].is_array());
}

// Random bytes and random bit patterns: the text is always valid JSON, UTF-8
// strings come back unchanged, finite doubles and all 64-bit integers exactly.
TEST(JsonWriter, RandomValuesRoundTrip) {
    // A fixed seed makes every failure reproducible.
    std::mt19937_64 random(20240611);
    for (int nRound = 0; nRound < 2000; ++nRound) {
        // Strings of 0 to 11 octets; half the octets are uniform and half lie in 0x80 to 0xF7, the
        // octets of multi-byte sequences, so valid and nearly valid UTF-8 both occur.
        std::string sBytes(random() % 12, '\0');
        for (char &c : sBytes)
            c = static_cast<char>(random() % 2 ? random() % 256 : 0x80 + random() % 0x78);
        const std::uint64_t nBits = random();
        double dValue;
        // Random bits taken as a double cover NaN, infinities and subnormals.
        std::memcpy(&dValue, &nBits, sizeof dValue);

        Array array;
        array.insert(String(sBytes));
        array.insert(Number(dValue));
        // The arithmetic shift leaves a magnitude of at most 2^52, so the double is a whole number
        // held exactly, and it must be written as an integer.
        array.insert(Number(static_cast<double>(static_cast<std::int64_t>(nBits) >> 11)));
        array.insert(Number(static_cast<std::int64_t>(nBits)));
        array.insert(Number(nBits));
        const std::string sText = write(array);
        SCOPED_TRACE(sText);
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(sText));

        // With its default handler the independent library throws type_error when dumping invalid
        // UTF-8; only valid strings are compared, since invalid octets are written as Latin-1 and
        // read back changed.
        bool bValidUtf8 = true;
        try {
            (void)nlohmann::json(sBytes).dump();
        } catch (const nlohmann::json::type_error &) {
            bValidUtf8 = false;
        }
        if (bValidUtf8) {
            EXPECT_EQ(parsed[0].get<std::string>(), sBytes);
        }
        if (std::isfinite(dValue))
            EXPECT_EQ(parsed[1].get<double>(), dValue);
        else
            EXPECT_TRUE(parsed[1].is_null());
        EXPECT_TRUE(parsed[2].is_number_integer());
        EXPECT_EQ(parsed[2].get<std::int64_t>(), static_cast<std::int64_t>(nBits) >> 11);
        EXPECT_EQ(parsed[3].get<std::int64_t>(), static_cast<std::int64_t>(nBits));
        EXPECT_EQ(parsed[4].get<std::uint64_t>(), nBits);
    }
}

// Counts what reaches the stream, to show the writer hands over large blocks
// and flushes once.
class CountingBuffer : public std::streambuf {
  public:
    // The buffer has no put area, so every single character reaches overflow and every block
    // reaches xsputn; each of these counts as one call.
    std::string sText;
    int nCalls = 0;
    int nSyncs = 0;

  protected:
    int_type overflow(int_type c) override {
        ++nCalls;
        if (c != traits_type::eof())
            sText += traits_type::to_char_type(c);
        // not_eof turns eof into a non-eof value, so an overflow without a character still reports
        // success.
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char *pText, std::streamsize nCount) override {
        ++nCalls;
        sText.append(pText, static_cast<std::size_t>(nCount));
        return nCount;
    }
    int sync() override {
        ++nSyncs;
        return 0;
    }
};

TEST(JsonWriter, LargeDocumentIsWrittenInBlocksAndFlushedOnce) {
    constexpr std::size_t kCount = 200000;
    Array array;
    // Reserves room for all the elements before they are inserted.
    array.reserve(kCount);
    for (std::size_t n = 0; n < kCount; ++n)
        array.insert(Number(static_cast<double>(n)));
    CountingBuffer buffer;
    std::ostream ostr(&buffer);
    json::Writer::write(array, ostr);

    // Exactly one flush, made at the end of the write.
    EXPECT_EQ(buffer.nSyncs, 1);
    // Fewer calls than one for every 4096 octets means the blocks handed over average more than
    // 4096 octets.
    EXPECT_LT(buffer.nCalls, static_cast<int>(buffer.sText.size() / 4096));
    EXPECT_EQ(buffer.sText.substr(0, 8), "[0,1,2,3");
    EXPECT_EQ(buffer.sText.substr(buffer.sText.size() - 8), ",199999]");
    const nlohmann::json parsed = nlohmann::json::parse(buffer.sText);
    ASSERT_EQ(parsed.size(), kCount);
    // The middle element comes back as the integer it was made from.
    EXPECT_EQ(parsed[kCount / 2].get<std::size_t>(), kCount / 2);
}

} // namespace

} // namespace sextant
