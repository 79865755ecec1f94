/*
 * Holds the installed web service and builds the start-up request's path. Get falls back to a
 * static null service, so callers always have an object to call.
 */
#include "game/app/WebService.h"

#include <cstdio>
#include <string>

namespace {
WebService  g_nullService;
WebService* g_service = nullptr;
}  // namespace

WebService& WebService::Get() { return g_service ? *g_service : g_nullService; }
void WebService::Install(WebService* service) { g_service = service; }

// The uuid is percent-encoded, keeping only letters, digits and "-", "_", ".", "~". For example,
// "a b" becomes "a%20b".
fString MakeTouchPath(const fString& gameUuid) {
    std::string id;
    // A null string from CStr gives an empty id.
    for (const char* p = gameUuid.CStr(); p && *p; ++p) {
        // Reading each byte as unsigned makes a non-ASCII byte such as 0xC3 come out as "%C3"
        // rather than as a negative value.
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                           c == '_' || c == '.' || c == '~';
        if (plain) {
            id += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            id += hex;
        }
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, "&gameId=%d", 6);
    return fString(("2.0/touch?uuid=" + id + tail).c_str());
}
