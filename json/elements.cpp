// The JSON document model: deep copy and equality of handles, the operations
// of objects and arrays, and generated values built into trees.
#include "json/elements.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

#include "base/address_sanitizer.h"

namespace sextant::json {

namespace detail {

namespace {

// Sizes up to this are pooled, in steps of the alignment every node needs.
constexpr std::size_t kGrain = 8;
// A request of 1 to 64 octets falls in class (size+7)/8, 1 to 8, so apFree needs 9 slots. Slot 0
// goes unused because a size of 0 goes to the heap.
constexpr std::size_t kMaxPooled = 64;
constexpr std::size_t kBlockSize = 256 * 1024;

// Under AddressSanitizer every node comes from the ordinary heap, so that the
// sanitizer sees each one.
constexpr bool kPooling = !build::kAddressSanitizer;

// Laid over a released node's own memory; every pooled class is at least 8 octets, which is enough
// for the link.
struct FreeNode {
    FreeNode *pNext;
};

// It keeps one free list per size class and a bump region [pCursor, pLimit) in the newest block,
// with pBlocks heading the chain of every block taken.
struct Pool {
    FreeNode *apFree[kMaxPooled / kGrain + 1] = {};
    char *pCursor = nullptr;
    char *pLimit = nullptr;
    void *pBlocks = nullptr; // chain through each block's first word, so
                             // leak checkers see every block as reachable
};

// Built on first use and shared by every allocation in the process.
Pool &pool() {
    static Pool thePool;
    return thePool;
}

} // namespace

// For example, 20 octets is class 3 and takes 24. A released node of that class is reused first;
// otherwise the node is cut from the current block.
void *pool_allocate(std::size_t nSize) {
    if (!kPooling || nSize == 0 || nSize > kMaxPooled)
        return ::operator new(nSize);
    Pool &p = pool();
    const std::size_t nClass = (nSize + kGrain - 1) / kGrain;
    if (FreeNode *pNode = p.apFree[nClass]) {
        p.apFree[nClass] = pNode->pNext;
        return pNode;
    }
    const std::size_t nBytes = nClass * kGrain;
    // The first kGrain octets of a new block hold the link to the previous block. The cursor
    // therefore starts after them, which keeps every node 8-aligned.
    if (static_cast<std::size_t>(p.pLimit - p.pCursor) < nBytes) {
        // The tail of the old block stays unused; blocks are never returned.
        char *pBlock = static_cast<char *>(::operator new(kBlockSize));
        *reinterpret_cast<void **>(pBlock) = p.pBlocks;
        p.pBlocks = pBlock;
        p.pCursor = pBlock + kGrain;
        p.pLimit = pBlock + kBlockSize;
    }
    void *pResult = p.pCursor;
    p.pCursor += nBytes;
    return pResult;
}

// The caller must pass the size given to pool_allocate, so the memory goes back to the right class
// list, or to the heap when it came from there.
void pool_release(void *pMemory, std::size_t nSize) noexcept {
    if (pMemory == nullptr)
        return;
    if (!kPooling || nSize == 0 || nSize > kMaxPooled) {
        ::operator delete(pMemory);
        return;
    }
    const std::size_t nClass = (nSize + kGrain - 1) / kGrain;
    Pool &p = pool();
    // The node becomes the head of its class list. Its octets are not returned to a block and
    // serve only later requests of the same class.
    p.apFree[nClass] = new (pMemory) FreeNode{p.apFree[nClass]};
}

} // namespace detail

// Two reals compare as doubles, so NaN equals nothing and 0.0 equals -0.0. Two integers must have
// the same kind and the same 64-bit pattern. A mixed pair is equal only when the double is exactly
// that integer.
bool NumberValue::operator==(const NumberValue &value) const {
    if (m_kind == REAL_NUMBER && value.m_kind == REAL_NUMBER)
        return m_dReal == value.m_dReal;
    if (m_kind != REAL_NUMBER && value.m_kind != REAL_NUMBER)
        return m_kind == value.m_kind && m_nUnsigned == value.m_nUnsigned;
    const NumberValue &integer = m_kind == REAL_NUMBER ? value : *this;
    const double dReal = m_kind == REAL_NUMBER ? m_dReal : value.m_dReal;
    // Only a whole double inside the 64-bit ranges can be an integer; there
    // the conversion is exact.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // 3.0 can equal the integer 3. 3.5, an infinity and NaN are never equal to an integer.
    if (!std::isfinite(dReal) || std::trunc(dReal) != dReal)
        return false;
    // The range is [-2^63, 0): -2^63 converts exactly to the smallest int64.
    if (integer.m_kind == NEGATIVE_INTEGER)
        return dReal < 0 && dReal >= -kTwoTo63 &&
               static_cast<std::int64_t>(dReal) == integer.m_nSigned;
    // The range is [0, 2^64); 2^64 itself is excluded because it would not fit the conversion.
    return dReal >= 0 && dReal < 2 * kTwoTo63 &&
           static_cast<std::uint64_t>(dReal) == integer.m_nUnsigned;
}

// Deep copy: the whole tree is cloned, and a null handle stays null.
Element::Element(const Element &element)
    : m_pElementImp(element.m_pElementImp ? element.m_pElementImp->clone() : nullptr) {}

Element &Element::operator=(const Element &element) {
    // Clone before releasing our own tree: the source may live inside it.
    std::unique_ptr<ElementImp> pCopy =
        element.m_pElementImp ? element.m_pElementImp->clone() : nullptr;
    m_pElementImp = std::move(pCopy);
    return *this;
}

// An element without an implementation is the null value and is visited as Null.
void Element::accept(ConstVisitor &visitor) const {
    if (m_pElementImp)
        m_pElementImp->accept(*this, visitor);
    else
        visitor.visit(static_cast<const Null &>(*this));
}

void Element::accept(Visitor &visitor) {
    if (m_pElementImp)
        m_pElementImp->accept(*this, visitor);
    else
        visitor.visit(static_cast<Null &>(*this));
}

bool Element::operator==(const Element &element) const {
    // When exactly one side is Generated, that side is built into a tree first. A producer of
    // {"a":1} then equals an Object holding "a":1.
    if ((type() == GENERATED_ELEMENT) != (element.type() == GENERATED_ELEMENT)) {
        const Element tree =
            type() == GENERATED_ELEMENT ? static_cast<const Generated &>(*this).build() : *this;
        const Element other = element.type() == GENERATED_ELEMENT
                                  ? static_cast<const Generated &>(element).build()
                                  : element;
        return tree == other;
    }
    if (type() != element.type())
        return false;
    // Of the same kind, a missing implementation can only mean both are null.
    if (!m_pElementImp || !element.m_pElementImp)
        return true;
    return *m_pElementImp == *element.m_pElementImp;
}

bool Object::Member::operator==(const Member &member) const {
    return name == member.name && element == member.element;
}

namespace {

// Objects up to this many members are searched in order; a hash index is
// not worth its memory below that.
constexpr std::size_t kScanLimit = 16;

// Checked before the list changes, so a duplicate name throws and leaves the object as it was.
void require_new_name(ObjectImp &imp, const std::string &sName) {
    if (imp.find(sName) != imp.m_Members.end())
        throw Exception("Object member already exists: " + sName);
}

} // namespace

Object::MemberList::iterator ObjectImp::find(std::string_view sName) {
    // The index is built on the first search of an object with more than 16 members, then kept
    // current by indexed() on each insert. It maps names to iterators into m_Members, and twice
    // the member count is reserved.
    if (!m_pIndex && m_Members.size() > kScanLimit) {
        m_pIndex = std::make_unique<Index>();
        m_pIndex->reserve(m_Members.size() * 2);
        for (auto it = m_Members.begin(); it != m_Members.end(); ++it)
            m_pIndex->emplace(it->name, it);
    }
    if (m_pIndex) {
        auto hit = m_pIndex->find(sName);
        return hit == m_pIndex->end() ? m_Members.end() : hit->second;
    }
    // Names compare byte for byte.
    return std::find_if(m_Members.begin(), m_Members.end(),
                        [sName](const Object::Member &member) { return member.name == sName; });
}

// Before the index exists there is nothing to keep current; find() builds it from every member
// when it is first needed.
void ObjectImp::indexed(Object::MemberList::iterator it) {
    if (m_pIndex)
        m_pIndex->emplace(it->name, it);
}

void ObjectImp::clear() {
    // The index goes first; its iterators point at the members being removed.
    m_pIndex.reset();
    m_Members.clear();
}

Object::iterator Object::insert(const Member &member) {
    return insert(member, end());
}

Object::iterator Object::insert(Member &&member) {
    return insert(std::move(member), end());
}

Object::iterator Object::insert(const Member &member, iterator itWhere) {
    ObjectImp &object = imp();
    require_new_name(object, member.name);
    iterator it = object.m_Members.insert(itWhere, member);
    object.indexed(it);
    return it;
}

Object::iterator Object::insert(Member &&member, iterator itWhere) {
    ObjectImp &object = imp();
    require_new_name(object, member.name);
    iterator it = object.m_Members.insert(itWhere, std::move(member));
    object.indexed(it);
    return it;
}

Object::iterator Object::emplace(std::string sName, Element element) {
    ObjectImp &object = imp();
    require_new_name(object, sName);
    iterator it =
        object.m_Members.emplace(object.m_Members.end(), std::move(sName), std::move(element));
    object.indexed(it);
    return it;
}

Object::iterator Object::begin() {
    return imp().m_Members.begin();
}
Object::iterator Object::end() {
    return imp().m_Members.end();
}
Object::const_iterator Object::begin() const {
    return imp().m_Members.begin();
}
Object::const_iterator Object::end() const {
    return imp().m_Members.end();
}
std::size_t Object::size() const {
    return imp().m_Members.size();
}
bool Object::empty() const {
    return imp().m_Members.empty();
}
void Object::clear() {
    imp().clear();
}

Object::iterator Object::find(const std::string &sName) {
    return imp().find(sName);
}

Object::const_iterator Object::find(const std::string &sName) const {
    // The index is a cache: building it changes no member.
    return const_cast<ObjectImp &>(imp()).find(sName);
}

Element &Object::operator[](const std::string &sName) {
    iterator it = find(sName);
    if (it == end()) {
        ObjectImp &object = imp();
        // A missing name is added at the end with a default-constructed Element. No duplicate
        // check is needed, since find just missed.
        it = object.m_Members.emplace(end(), sName);
        object.indexed(it);
    }
    return it->element;
}

const Element &Object::operator[](const std::string &sName) const {
    const_iterator it = find(sName);
    // Unlike the non-const form, a missing name throws rather than adding a member.
    if (it == end())
        throw Exception("Object member not found: " + sName);
    return it->element;
}

Array::iterator Array::insert(const Element &element) {
    return insert(element, end());
}

Array::iterator Array::insert(Element &&element) {
    ElementVector &elements = imp().m_Elements;
    elements.push_back(std::move(element));
    // Pushed at the back, so the new element is the last one.
    return elements.end() - 1;
}

Array::iterator Array::insert(const Element &element, iterator itWhere) {
    return imp().m_Elements.insert(itWhere, element);
}

Array::iterator Array::insert(Element &&element, iterator itWhere) {
    return imp().m_Elements.insert(itWhere, std::move(element));
}

Array::iterator Array::begin() {
    return imp().m_Elements.begin();
}
Array::iterator Array::end() {
    return imp().m_Elements.end();
}
Array::const_iterator Array::begin() const {
    return imp().m_Elements.begin();
}
Array::const_iterator Array::end() const {
    return imp().m_Elements.end();
}
std::size_t Array::size() const {
    return imp().m_Elements.size();
}
bool Array::empty() const {
    return imp().m_Elements.empty();
}
void Array::clear() {
    imp().m_Elements.clear();
}
Array::iterator Array::erase(iterator itWhere) {
    return imp().m_Elements.erase(itWhere);
}
void Array::resize(std::size_t nSize) {
    // Growing fills the new places with default-constructed Elements.
    imp().m_Elements.resize(nSize);
}
void Array::reserve(std::size_t nSize) {
    imp().m_Elements.reserve(nSize);
}

Element &Array::operator[](std::size_t nIndex) {
    ElementVector &elements = imp().m_Elements;
    // Out-of-range indexes throw rather than reading past the vector.
    if (nIndex >= elements.size())
        throw Exception("Array out of bounds");
    return elements[nIndex];
}

const Element &Array::operator[](std::size_t nIndex) const {
    const ElementVector &elements = imp().m_Elements;
    if (nIndex >= elements.size())
        throw Exception("Array out of bounds");
    return elements[nIndex];
}

namespace {

// Builds the tree a producer describes: the containers still open are kept on
// a stack, each with the name it will have in its parent.
class TreeBuilder : public Sink {
  public:
    // Meant for after the producer's calls have balanced. A producer that emits nothing leaves a
    // default-constructed Element.
    Element Take() { return std::move(m_Result); }

    void begin_object() override { Open(Object()); }
    void end_object() override { Close(); }
    void begin_array() override { Open(Array()); }
    void end_array() override { Close(); }
    // The name waits until the next Add or Open consumes it.
    void name(std::string_view sName) override { m_sName.assign(sName); }
    void put_number(NumberValue value) override { Add(Number(value)); }
    void put_string(std::string_view sValue) override { Add(String(std::string(sValue))); }
    void put_boolean(bool bValue) override { Add(Boolean(bValue)); }
    void put_null() override { Add(Null()); }

  private:
    struct OpenT {
        Element container;
        std::string sName;
    };

    void Open(Element container) { m_Open.push_back({std::move(container), std::move(m_sName)}); }
    // Calls must be balanced, since this pops without checking. For example, for begin_object,
    // name("a"), begin_array, put_number(1), end_array, end_object: the array is opened with name
    // "a", and its close restores "a" and emplaces it into the object. Closing the object then
    // finds an empty stack and makes the object the result.
    void Close() {
        OpenT done = std::move(m_Open.back());
        m_Open.pop_back();
        m_sName = std::move(done.sName);
        Add(std::move(done.container));
    }
    void Add(Element element) {
        // A value outside every container is the whole result; a later top-level value replaces
        // it.
        if (m_Open.empty()) {
            m_Result = std::move(element);
            return;
        }
        Element &parent = m_Open.back().container;
        // Object::emplace throws on a repeated name, so a producer that repeats a name in one
        // object aborts the build.
        if (parent.type() == OBJECT_ELEMENT)
            static_cast<Object &>(parent).emplace(std::move(m_sName), std::move(element));
        else
            static_cast<Array &>(parent).insert(std::move(element));
        m_sName.clear();
    }

    std::vector<OpenT> m_Open;
    std::string m_sName;
    Element m_Result;
};

} // namespace

Generated::Generated(std::shared_ptr<const Producer> pProducer)
    : ElementT<GeneratedImp>(std::make_unique<GeneratedImp>(std::move(pProducer))) {}

void Generated::produce(Sink &sink) const {
    const GeneratedImp &generated = imp();
    // A Generated without a producer produces null.
    if (generated.m_pProducer)
        generated.m_pProducer->produce(sink);
    else
        sink.put_null();
}

Element Generated::build() const {
    TreeBuilder builder;
    produce(builder);
    return builder.Take();
}

bool GeneratedImp::equals(const GeneratedImp &imp) const {
    // Sharing one producer is enough for equality without running it; otherwise both trees are
    // built and compared.
    if (m_pProducer == imp.m_pProducer)
        return true;
    auto build = [](const GeneratedImp &generated) {
        TreeBuilder builder;
        if (generated.m_pProducer)
            generated.m_pProducer->produce(builder);
        return builder.Take();
    };
    return build(*this) == build(imp);
}

void ConstVisitor::visit(const Generated &generated) {
    // Visits the built tree, so a const visitor never sees the Generated element itself.
    generated.build().accept(*this);
}

void Visitor::visit(Generated &generated) {
    Element &element = generated;
    // Replaces the Generated element in place with its built tree and then visits that tree;
    // afterwards the element is no longer Generated.
    element = generated.build();
    element.accept(*this);
}

} // namespace sextant::json
