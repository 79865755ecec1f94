/*
 * Reads an attribute's value as a flag or as an unsigned number; the number reading can also check
 * that the whole text is a number.
 */
#include "core/xml/XmlAttribute.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

bool XmlAttribute::ToBool(bool* ok) const {
    if (ok) *ok = true;
    const char* v = GetValue().CStr();
    if (strcasecmp(v, "true") == 0 || std::strcmp(v, "1") == 0) return true;
    if (strcasecmp(v, "false") == 0 || std::strcmp(v, "0") == 0) return false;
    if (ok) *ok = false;
    return false;
}

uint32_t XmlAttribute::ToUInt(bool* ok) const {
    const char* v = GetValue().CStr();
    errno = 0;
    unsigned long long r = std::strtoull(v, nullptr, 0);
    // Values beyond 32 bits (a minus sign wraps to one) saturate, as a
    // 32-bit unsigned conversion does.
    const bool overflow = errno == ERANGE || r > 0xFFFFFFFFull;
    const uint32_t result = overflow ? 0xFFFFFFFFu : uint32_t(r);
    if (!ok) return result;
    *ok = true;
    if (overflow) {
        *ok = false;
        return 0;
    }
    bool hex = false;
    for (uint32_t i = 0; v[i]; ++i) {
        char c = v[i];
        if (c >= '0' && c <= '9') continue;
        // The check accepts only a lower-case x, so "0X1F" fails it. "0x1F" passes: a digit, then
        // the x, then a digit, then a hex letter.
        if (i == 1 && c == 'x') {
            hex = true;
            continue;
        }
        if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) continue;
        *ok = false;
        return 0;
    }
    return result;
}
