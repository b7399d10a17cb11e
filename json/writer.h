// The JSON writer: prints a document as one compact line on an output stream.
// It is a Sink too, so that a generated value is written straight from its
// producer's events, with the same text its tree would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

    // Verbatim writing, for a producer that writes a million values of one
    // fixed shape (listing lines), whose member names and punctuation are
    // known text.  begin_value() separates the next value from the one
    // before it, as every value is separated; the caller then writes that
    // whole value, complete and valid, with the calls below, which escape
    // only what put_quoted is given and leave the writer's state alone.
    void begin_value() { separate(); }
    void put_text(std::string_view sText) {
        if (sText.size() <= kBufferSize - m_nUsed) {
            std::memcpy(m_pBuffer.get() + m_nUsed, sText.data(), sText.size());
            m_nUsed += sText.size();
        } else {
            put_long(sText);
        }
    }
    void put_quoted(std::string_view sText) { write_string(sText); }
    void put_decimal(std::uint64_t nValue);
    // Room for nSize octets of text, at most kMaxReserve, straight in the
    // buffer; the caller fills every one.
    static constexpr std::size_t kMaxReserve = 4096;
    char *reserve(std::size_t nSize) {
        if (nSize > kBufferSize - m_nUsed)
            flush_buffer();
        char *const p = m_pBuffer.get() + m_nUsed;
        m_nUsed += nSize;
        return p;
    }

  private:
    explicit Writer(std::ostream &ostr);

    // Writes the comma that separates a value from the one before it in the
    // same container; a value after a member name needs none.
    void separate() {
        if (m_bAfterName) {
            m_bAfterName = false;
        } else if (!m_OuterHasItems.empty()) {
            if (m_bHasItems)
                put(',');
            m_bHasItems = true;
        }
    }

    void write_string(std::string_view sText);
    void write_escaped(std::string_view sText, std::size_t nPos);
    void put(char c) {
        if (m_nUsed == kBufferSize)
            flush_buffer();
        m_pBuffer[m_nUsed++] = c;
    }
    void put(std::string_view sText) { put_text(sText); }
    void put_long(std::string_view sText);
    void flush_buffer();

    // Text is gathered here and handed to the stream in large blocks, so
    // documents of millions of values cost few stream calls.
    static constexpr std::size_t kBufferSize = 64 * 1024;
    // The escape scan reads whole 16-octet blocks of what was copied into
    // the buffer; the slack keeps the last block inside the allocation.
    static constexpr std::size_t kScanSlack = 16;

    std::ostream &m_ostr;
    int m_nTabDepth = 0; // always 0: the output is one line without indentation
    std::unique_ptr<char[]> m_pBuffer;
    std::size_t m_nUsed = 0;
    // Whether something was written yet in the innermost open container,
    // and the same for each container around it (empty at the top level).
    bool m_bHasItems = false;
    std::vector<bool> m_OuterHasItems;
    bool m_bAfterName = false;
};

} // namespace sextant::json
