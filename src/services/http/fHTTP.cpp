#include "services/http/fHTTP.h"

#include <curl/curl.h>

#include "core/sync/fRecursiveLock.h"
#include "services/http/fHTTPConnection.h"
#include "services/http/fHTTPPump.h"

namespace {
fHTTP*           g_httpService = nullptr;
fRecursiveLock   g_httpLock;  // the connection list and the pump pointer
fHTTPConnection* g_httpConnections = nullptr;
fHTTPPump*       g_httpPump = nullptr;
}  // namespace

// The connection list is reached through these two from the connection's
// own constructor and destructor.
void fHTTPLinkConnection(fHTTPConnection* connection) {
    g_httpLock.Acquire();
    connection->listPrev = nullptr;
    connection->listNext = g_httpConnections;
    if (g_httpConnections) g_httpConnections->listPrev = connection;
    g_httpConnections = connection;
    g_httpLock.Release();
}

void fHTTPUnlinkConnection(fHTTPConnection* connection) {
    g_httpLock.Acquire();
    if (connection->listPrev) connection->listPrev->listNext = connection->listNext;
    else if (g_httpConnections == connection) g_httpConnections = connection->listNext;
    if (connection->listNext) connection->listNext->listPrev = connection->listPrev;
    connection->listPrev = connection->listNext = nullptr;
    g_httpLock.Release();
}

bool fHTTP::Initialise() {
    if (g_httpService) return true;
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return false;
    g_httpService = new fHTTP();
    return true;
}

void fHTTP::Shutdown() {
    if (!g_httpService) return;
    // Every request first learns that it is cancelled, so that all of them
    // end together; then each connection waits for its own and goes.
    g_httpLock.Acquire();
    fHTTPConnection* first = g_httpConnections;
    g_httpLock.Release();
    for (fHTTPConnection* c = first; c; c = c->listNext) c->CancelAll();
    for (;;) {
        g_httpLock.Acquire();
        fHTTPConnection* c = g_httpConnections;
        g_httpLock.Release();
        if (!c) break;
        delete c;
    }
    // The last request took the pump and its threads with it, so no libcurl
    // call can follow the cleanup.
    delete g_httpService;
    g_httpService = nullptr;
}

fHTTP* fHTTP::Get() { return g_httpService; }

fHTTP::~fHTTP() { curl_global_cleanup(); }

fHTTPConnection* fHTTP::CreateConnection(const char* host, uint32_t port, bool secure, uint32_t limit) {
    return new fHTTPConnection(this, host, port, secure, limit);
}

fHTTPPump* fHTTP::GetPump() {
    g_httpLock.Acquire();
    if (!g_httpPump) g_httpPump = new fHTTPPump();
    fHTTPPump* pump = g_httpPump;
    ++pump->m_refs;
    g_httpLock.Release();
    return pump;
}

void fHTTP::ReleasePump(fHTTPPump* pump) {
    if (!pump) return;
    g_httpLock.Acquire();
    const bool last = --pump->m_refs == 0;
    if (last && g_httpPump == pump) g_httpPump = nullptr;
    g_httpLock.Release();
    if (last) delete pump;
}
