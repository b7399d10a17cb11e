// The JSON writer: prints a document as one compact line on an output stream.
#pragma once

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
    explicit Writer(std::ostream &ostr) : m_ostr(ostr) {}

    void WriteString(std::string_view sText);
    void Put(char c) {
        m_sBuffer.push_back(c);
        if (m_sBuffer.size() >= kFlushSize)
            FlushBuffer();
    }
    void Put(std::string_view sText) {
        m_sBuffer.append(sText);
        if (m_sBuffer.size() >= kFlushSize)
            FlushBuffer();
    }
    void FlushBuffer();

    // Text is gathered here and handed to the stream in large blocks, so
    // documents of millions of values cost few stream calls.
    static constexpr std::size_t kFlushSize = 64 * 1024;

    std::ostream &m_ostr;
    int m_nTabDepth = 0; // always 0: the output is one line without indentation
    std::string m_sBuffer;
};

} // namespace json
