// fString: reference-counted, copy-on-write 8-bit text. The object is one
// pointer to a shared buffer (see fStringBuffer.h); the empty string holds no
// buffer and never allocates. Copies share the buffer; a holder that changes
// a shared buffer first takes a private copy.
#pragma once
#include <cstdarg>
#include <cstdint>
#include "core/str/fHash.h"
#include "core/str/fStringBuffer.h"
#include "core/str/fTextUtil.h"

class fWString;

class fString {
public:
    fString() : m_buf(nullptr) {}
    fString(const char* text);  // null or "" give the empty string
    fString(const fString& other);
    fString(fString&& other) noexcept : m_buf(other.m_buf) { other.m_buf = nullptr; }
    explicit fString(const fWString& wide);  // narrowed by code unit (low 8 bits)
    ~fString();

    fString& operator=(const fString& other);
    fString& operator=(fString&& other) noexcept;
    fString& operator=(const char* text) { AssignCStr(text); return *this; }

    // Text up to the first 0 byte or maximum bytes, whichever comes first.
    static fString FromBuffer(const char* bytes, uint32_t maximum);
    static fString FromTwoRanges(const char* bytes1, uint32_t count1, const char* bytes2, uint32_t count2);
    static fString ConcatCString(const fString& s, const char* text);
    static fString ConcatToCString(const char* text, const fString& s);
    fString Concat(const fString& other) const;

    // Start is clamped to the length and count to what remains.
    void Substring(fString& out, uint32_t start, uint32_t count) const;
    fString SubstringCopy(uint32_t start, uint32_t count) const;

    // Packed string: a native-order u16 header, then (header & 0x7FFF) UTF-16
    // units (bit 15 set; narrowed) or bytes (bit 15 clear), stopping early at
    // the first 0. The bounded form checks that the header and the text lie
    // within the available bytes and returns false (target left empty) when not.
    static void ReadPacked(const void* packed, fString& target);
    static bool ReadPacked(const void* packed, uint32_t available, fString& target);

    // Null or "" empty the string; the text may point into this string.
    void AssignCStr(const char* text);

    const char* CStr() const;
    uint32_t Length() const;
    uint32_t Capacity() const;
    bool IsEmpty() const;
    char operator[](uint32_t index) const { return CStr()[index]; }

    int Compare(const fString& other) const;
    int CompareNoCase(const fString& other) const;
    int CompareCStrNoCase(const char* text) const;
    int CompareAt(uint32_t index, uint32_t count, const char* text) const;
    bool operator==(const fString& o) const { return Compare(o) == 0; }
    bool operator!=(const fString& o) const { return Compare(o) != 0; }
    bool SharesBufferWith(const fString& o) const { return m_buf == o.m_buf; }

    uint32_t Hash() const;  // djb2, signed bytes; 5381 when empty

    // First occurrence of the needle at or after from that ends at or before
    // to, or -1. An empty needle is found at from.
    static int32_t FindBytes(const char* haystack, uint32_t from, uint32_t to, const char* needle, uint32_t needleLength);
    int32_t Find(const char* text, uint32_t from = 0) const;

    void MakeUnique();
    // Address of the byte at index in a private buffer; the string must not be empty.
    char* GetWritablePtr(uint32_t index);
    // Sets the length (growth to max(n, 1.5 x capacity)); false when out of memory.
    bool Resize(uint32_t n);
    void Reserve(uint32_t n);
    void AppendCStr(const char* text);
    void Append(const fString& other);
    void AppendChar(char c) {
        // Fast path: a private buffer with room to spare.
        if (m_buf && m_buf->length < m_buf->capacity && !m_buf->IsShared()) {
            char* t = m_buf->Text();
            t[m_buf->length++] = c;
            t[m_buf->length] = 0;
            return;
        }
        AppendCharSlow(c);
    }
    void AppendUInt(uint32_t value);
    void AppendInt(int32_t value);
    fString& operator+=(const fString& o) { Append(o); return *this; }
    fString& operator+=(const char* text) { AppendCStr(text); return *this; }

    fString ToLower() const;
    uint32_t ReplaceChar(char from, char to, uint32_t start, uint32_t end);

    // Replace the target with the printf-formatted text. The arguments must
    // not point into the target's own text.
    static void Format(fString& target, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void FormatV(fString& target, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

private:
    void AppendCharSlow(char c);
    typedef fStrBuf<char> Buf;
    struct AdoptTag {};
    fString(Buf* adopted, AdoptTag) : m_buf(adopted) {}
    static fString Adopt(Buf* b) { return fString(b, AdoptTag()); }
    Buf* m_buf;
    friend class fWString;
};

fString operator+(const fString& a, const fString& b);

// fString::Compare below 0 (sort predicate).
bool StringLess(const fString& a, const fString& b);
// True when the zero-terminated text orders before the string.
bool CStringLess(const char* text, const fString& s);

#include "core/str/fWString.h"
