/*
 * Escapes a preference name by writing each of its four reserved characters as "%" and two hex
 * digits and copying every other character.
 */
#include "game/app/PersistentSettings.h"

#include <cstdio>

std::string EscapePreferenceName(const char* name) {
    std::string out;
    if (!name) return out;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        if (c == '=' || c == '\r' || c == '\n' || c == '%') {
            char hex[4];
            // The buffer holds "%XX" and its terminator, so "a=b" becomes "a%3Db".
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}
