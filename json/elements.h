// The JSON document model: value handles (Element and its typed forms), their
// implementation objects, visitors and the model's exception.  Handles have
// value semantics: copying is deep, moving steals the subtree.
//
// A value too large to hold as a tree (a listing of a million instructions)
// can be a Generated element instead: a producer that describes the value as
// a sequence of events to a Sink whenever it is read.  The writer takes the
// events straight to text; everyone else sees the tree they describe.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sextant::json {

enum ElementType {
    OBJECT_ELEMENT = 0,
    ARRAY_ELEMENT = 1,
    NUMBER_ELEMENT = 2,
    STRING_ELEMENT = 3,
    BOOLEAN_ELEMENT = 4,
    NULL_ELEMENT = 5,
    // A value described on demand by a Producer; it reads as the tree the
    // producer describes.
    GENERATED_ELEMENT = 6,
};

// The only way the model reports misuse.
class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string &sMessage) : std::runtime_error(sMessage) {}
};

// Storage of the model's small nodes.  Implementation objects, object member
// nodes and short element arrays come from per-size free lists carved out of
// large blocks: a document of a million values then costs a few hundred heap
// calls instead of millions, and no per-node heap header.  Blocks are kept
// for the life of the process and their nodes reused; like the rest of the
// program this is single-threaded.
namespace detail {

void *pool_allocate(std::size_t nSize);
void pool_release(void *p, std::size_t nSize) noexcept;

template <typename T> struct PoolAllocator {
    static_assert(alignof(T) <= 8, "pooled nodes are 8-byte aligned");
    using value_type = T;
    PoolAllocator() noexcept = default;
    template <typename U> PoolAllocator(const PoolAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return static_cast<T *>(pool_allocate(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) noexcept { pool_release(p, n * sizeof(T)); }
    template <typename U> bool operator==(const PoolAllocator<U> &) const noexcept { return true; }
};

} // namespace detail

// The value of a Number.  Whole numbers are exact 64-bit integers, so that
// addresses and the DSP's 64-bit constants reach the text digit for digit;
// only real numbers (the fractional constants) are doubles.  A non-negative
// integer is always held as unsigned, whatever type it came from, so that
// equal integers have one form.
enum NumberKind { NEGATIVE_INTEGER, UNSIGNED_INTEGER, REAL_NUMBER };

// Every integer type but bool, which is no number.
template <typename T>
concept NumberInteger = std::integral<T> && !std::same_as<T, bool>;

class NumberValue {
  public:
    NumberValue() noexcept : m_nUnsigned(0), m_kind(UNSIGNED_INTEGER) {}
    // Every integer converts exactly.
    template <NumberInteger T> NumberValue(T nValue) noexcept {
        if constexpr (std::is_signed_v<T>) {
            if (nValue < 0) {
                m_nSigned = nValue;
                m_kind = NEGATIVE_INTEGER;
                return;
            }
        }
        m_nUnsigned = static_cast<std::uint64_t>(nValue);
        m_kind = UNSIGNED_INTEGER;
    }
    NumberValue(double dValue) noexcept : m_dReal(dValue), m_kind(REAL_NUMBER) {}

    NumberKind kind() const { return m_kind; }
    // Each reads the value of a number of its kind only.
    std::int64_t as_signed() const { return m_nSigned; }
    std::uint64_t as_unsigned() const { return m_nUnsigned; }
    double as_real() const { return m_dReal; }

    // Equal values, compared exactly: an integer equals a double only when
    // the double is that very integer; a NaN equals nothing.
    bool operator==(const NumberValue &value) const;

  private:
    union {
        std::int64_t m_nSigned;
        std::uint64_t m_nUnsigned;
        double m_dReal;
    };
    NumberKind m_kind;
};

class Element;
class Object;
class Array;
class Null;
class Generated;
template <typename T, ElementType kind> class TrivialTypeT;
using Number = TrivialTypeT<NumberValue, NUMBER_ELEMENT>;
using String = TrivialTypeT<std::string, STRING_ELEMENT>;
using Boolean = TrivialTypeT<bool, BOOLEAN_ELEMENT>;

class Visitor {
  public:
    virtual ~Visitor() = default;
    virtual void visit(Array &array) = 0;
    virtual void visit(Object &object) = 0;
    virtual void visit(Number &number) = 0;
    virtual void visit(String &string) = 0;
    virtual void visit(Boolean &boolean) = 0;
    virtual void visit(Null &null) = 0;
    // Replaces the generated value by the tree it describes and visits that.
    virtual void visit(Generated &generated);
};

class ConstVisitor {
  public:
    virtual ~ConstVisitor() = default;
    virtual void visit(const Array &array) = 0;
    virtual void visit(const Object &object) = 0;
    virtual void visit(const Number &number) = 0;
    virtual void visit(const String &string) = 0;
    virtual void visit(const Boolean &boolean) = 0;
    virtual void visit(const Null &null) = 0;
    // Visits the tree the generated value describes.
    virtual void visit(const Generated &generated);
};

// Receives a value as events: containers opened and closed, member names,
// and scalars.  Inside an object every value is preceded by its Name.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void begin_object() = 0;
    virtual void end_object() = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;
    virtual void name(std::string_view sName) = 0;
    // Integers of any type and doubles convert to a NumberValue as they are.
    virtual void put_number(NumberValue value) = 0;
    virtual void put_string(std::string_view sValue) = 0;
    virtual void put_boolean(bool bValue) = 0;
    virtual void put_null() = 0;
};

// Describes one value (exactly one, complete) to a sink, the same every time.
class Producer {
  public:
    virtual ~Producer() = default;
    virtual void produce(Sink &sink) const = 0;
};

class ElementImp {
  public:
    // Every implementation object lives in the pool; the virtual destructor
    // hands the dynamic type's size back.
    static void *operator new(std::size_t nSize) { return detail::pool_allocate(nSize); }
    static void operator delete(void *p, std::size_t nSize) noexcept {
        detail::pool_release(p, nSize);
    }

    virtual ~ElementImp() = default;
    virtual std::unique_ptr<ElementImp> clone() const = 0;
    virtual ElementType type() const = 0;
    virtual void accept(const Element &element, ConstVisitor &visitor) const = 0;
    virtual void accept(Element &element, Visitor &visitor) = 0;
    virtual bool operator==(const ElementImp &imp) const = 0;
};

// A handle owning one value.  An empty m_pElementImp stands for null: a
// default handle and a moved-from handle are both null without allocating.
class Element {
  public:
    Element() noexcept = default;
    Element(const Element &element);
    Element(Element &&element) noexcept = default;
    Element &operator=(const Element &element);
    Element &operator=(Element &&element) noexcept = default;
    ~Element() = default;

    ElementType type() const { return m_pElementImp ? m_pElementImp->type() : NULL_ELEMENT; }
    void accept(ConstVisitor &visitor) const;
    void accept(Visitor &visitor);
    // A generated value equals the tree it describes.
    bool operator==(const Element &element) const;

  protected:
    explicit Element(std::unique_ptr<ElementImp> pElementImp) noexcept
        : m_pElementImp(std::move(pElementImp)) {}

    std::unique_ptr<ElementImp> m_pElementImp;
};

// A handle of a fixed kind.  It adds no data, so an Element holding an ImpT can
// be viewed as this type; a handle that ended up holding another kind (through
// assignment as an Element, or by being moved from) throws on access.
template <typename ImpT> class ElementT : public Element {
  public:
    ElementT() : Element(std::make_unique<ImpT>()) {}

  protected:
    explicit ElementT(std::unique_ptr<ImpT> pImp) noexcept : Element(std::move(pImp)) {}

    ImpT &imp() {
        sanity_check();
        return static_cast<ImpT &>(*m_pElementImp);
    }
    const ImpT &imp() const {
        sanity_check();
        return static_cast<const ImpT &>(*m_pElementImp);
    }
    // Also rejects the empty (null) state, so imp() never dereferences nothing.
    void sanity_check() const {
        if (!m_pElementImp || m_pElementImp->type() != ImpT::kKind)
            throw Exception("Type/ImpType mismatch");
    }
};

class ObjectImp;
class ArrayImp;
class NullImp;
class GeneratedImp;
template <typename T, ElementType kind> class TrivialImpTypeT;

class Object : public ElementT<ObjectImp> {
  public:
    struct Member {
        explicit Member(std::string sName = std::string(), Element elementValue = Element())
            : name(std::move(sName)), element(std::move(elementValue)) {}
        bool operator==(const Member &member) const;

        std::string name;
        Element element;
    };

    using MemberList = std::list<Member, detail::PoolAllocator<Member>>;
    using iterator = MemberList::iterator;
    using const_iterator = MemberList::const_iterator;

    Object() = default;

    // Every insert throws "Object member already exists: " + name when the
    // name is taken, leaving the object unchanged.  The rvalue forms move the
    // member's subtree in; emplace builds the member in place.
    iterator insert(const Member &member);
    iterator insert(Member &&member);
    iterator insert(const Member &member, iterator itWhere);
    iterator insert(Member &&member, iterator itWhere);
    iterator emplace(std::string sName, Element element);

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;
    std::size_t size() const;
    bool empty() const;
    void clear();

    iterator find(const std::string &sName);
    const_iterator find(const std::string &sName) const;

    // Appends a null member when the name is missing.
    Element &operator[](const std::string &sName);
    // Throws "Object member not found: " + name when the name is missing.
    const Element &operator[](const std::string &sName) const;
};

class Array : public ElementT<ArrayImp> {
  public:
    using ElementVector = std::vector<Element, detail::PoolAllocator<Element>>;
    using iterator = ElementVector::iterator;
    using const_iterator = ElementVector::const_iterator;

    Array() = default;

    iterator insert(const Element &element);
    iterator insert(Element &&element);
    iterator insert(const Element &element, iterator itWhere);
    iterator insert(Element &&element, iterator itWhere);

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;
    std::size_t size() const;
    bool empty() const;
    void clear();
    iterator erase(iterator itWhere);
    // Shrinks, or grows with nulls.
    void resize(std::size_t nSize);
    // Avoids regrowth when the final size is known before filling.
    void reserve(std::size_t nSize);

    // Both throw "Array out of bounds" for an index not below size().
    Element &operator[](std::size_t nIndex);
    const Element &operator[](std::size_t nIndex) const;
};

class Null : public ElementT<NullImp> {
  public:
    Null() = default;
};

// A value described by a producer.  Copies share the producer, which never
// changes, so they behave as independent values all the same.
class Generated : public ElementT<GeneratedImp> {
  public:
    explicit Generated(std::shared_ptr<const Producer> pProducer);

    void produce(Sink &sink) const;
    // The value as a tree.
    Element build() const;
};

// Number, String and Boolean: a handle holding one plain value.
template <typename T, ElementType kind>
class TrivialTypeT : public ElementT<TrivialImpTypeT<T, kind>> {
  public:
    TrivialTypeT();
    TrivialTypeT(T tValue);

    operator T &();
    operator const T &() const;
};

template <typename ElementT, typename ImpT, ElementType kind>
class ElementImpT : public ElementImp {
  public:
    static constexpr ElementType kKind = kind;

    std::unique_ptr<ElementImp> clone() const override {
        return std::make_unique<ImpT>(static_cast<const ImpT &>(*this));
    }
    ElementType type() const override { return kind; }
    void accept(const Element &element, ConstVisitor &visitor) const override {
        visitor.visit(static_cast<const ElementT &>(element));
    }
    void accept(Element &element, Visitor &visitor) override {
        visitor.visit(static_cast<ElementT &>(element));
    }
    bool operator==(const ElementImp &imp) const override {
        return imp.type() == kind &&
               static_cast<const ImpT &>(*this).equals(static_cast<const ImpT &>(imp));
    }
};

class ObjectImp : public ElementImpT<Object, ObjectImp, OBJECT_ELEMENT> {
  public:
    ObjectImp() = default;
    // A copy builds its own index when it first needs one.
    ObjectImp(const ObjectImp &imp) : m_Members(imp.m_Members) {}
    ObjectImp &operator=(const ObjectImp &) = delete;

    bool equals(const ObjectImp &imp) const { return m_Members == imp.m_Members; }

    // The member of this name, or end(): a scan while the object is small, a
    // hash lookup once it is not (a page's listing index has a member per
    // function), so that filling an object of N members costs O(N).
    Object::MemberList::iterator find(std::string_view sName);
    // Records a member just put in the list.
    void indexed(Object::MemberList::iterator it);
    void clear();

    Object::MemberList m_Members;

  private:
    // Names (viewing each member's own name, which never changes once
    // inserted) to their nodes; made when the object outgrows a short scan.
    using Index = std::unordered_map<std::string_view, Object::MemberList::iterator>;
    std::unique_ptr<Index> m_pIndex;
};

class ArrayImp : public ElementImpT<Array, ArrayImp, ARRAY_ELEMENT> {
  public:
    bool equals(const ArrayImp &imp) const { return m_Elements == imp.m_Elements; }

    Array::ElementVector m_Elements;
};

class NullImp : public ElementImpT<Null, NullImp, NULL_ELEMENT> {
  public:
    bool equals(const NullImp &) const { return true; }
};

class GeneratedImp : public ElementImpT<Generated, GeneratedImp, GENERATED_ELEMENT> {
  public:
    GeneratedImp() = default;
    explicit GeneratedImp(std::shared_ptr<const Producer> pProducer)
        : m_pProducer(std::move(pProducer)) {}
    // Compares what the producers describe.
    bool equals(const GeneratedImp &imp) const;

    std::shared_ptr<const Producer> m_pProducer;
};

template <typename T, ElementType kind>
class TrivialImpTypeT : public ElementImpT<TrivialTypeT<T, kind>, TrivialImpTypeT<T, kind>, kind> {
  public:
    TrivialImpTypeT() = default;
    explicit TrivialImpTypeT(T tValue) : m_tValue(std::move(tValue)) {}
    // For numbers a NaN is unequal to itself.
    bool equals(const TrivialImpTypeT &imp) const { return m_tValue == imp.m_tValue; }

    T m_tValue{};
};

template <typename T, ElementType kind> TrivialTypeT<T, kind>::TrivialTypeT() = default;

template <typename T, ElementType kind>
TrivialTypeT<T, kind>::TrivialTypeT(T tValue)
    : ElementT<TrivialImpTypeT<T, kind>>(
          std::make_unique<TrivialImpTypeT<T, kind>>(std::move(tValue))) {}

template <typename T, ElementType kind> TrivialTypeT<T, kind>::operator T &() {
    return this->imp().m_tValue;
}

template <typename T, ElementType kind> TrivialTypeT<T, kind>::operator const T &() const {
    return this->imp().m_tValue;
}

} // namespace sextant::json
