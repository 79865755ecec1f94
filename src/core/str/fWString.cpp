/*
 * Implements fWString with the same shared fStrBuf scheme as fString, using UTF-16 units. Narrow
 * text enters through WidenBytes, which zero-extends each byte. Copies and assignment share
 * buffers by reference count, and changes go through fStrOps. Formatting reuses fString::FormatV
 * and widens the result. TempCStr gives out narrowed texts from per-thread slots used in rotation.
 */
#include "core/str/fWString.h"
#include <cstdio>
#include <cstring>
#include "core/str/fStringBuffer.h"

static const fWChar kEmptyWide[1] = {0};

// Widened copy of count bytes (each byte zero-extended).
static fStrBuf<fWChar>* WidenBytes(const char* text, uint32_t count) {
    if (count == 0) return nullptr;
    fStrBuf<fWChar>* b = fStrBuf<fWChar>::Make(count, count);
    if (!b) return nullptr;
    fWChar* dst = b->Text();
    for (uint32_t i = 0; i < count; ++i) dst[i] = (fWChar)(unsigned char)text[i];
    return b;
}

fWString::fWString(const char* text) : m_buf(nullptr) {
    if (text && *text) m_buf = WidenBytes(text, (uint32_t)strlen(text));
}

fWString::fWString(const fString& s) : m_buf(WidenBytes(s.CStr(), s.Length())) {}

fWString::fWString(const fWString& other) : m_buf(other.m_buf) {
    if (m_buf) m_buf->AddRef();
}

fWString::~fWString() { Buf::Release(m_buf); }

fWString& fWString::operator=(const fWString& other) {
    Buf* b = other.m_buf;
    if (b) b->AddRef();
    Buf::Release(m_buf);
    m_buf = b;
    return *this;
}

fWString& fWString::operator=(fWString&& other) noexcept {
    if (this != &other) {
        Buf::Release(m_buf);
        m_buf = other.m_buf;
        other.m_buf = nullptr;
    }
    return *this;
}

fWString fWString::FromString(const fString& s) { return fWString(s); }

fWString fWString::FromCStrN(const char* text, uint32_t n) {
    if (!text) return fWString();
    uint32_t count = 0;
    while (count < n && text[count]) ++count;
    return Adopt(WidenBytes(text, count));
}

// WStrLen returns 0 for a null pointer, and MakeCopy then returns null without reading, so null or
// an empty text gives the empty string.
fWString fWString::FromWide(const fWChar* text) {
    return Adopt(Buf::MakeCopy(text, WStrLen(text)));
}

fWString fWString::FromBuffer(const fWChar* units, uint32_t maximum) {
    if (!units) return fWString();
    uint32_t count = 0;
    while (count < maximum && units[count]) ++count;
    return Adopt(Buf::MakeCopy(units, count));
}

fWString fWString::FromInt(int32_t value) {
    char text[32];
    snprintf(text, sizeof text, "%d", value);
    return fWString(text);
}

fWString fWString::FromUInt(uint32_t value) {
    char text[32];
    snprintf(text, sizeof text, "%u", value);
    return fWString(text);
}

void fWString::AssignCStr(const char* text) {
    Buf::Release(m_buf);
    m_buf = (text && *text) ? WidenBytes(text, (uint32_t)strlen(text)) : nullptr;
}

const fWChar* fWString::CStr() const { return m_buf ? m_buf->Text() : kEmptyWide; }
uint32_t fWString::Length() const { return m_buf ? m_buf->length : 0; }
uint32_t fWString::Capacity() const { return m_buf ? m_buf->capacity : 0; }
bool fWString::IsEmpty() const { return !m_buf || m_buf->length == 0; }

// Lengths are compared first, so the unit compare covers exactly Length() units of both strings.
bool fWString::operator==(const fWString& o) const {
    if (m_buf == o.m_buf) return true;
    return Length() == o.Length() && WStrNCmp(CStr(), o.CStr(), Length()) == 0;
}

void fWString::MakeUnique() { fStrOps::MakeUnique(m_buf); }
bool fWString::Resize(uint32_t n) { return fStrOps::Resize(m_buf, n); }

void fWString::Append(const fWString& other) {
    if (other.IsEmpty()) return;
    // fStrOps::Append finds a source inside this buffer again after it moves.
    fStrOps::Append(m_buf, other.CStr(), other.Length());
}

void fWString::AppendChar(fWChar unit) {
    uint32_t n = Length();
    if (Resize(n + 1)) m_buf->Text()[n] = unit;
}

fWString fWString::ConcatChar(fWChar unit) const {
    fWString r(*this);
    r.AppendChar(unit);
    return r;
}

// The 0x7FFFFFF0 cap keeps the byte size of the UTF-16 buffer within 32 bits. A zero total gives
// the empty string.
fWString fWString::operator+(const fWString& other) const {
    uint64_t total = (uint64_t)Length() + other.Length();
    if (total == 0 || total > 0x7FFFFFF0ull) return fWString();
    Buf* b = Buf::Make((uint32_t)total, (uint32_t)total);
    if (!b) return fWString();
    memcpy(b->Text(), CStr(), (size_t)Length() * sizeof(fWChar));
    memcpy(b->Text() + Length(), other.CStr(), (size_t)other.Length() * sizeof(fWChar));
    return Adopt(b);
}

void fWString::Format(fWString& target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(target, format, args);
    va_end(args);
}

// The text is formatted narrow, then each byte is widened, so bytes 0x80 to 0xFF become units
// U+0080 to U+00FF.
void fWString::FormatV(fWString& target, const char* format, va_list args) {
    fString narrow;
    fString::FormatV(narrow, format, args);
    target = fWString(narrow);
}

const char* fWString::TempCStr() const {
    // Ten strings per thread, used in rotation, so each thread's texts stay
    // valid for its next nine calls whatever other threads do.
    static thread_local fString slots[10];
    static thread_local uint32_t next = 0;
    fString& slot = slots[next];
    next = (next + 1) % 10;
    // Assigning the slot releases the text handed out ten calls earlier on this thread. The
    // narrowing keeps each unit's low byte.
    slot = fString(*this);
    return slot.CStr();
}
