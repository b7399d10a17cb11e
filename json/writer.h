// The JSON writer: prints a document as one compact line on an output stream.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "json/elements.h"

namespace json {

class Writer : public ConstVisitor {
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

  private:
    explicit Writer(std::ostream &ostr);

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
};

} // namespace json
