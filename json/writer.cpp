// The JSON writer.  Output is always valid JSON: strings and member names are
// escaped, text that is not UTF-8 is written byte by byte as \u00XX, integers
// are written digit for digit, doubles in the shortest text that reads back
// to the same double, and non-finite numbers become null.
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sextant::json {

namespace {

// Length of the well-formed UTF-8 sequence starting at sText[nPos] (lead byte
// 0x80 or above), or 0 when it is not one.  Overlong forms, surrogates and
// code points above U+10FFFF are rejected, as strict JSON readers do.
std::size_t utf8_sequence_length(std::string_view sText, std::size_t nPos) {
    const auto byte = [&sText](std::size_t n) { return static_cast<unsigned char>(sText[n]); };
    const unsigned char cLead = byte(nPos);
    std::size_t nLength = 0;
    unsigned char cLow = 0x80, cHigh = 0xBF; // allowed range of the second byte
    if (cLead >= 0xC2 && cLead <= 0xDF) {
        nLength = 2;
    } else if (cLead >= 0xE0 && cLead <= 0xEF) {
        nLength = 3;
        if (cLead == 0xE0)
            cLow = 0xA0;
        else if (cLead == 0xED)
            cHigh = 0x9F;
    } else if (cLead >= 0xF0 && cLead <= 0xF4) {
        nLength = 4;
        if (cLead == 0xF0)
            cLow = 0x90;
        else if (cLead == 0xF4)
            cHigh = 0x8F;
    } else {
        return 0;
    }
    if (sText.size() - nPos < nLength)
        return 0;
    if (byte(nPos + 1) < cLow || byte(nPos + 1) > cHigh)
        return 0;
    for (std::size_t n = 2; n < nLength; ++n)
        if (byte(nPos + n) < 0x80 || byte(nPos + n) > 0xBF)
            return 0;
    return nLength;
}

// Short escape of a character, or nullptr when it has none.
const char *short_escape(unsigned char c) {
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return nullptr;
    }
}

// True when none of the eight octets of `word` needs attention: each is
// printable ASCII other than the quotation mark and the backslash.  Exact
// word-at-a-time tests for a zero byte and for a byte below 0x20.
bool all_plain(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
    return !((word & kHigh) | below_space | has_zero(word ^ (kOnes * '"')) |
             has_zero(word ^ (kOnes * '\\')));
}

bool plain(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Position of the first octet of sText at or after nPos that needs an escape,
// or its size.  Listings are mostly plain ASCII: it is skipped eight octets
// at a time.
std::size_t plain_prefix(std::string_view sText, std::size_t nPos) {
    std::uint64_t word;
    while (sText.size() - nPos >= sizeof word &&
           (std::memcpy(&word, sText.data() + nPos, sizeof word), all_plain(word)))
        nPos += sizeof word;
    while (nPos < sText.size() && plain(static_cast<unsigned char>(sText[nPos])))
        ++nPos;
    return nPos;
}

// True when the nSize octets at pText need no escape.  pText lies in the
// writer's buffer, which may be read up to 15 octets past the text: with
// SSE2 the text is tested 16 octets at a time, and the octets past its end
// are masked off.  A signed comparison with the space flags both the control
// characters and every octet of 0x80 or above.
bool plain_in_buffer(const char *pText, std::size_t nSize) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'),
                  backslash = _mm_set1_epi8('\\');
    const auto special = [&](const char *p) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i hits = _mm_or_si128(
            _mm_cmplt_epi8(block, space),
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
        return static_cast<unsigned>(_mm_movemask_epi8(hits));
    };
    std::size_t nPos = 0;
    for (; nSize - nPos >= 16; nPos += 16)
        if (special(pText + nPos))
            return false;
    return nPos == nSize || !(special(pText + nPos) & ((1u << (nSize - nPos)) - 1));
#else
    return plain_prefix(std::string_view(pText, nSize), 0) == nSize;
#endif
}

} // namespace

static_assert(Writer::kMaxReserve <= 64 * 1024, "a reservation fits the empty buffer");

void Writer::write(const Element &elementRoot, std::ostream &ostr) {
    Writer writer(ostr);
    elementRoot.accept(writer);
    writer.flush_buffer();
    ostr.flush();
}

// The buffer starts zeroed, so that the scan's look past a text's end reads
// only octets that were written.
Writer::Writer(std::ostream &ostr)
    : m_ostr(ostr), m_pBuffer(new char[kBufferSize + kScanSlack]()) {}

void Writer::flush_buffer() {
    m_ostr.write(m_pBuffer.get(), static_cast<std::streamsize>(m_nUsed));
    m_nUsed = 0;
}

// A text that does not fit what is left of the buffer.
void Writer::put_long(std::string_view sText) {
    flush_buffer();
    if (sText.size() > kBufferSize) {
        m_ostr.write(sText.data(), static_cast<std::streamsize>(sText.size()));
        return;
    }
    std::memcpy(m_pBuffer.get(), sText.data(), sText.size());
    m_nUsed = sText.size();
}

void Writer::visit(const Array &array) {
    begin_array();
    for (Array::const_iterator it = array.begin(), itEnd = array.end(); it != itEnd; ++it)
        it->accept(*this);
    end_array();
}

void Writer::visit(const Object &object) {
    begin_object();
    for (Object::const_iterator it = object.begin(), itEnd = object.end(); it != itEnd; ++it) {
        name(it->name);
        it->element.accept(*this);
    }
    end_object();
}

void Writer::visit(const Number &number) {
    put_number(number);
}

void Writer::visit(const String &string) {
    put_string(static_cast<const std::string &>(string));
}

void Writer::visit(const Boolean &boolean) {
    put_boolean(boolean);
}

void Writer::visit(const Null &) {
    put_null();
}

void Writer::visit(const Generated &generated) {
    generated.produce(*this);
}

void Writer::begin_object() {
    separate();
    put('{');
    m_OuterHasItems.push_back(m_bHasItems);
    m_bHasItems = false;
}

void Writer::end_object() {
    m_bHasItems = m_OuterHasItems.back();
    m_OuterHasItems.pop_back();
    put('}');
}

void Writer::begin_array() {
    separate();
    put('[');
    m_OuterHasItems.push_back(m_bHasItems);
    m_bHasItems = false;
}

void Writer::end_array() {
    m_bHasItems = m_OuterHasItems.back();
    m_OuterHasItems.pop_back();
    put(']');
}

void Writer::name(std::string_view sName) {
    separate();
    write_string(sName);
    put(" : ");
    m_bAfterName = true;
}

void Writer::put_number(NumberValue value) {
    separate();
    // Longest text: 20 digits and a sign, or a shortest double such as
    // "-2.2250738585072014e-308"; the digits go straight into the buffer.
    constexpr std::size_t kMaxNumberText = 32;
    if (kBufferSize - m_nUsed < kMaxNumberText)
        flush_buffer();
    char *const pText = m_pBuffer.get() + m_nUsed;
    char *const pEnd = pText + kMaxNumberText;
    std::to_chars_result result;
    switch (value.kind()) {
    case NEGATIVE_INTEGER:
        result = std::to_chars(pText, pEnd, value.as_signed());
        break;
    case UNSIGNED_INTEGER:
        result = std::to_chars(pText, pEnd, value.as_unsigned());
        break;
    default: {
        const double dValue = value.as_real();
        if (!std::isfinite(dValue)) {
            put("null");
            return;
        }
        // A whole double below 2^53 is printed as the integer it is, which
        // keeps the text the same as that integer's.  Everything else gets
        // the shortest text that reads back to the same double.
        constexpr double kExactIntegerLimit = 9007199254740992.0;
        if (std::fabs(dValue) < kExactIntegerLimit && std::trunc(dValue) == dValue)
            result = std::to_chars(pText, pEnd, static_cast<std::int64_t>(dValue));
        else
            result = std::to_chars(pText, pEnd, dValue);
        break;
    }
    }
    m_nUsed = static_cast<std::size_t>(result.ptr - m_pBuffer.get());
}

void Writer::put_decimal(std::uint64_t nValue) {
    constexpr std::size_t kMaxDigits = 20;
    if (kBufferSize - m_nUsed < kMaxDigits)
        flush_buffer();
    char *const pText = m_pBuffer.get() + m_nUsed;
    // Addresses and line numbers fit 32 bits, whose digits come cheaper.
    const std::to_chars_result result =
        nValue <= UINT32_MAX
            ? std::to_chars(pText, pText + kMaxDigits, static_cast<std::uint32_t>(nValue))
            : std::to_chars(pText, pText + kMaxDigits, nValue);
    m_nUsed = static_cast<std::size_t>(result.ptr - m_pBuffer.get());
}

void Writer::put_string(std::string_view sValue) {
    separate();
    write_string(sValue);
}

void Writer::put_boolean(bool bValue) {
    separate();
    put(bValue ? "true" : "false");
}

void Writer::put_null() {
    separate();
    put("null");
}

void Writer::write_string(std::string_view sText) {
    if (sText.size() + 2 <= kBufferSize - m_nUsed) {
        // The usual case, a plain text that fits: copied, then checked where
        // it landed; a text that needs escapes is written again below.
        char *const pOut = m_pBuffer.get() + m_nUsed;
        *pOut = '"';
        std::memcpy(pOut + 1, sText.data(), sText.size());
        if (plain_in_buffer(pOut + 1, sText.size())) {
            pOut[sText.size() + 1] = '"';
            m_nUsed += sText.size() + 2;
            return;
        }
    }
    write_escaped(sText, plain_prefix(sText, 0));
}

// Writes sText quoted and escaped; its first nPos octets need no escape.
void Writer::write_escaped(std::string_view sText, std::size_t nPos) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    put('"');
    // Runs of characters that need no escape are copied in one piece.
    std::size_t nRunStart = 0;
    while (nPos < sText.size()) {
        nPos = plain_prefix(sText, nPos);
        if (nPos == sText.size())
            break;
        const unsigned char c = static_cast<unsigned char>(sText[nPos]);
        if (c >= 0x80) {
            if (std::size_t nLength = utf8_sequence_length(sText, nPos)) {
                nPos += nLength;
                continue;
            }
        }
        put(sText.substr(nRunStart, nPos - nRunStart));
        if (const char *pEscape = short_escape(c)) {
            put(pEscape);
        } else {
            // Control characters, and bytes that are not UTF-8 read as Latin-1.
            const char acEscape[] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
            put(std::string_view(acEscape, sizeof acEscape));
        }
        nRunStart = ++nPos;
    }
    put(sText.substr(nRunStart));
    put('"');
}

} // namespace sextant::json
