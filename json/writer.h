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

namespace json {

class Writer : public ConstVisitor, public Sink {
  public:
    // Writes elementRoot with no trailing newline, then flushes ostr.  Stream
    // errors are left in the stream's state.
    static void Write(const Element &elementRoot, std::ostream &ostr);

    void Visit(const Array &array) override;
    void Visit(const Object &object) override;
    void Visit(const Number &number) override;
    void Visit(const String &string) override;
    void Visit(const Boolean &boolean) override;
    void Visit(const Null &null) override;
    void Visit(const Generated &generated) override;

    void BeginObject() override;
    void EndObject() override;
    void BeginArray() override;
    void EndArray() override;
    void Name(std::string_view sName) override;
    void PutNumber(NumberValue value) override;
    void PutString(std::string_view sValue) override;
    void PutBoolean(bool bValue) override;
    void PutNull() override;

  private:
    explicit Writer(std::ostream &ostr);

    // Writes the comma that separates a value from the one before it in the
    // same container; a value after a member name needs none.
    void Separate() {
        if (m_bAfterName) {
            m_bAfterName = false;
        } else if (!m_HasItems.empty()) {
            if (m_HasItems.back())
                Put(',');
            m_HasItems.back() = true;
        }
    }

    void WriteString(std::string_view sText);
    void Put(char c) {
        if (m_nUsed == kBufferSize)
            FlushBuffer();
        m_pBuffer[m_nUsed++] = c;
    }
    void Put(std::string_view sText);
    void FlushBuffer();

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

} // namespace json
