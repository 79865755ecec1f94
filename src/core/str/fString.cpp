/*
 * Implements fString on top of fStrBuf. Copies share a buffer by raising its count, while every
 * write goes through fStrOps (MakeUnique, Resize, Append) or builds a fresh buffer and hands it
 * over with Adopt. Adopt keeps the buffer's count of 1 and adds no reference. A null buffer stands
 * for the empty text, so readers go through CStr and Length, which map null to kEmptyText and 0.
 * Comparison and search lean on the fTextUtil helpers, and Format measures its text on the stack
 * before it allocates.
 */
#include "core/str/fString.h"
#include <cstdio>
#include <cstring>
#include "core/str/fStringBuffer.h"

static const char kEmptyText[1] = {0};

fString::fString(const char* text) : m_buf(nullptr) {
    if (text && *text) m_buf = Buf::MakeCopy(text, (uint32_t)strlen(text));
}

fString::fString(const fString& other) : m_buf(other.m_buf) {
    if (m_buf) m_buf->AddRef();
}

fString::fString(const fWString& wide) : m_buf(nullptr) {
    uint32_t n = wide.Length();
    if (n == 0) return;
    m_buf = Buf::Make(n, n);
    if (!m_buf) return;
    const fWChar* src = wide.CStr();
    char* dst = m_buf->Text();
    // Each UTF-16 unit keeps only its low byte, so unit 0x0141 becomes byte 0x41. The length and
    // capacity both equal the unit count.
    for (uint32_t i = 0; i < n; ++i) dst[i] = (char)(src[i] & 0xFF);
}

fString::~fString() { Buf::Release(m_buf); }

// The new buffer gets its reference before the old one is released, so assigning a string to
// itself, or to a copy sharing its buffer, never frees that buffer in between.
fString& fString::operator=(const fString& other) {
    Buf* b = other.m_buf;
    if (b) b->AddRef();
    Buf::Release(m_buf);
    m_buf = b;
    return *this;
}

fString& fString::operator=(fString&& other) noexcept {
    if (this != &other) {
        Buf::Release(m_buf);
        m_buf = other.m_buf;
        other.m_buf = nullptr;
    }
    return *this;
}

fString fString::FromBuffer(const char* bytes, uint32_t maximum) {
    if (!bytes || maximum == 0) return fString();
    uint32_t n = 0;
    while (n < maximum && bytes[n]) ++n;
    return Adopt(Buf::MakeCopy(bytes, n));
}

// Capping the total keeps the uint32_t cast exact. Example: 3 + 4 bytes give one buffer whose
// length and capacity are both 7, filled in order, with an empty range skipped.
fString fString::FromTwoRanges(const char* bytes1, uint32_t count1, const char* bytes2, uint32_t count2) {
    uint64_t total = (uint64_t)count1 + count2;
    if (total == 0 || total > 0xFFFFFFF0ull) return fString();
    Buf* b = Buf::Make((uint32_t)total, (uint32_t)total);
    if (!b) return fString();
    if (count1) memcpy(b->Text(), bytes1, count1);
    if (count2) memcpy(b->Text() + count1, bytes2, count2);
    return Adopt(b);
}

fString operator+(const fString& a, const fString& b) {
    return fString::FromTwoRanges(a.CStr(), a.Length(), b.CStr(), b.Length());
}

fString fString::ConcatCString(const fString& s, const char* text) {
    return FromTwoRanges(s.CStr(), s.Length(), text ? text : "", text ? (uint32_t)strlen(text) : 0);
}

fString fString::ConcatToCString(const char* text, const fString& s) {
    return FromTwoRanges(text ? text : "", text ? (uint32_t)strlen(text) : 0, s.CStr(), s.Length());
}

fString fString::Concat(const fString& other) const { return *this + other; }

void fString::Substring(fString& out, uint32_t start, uint32_t count) const {
    out = SubstringCopy(start, count);
}

// Example: with length 5, start 7 and count 2, start becomes 5 and count becomes 0, and MakeCopy's
// null result yields the empty string. With length 5, start 2 and count 10, the result is the last
// 3 bytes.
fString fString::SubstringCopy(uint32_t start, uint32_t count) const {
    uint32_t len = Length();
    if (start > len) start = len;
    if (count > len - start) count = len - start;
    return Adopt(Buf::MakeCopy(CStr() + start, count));
}

// Wide units are counted up to the first 0 or the header count, then narrowed into a string sized
// by Resize. Header 0x8003 means 3 units, which is 6 bytes. Narrow text goes to FromBuffer, which
// also stops at the first 0. Because units are read through memcpy, the data needs no 2-byte
// alignment.
static fString ReadPackedText(const unsigned char* p, uint16_t header) {
    uint32_t count = header & 0x7FFFu;
    if (header & 0x8000u) {
        uint32_t n = 0;
        for (; n < count; ++n) {
            uint16_t u;
            memcpy(&u, p + 2 * n, 2);
            if (u == 0) break;
        }
        if (n == 0) return fString();
        fString s;
        s.Resize(n);
        if (s.Length() != n) return fString();
        char* dst = s.GetWritablePtr(0);
        for (uint32_t i = 0; i < n; ++i) {
            uint16_t u;
            memcpy(&u, p + 2 * i, 2);
            dst[i] = (char)(u & 0xFF);
        }
        return s;
    }
    return fString::FromBuffer(reinterpret_cast<const char*>(p), count);
}

void fString::ReadPacked(const void* packed, fString& target) {
    const unsigned char* p = static_cast<const unsigned char*>(packed);
    uint16_t header;
    memcpy(&header, p, 2);
    target = ReadPackedText(p + 2, header);
}

// Example: header 0x8003 needs 6 bytes after the header, so available must be at least 8. The
// earlier check for 2 keeps available - 2 from wrapping.
bool fString::ReadPacked(const void* packed, uint32_t available, fString& target) {
    target = fString();
    if (!packed || available < 2) return false;
    const unsigned char* p = static_cast<const unsigned char*>(packed);
    uint16_t header;
    memcpy(&header, p, 2);
    uint32_t bytes = (header & 0x7FFFu) * ((header & 0x8000u) ? 2u : 1u);
    if (bytes > available - 2) return false;
    target = ReadPackedText(p + 2, header);
    return true;
}

void fString::AssignCStr(const char* text) {
    // The new buffer is built before the old one is released, which lets text point into this
    // string's own buffer.
    Buf* b = (text && *text) ? Buf::MakeCopy(text, (uint32_t)strlen(text)) : nullptr;
    Buf::Release(m_buf);
    m_buf = b;
}

const char* fString::CStr() const { return m_buf ? m_buf->Text() : kEmptyText; }
uint32_t fString::Length() const { return m_buf ? m_buf->length : 0; }
uint32_t fString::Capacity() const { return m_buf ? m_buf->capacity : 0; }
bool fString::IsEmpty() const { return !m_buf || m_buf->length == 0; }

int fString::Compare(const fString& other) const {
    // Equal buffer pointers, including two empty strings, mean equal. Comparing Length() + 1 bytes
    // brings this string's terminator in, so "ab" against "abc" compares 0 with 'c' and orders
    // first.
    if (m_buf == other.m_buf) return 0;
    return strncmp(CStr(), other.CStr(), (size_t)Length() + 1);
}

int fString::CompareNoCase(const fString& other) const {
    if (m_buf == other.m_buf) return 0;
    return StrNICmp(CStr(), other.CStr(), Length() + 1);
}

int fString::CompareCStrNoCase(const char* text) const { return StrICmp(CStr(), text ? text : ""); }

// The count is the longer of the remaining text and the given text, capped by count, so the
// shorter side's terminator is compared and a proper prefix is not equal. Example: remaining
// "abc", text "ab", count 10 gives n = 3, and the third step compares 'c' with 0.
int fString::CompareAt(uint32_t index, uint32_t count, const char* text) const {
    uint32_t len = Length();
    if (index > len) index = len;
    uint32_t remaining = len - index;
    uint32_t tlen = text ? (uint32_t)strlen(text) : 0;
    uint32_t n = remaining > tlen ? remaining : tlen;
    if (n > count) n = count;
    return StrNICmp(CStr() + index, text ? text : "", n);
}

bool StringLess(const fString& a, const fString& b) { return a.Compare(b) < 0; }

bool CStringLess(const char* text, const fString& s) {
    uint32_t tlen = text ? (uint32_t)strlen(text) : 0;
    uint32_t n = s.Length() > tlen ? s.Length() : tlen;
    return strncmp(s.CStr(), text ? text : "", n) > 0;
}

uint32_t fString::Hash() const { return HashBytes(CStr(), Length()); }

// to - from is computed only once to >= from is known, so it cannot wrap. Example: haystack
// "abcab", from 1, to 5, needle "ab" tries positions 1 to 3 and returns 3.
int32_t fString::FindBytes(const char* haystack, uint32_t from, uint32_t to, const char* needle, uint32_t needleLength) {
    if (to < from || needleLength > to - from) return -1;
    if (needleLength == 0) return (int32_t)from;
    for (uint32_t i = from; i + needleLength <= to; ++i)
        if (haystack[i] == needle[0] && memcmp(haystack + i, needle, needleLength) == 0) return (int32_t)i;
    return -1;
}

int32_t fString::Find(const char* text, uint32_t from) const {
    uint32_t len = Length();
    if (from > len) from = len;
    return FindBytes(CStr(), from, len, text ? text : "", text ? (uint32_t)strlen(text) : 0);
}

void fString::MakeUnique() { fStrOps::MakeUnique(m_buf); }

char* fString::GetWritablePtr(uint32_t index) {
    fStrOps::MakeUnique(m_buf);
    return m_buf->Text() + index;
}

bool fString::Resize(uint32_t n) { return fStrOps::Resize(m_buf, n); }

// Raises only the capacity and keeps the length. With no buffer, a nonzero n makes an empty buffer
// of capacity n. A shared buffer becomes a private copy, and a private one is resized in place by
// MemRealloc. Any allocation failure leaves the string as it was.
void fString::Reserve(uint32_t n) {
    if (!m_buf) {
        if (n) m_buf = Buf::Make(n, 0);
        return;
    }
    if (m_buf->capacity >= n) return;
    if (m_buf->IsShared()) {
        Buf* b = Buf::Make(n, m_buf->length);
        if (!b) return;
        memcpy(b->Text(), m_buf->Text(), (size_t)m_buf->length + 1);
        Buf::Release(m_buf);
        m_buf = b;
        return;
    }
    uint32_t bytes = Buf::Bytes(n);
    if (!bytes) return;
    Buf* b = static_cast<Buf*>(MemRealloc(m_buf, 16, bytes, 0));
    if (!b) return;
    b->capacity = n;
    m_buf = b;
}

void fString::AppendCStr(const char* text) {
    if (text && *text) fStrOps::Append(m_buf, text, (uint32_t)strlen(text));
}

void fString::Append(const fString& other) {
    if (other.IsEmpty()) return;
    // fStrOps::Append finds a source inside this buffer again after it moves.
    fStrOps::Append(m_buf, other.CStr(), other.Length());
}

// Resize grows a full buffer to max(n + 1, 1.5 x capacity), for example from capacity 10 to 15,
// and writes the terminator. The new byte goes in just before it.
void fString::AppendCharSlow(char c) {
    uint32_t n = Length();
    if (Resize(n + 1)) m_buf->Text()[n] = c;
}

void fString::AppendUInt(uint32_t value) {
    char text[256];
    snprintf(text, sizeof text, "%u", value);
    AppendCStr(text);
}

void fString::AppendInt(int32_t value) {
    char text[256];
    snprintf(text, sizeof text, "%i", value);
    AppendCStr(text);
}

// When no A-Z byte is found, the result shares this buffer and nothing is allocated. Otherwise the
// copy is folded starting at the first uppercase byte.
fString fString::ToLower() const {
    uint32_t len = Length();
    const char* src = CStr();
    uint32_t i = 0;
    while (i < len && !(src[i] >= 'A' && src[i] <= 'Z')) ++i;
    if (i == len) return *this;
    Buf* b = Buf::MakeCopy(src, len);
    if (!b) return fString();
    char* dst = b->Text();
    for (; i < len; ++i)
        if (dst[i] >= 'A' && dst[i] <= 'Z') dst[i] = (char)(dst[i] + 32);
    return Adopt(b);
}

// A private copy is taken only at the first match, so a call that replaces nothing leaves a shared
// buffer shared. An empty string has start = end = 0 and never touches m_buf.
uint32_t fString::ReplaceChar(char from, char to, uint32_t start, uint32_t end) {
    uint32_t len = Length();
    if (start > len) start = len;
    if (end > len) end = len;
    uint32_t replaced = 0;
    for (uint32_t i = start; i < end; ++i) {
        if (m_buf->Text()[i] != from) continue;
        if (!replaced) fStrOps::MakeUnique(m_buf);
        m_buf->Text()[i] = to;
        ++replaced;
    }
    return replaced;
}

void fString::Format(fString& target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(target, format, args);
    va_end(args);
}

// The target is emptied first, so every failure path leaves it empty. args is copied before each
// vsnprintf because a va_list can be walked only once. Short text is copied off the stack, and an
// empty result stays a null buffer.
void fString::FormatV(fString& target, const char* format, va_list args) {
    Buf::Release(target.m_buf);
    target.m_buf = nullptr;

    char stackText[1024];
    va_list first;
    va_copy(first, args);
    int n = vsnprintf(stackText, sizeof stackText, format, first);
    va_end(first);
    if (n < 0) return;
    if (n < (int)sizeof stackText) {
        target.m_buf = Buf::MakeCopy(stackText, (uint32_t)strlen(stackText));
        return;
    }
    // Did not fit: format into a string buffer of capacity 2048, doubled
    // until the text fits, then trim it to the exact length.
    uint64_t capacity = 2048;
    while (capacity < (uint64_t)n) capacity *= 2;
    if (capacity > 0xFFFFFF00ull) return;
    Buf* work = Buf::Make((uint32_t)capacity, 0);
    if (!work) return;
    va_list second;
    va_copy(second, args);
    // The buffer holds capacity + 1 bytes, hence the size passed here. Example: n = 5000 gives
    // capacity 8192.
    vsnprintf(work->Text(), (size_t)capacity + 1, format, second);
    va_end(second);
    uint32_t length = (uint32_t)strlen(work->Text());
    if (length == 0) {
        MemFree(work);
        return;
    }
    Buf* exact = static_cast<Buf*>(MemRealloc(work, 16, Buf::Bytes(length), 0));
    if (exact)
        exact->capacity = length;
    else
        exact = work;  // keep the larger buffer rather than lose the text
    exact->length = length;
    target.m_buf = exact;
}
