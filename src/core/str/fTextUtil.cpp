/*
 * Implements the fTextUtil helpers. The case-insensitive compares fold A-Z through FoldByte or
 * FoldUnit before taking the difference. ParseInt and ParseUInt share SkipBlanks and ParseDigits,
 * which stops before any digit that would pass its limit. ParseFloat hands off to strtod, and
 * Utf8PrefixLength steps back over continuation bytes.
 */
#include "core/str/fTextUtil.h"
#include <cstdlib>

static inline unsigned FoldByte(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32u : c; }
static inline unsigned FoldUnit(fWChar c) { return (c >= u'A' && c <= u'Z') ? c + 32u : c; }

// Folding happens before the unsigned compare, so 'a' and 'A' tie and byte 0x80 orders after 'z'.
int StrICmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned ca = FoldByte((unsigned char)*a), cb = FoldByte((unsigned char)*b);
        if (ca != cb) return (int)ca - (int)cb;
        if (ca == 0) return 0;
    }
}

int StrNICmp(const char* a, const char* b, uint32_t n) {
    for (; n; --n, ++a, ++b) {
        unsigned ca = FoldByte((unsigned char)*a), cb = FoldByte((unsigned char)*b);
        if (ca != cb) return (int)ca - (int)cb;
        if (ca == 0) return 0;
    }
    return 0;
}

int WStrNCmp(const fWChar* a, const fWChar* b, uint32_t n) {
    for (; n; --n, ++a, ++b) {
        if (*a != *b) return (int)*a - (int)*b;
        if (*a == 0) return 0;
    }
    return 0;
}

int WStrNICmp(const fWChar* a, const fWChar* b, uint32_t n) {
    for (; n; --n, ++a, ++b) {
        unsigned ca = FoldUnit(*a), cb = FoldUnit(*b);
        if (ca != cb) return (int)ca - (int)cb;
        if (ca == 0) return 0;
    }
    return 0;
}

uint32_t WStrLen(const fWChar* text) {
    uint32_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

static const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// Accumulates digits while the value stays at or below limit.
static const char* ParseDigits(const char* p, uint32_t limit, uint32_t* out) {
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') {
        uint32_t d = (uint32_t)(*p - '0');
        // This test rejects d without overflowing. Example: with limit 2147483647 and v =
        // 214748364, d = 7 passes and gives 2147483647, while d = 8 breaks and leaves that digit
        // unread.
        if (v > (limit - d) / 10) break;
        v = v * 10 + d;
        ++p;
    }
    *out = v;
    return p;
}

int32_t ParseInt(const char* text, const char** end) {
    const char* p = SkipBlanks(text);
    bool negative = false;
    if (*p == '-' || *p == '+') negative = (*p++ == '-');
    uint32_t v;
    p = ParseDigits(p, negative ? 2147483648u : 2147483647u, &v);
    if (end) *end = p;
    // 0u - v wraps in unsigned arithmetic, so v = 2147483648 yields -2147483648 without a signed
    // overflow.
    return negative ? (int32_t)(0u - v) : (int32_t)v;
}

uint32_t ParseUInt(const char* text, const char** end) {
    uint32_t v;
    const char* p = ParseDigits(SkipBlanks(text), 0xFFFFFFFFu, &v);
    if (end) *end = p;
    return v;
}

float ParseFloat(const char* text, const char** end) {
    const char* p = SkipBlanks(text);
    char* e = nullptr;
    double v = strtod(p, &e);
    if (end) *end = e;
    return (float)v;
}

uint32_t Utf8PrefixLength(const char* text, uint32_t length, uint32_t maximum) {
    if (length <= maximum) return length;
    // text[cut] starts the first character left out; continuation bytes
    // (10xxxxxx) belong to the character before, at most 3 of them.
    uint32_t cut = maximum;
    // Example: text "a" followed by bytes C3 A9, length 3, maximum 2. text[2] is the continuation
    // byte A9, so cut steps back to 1 and only "a" is kept.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
    return cut;
}
