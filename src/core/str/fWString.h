// fWString: the UTF-16 twin of fString, with the same shared-buffer design
// in 16-bit units. Conversions to and from 8-bit text are by code unit:
// widening zero-extends each byte, narrowing keeps the low 8 bits.
#pragma once
#include <cstdarg>
#include <cstdint>
#include "core/str/fString.h"

class fWString {
public:
    fWString() : m_buf(nullptr) {}
    fWString(const char* text);  // widened; null or "" give the empty string
    fWString(const unsigned char* text) : fWString(reinterpret_cast<const char*>(text)) {}
    explicit fWString(const fString& s);
    fWString(const fWString& other);
    fWString(fWString&& other) noexcept : m_buf(other.m_buf) { other.m_buf = nullptr; }
    ~fWString();

    fWString& operator=(const fWString& other);
    fWString& operator=(fWString&& other) noexcept;

    static fWString FromString(const fString& s);
    static fWString FromCStrN(const char* text, uint32_t n);  // at most n bytes, stops at 0
    static fWString FromWide(const fWChar* text);
    static fWString FromBuffer(const fWChar* units, uint32_t maximum);
    static fWString FromInt(int32_t value);
    static fWString FromUInt(uint32_t value);

    void AssignCStr(const char* text);

    const fWChar* CStr() const;
    uint32_t Length() const;
    uint32_t Capacity() const;
    bool IsEmpty() const;
    fWChar operator[](uint32_t index) const { return CStr()[index]; }
    bool operator==(const fWString& o) const;
    bool SharesBufferWith(const fWString& o) const { return m_buf == o.m_buf; }

    void MakeUnique();
    bool Resize(uint32_t n);
    void Append(const fWString& other);
    void AppendChar(fWChar unit);
    fWString ConcatChar(fWChar unit) const;
    fWString operator+(const fWString& other) const;

    static void Format(fWString& target, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void FormatV(fWString& target, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    // Narrows into the next of ten per-thread strings used in rotation and
    // returns its text ("" when empty); valid for this thread's next 9 calls.
    const char* TempCStr() const;

private:
    typedef fStrBuf<fWChar> Buf;
    struct AdoptTag {};
    fWString(Buf* adopted, AdoptTag) : m_buf(adopted) {}
    static fWString Adopt(Buf* b) { return fWString(b, AdoptTag()); }
    Buf* m_buf;
    friend class fString;
};
