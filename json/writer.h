// The JSON writer: prints a document as one compact line on an output stream.
// It is a Sink too, so that a generated value is written straight from its
// producer's events, with the same text its tree would give.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/elements.h"

namespace sextant::json {

class Writer : public ConstVisitor, public Sink {
  public:
    // Writes elementRoot with no trailing newline, then flushes ostr.  Stream
    // errors are left in the stream's state.
    static void write(const Element &elementRoot, std::ostream &ostr);

    void visit(const Array &array) override;
    void visit(const Object &object) override;
    void visit(const Number &number) override;
    void visit(const String &string) override;
    void visit(const Boolean &boolean) override;
    void visit(const Null &null) override;
    void visit(const Generated &generated) override;

    void begin_object() override;
    void end_object() override;
    void begin_array() override;
    void end_array() override;
    void name(std::string_view sName) override;
    void put_number(NumberValue value) override;
    void put_string(std::string_view sValue) override;
    void put_boolean(bool bValue) override;
    void put_null() override;

  private:
    explicit Writer(std::ostream &ostr);

    // Writes the comma that separates a value from the one before it in the
    // same container; a value after a member name needs none.
    void separate() {
        if (m_bAfterName) {
            m_bAfterName = false;
        } else if (!m_HasItems.empty()) {
            if (m_HasItems.back())
                put(',');
            m_HasItems.back() = true;
        }
    }

    void write_string(std::string_view sText);
    void put(char c) {
        if (m_nUsed == kBufferSize)
            flush_buffer();
        m_pBuffer[m_nUsed++] = c;
    }
    void put(std::string_view sText);
    void flush_buffer();

    // Text is gathered here and handed to the stream in large blocks, so
    // documents of millions of values cost few stream calls.
    static constexpr std::size_t kBufferSize = 64 * 1024;

    std::ostream &m_ostr;
    int m_nTabDepth = 0; // always 0: the output is one line without indentation
    std::unique_ptr<char[]> m_pBuffer;
    std::size_t m_nUsed = 0;
    // Per open container: whether something was written in it yet.
    std::vector<bool> m_HasItems;
    bool m_bAfterName = false;
};

} // namespace sextant::json
