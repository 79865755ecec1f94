#include "services/http/fHTTP.h"

#include <curl/curl.h>

#include "core/sync/fRecursiveLock.h"
#include "services/http/fHTTPConnection.h"
#include "services/http/fHTTPPump.h"

namespace {
fHTTP*           g_service = nullptr;
fRecursiveLock   g_lock;  // the connection list and the pump pointer
fHTTPConnection* g_connections = nullptr;
fHTTPPump*       g_pump = nullptr;
}  // namespace

// The connection list is reached through these two from the connection's
// own constructor and destructor.
void fHTTPLinkConnection(fHTTPConnection* connection) {
    g_lock.Acquire();
    connection->listPrev = nullptr;
    connection->listNext = g_connections;
    if (g_connections) g_connections->listPrev = connection;
    g_connections = connection;
    g_lock.Release();
}

void fHTTPUnlinkConnection(fHTTPConnection* connection) {
    g_lock.Acquire();
    if (connection->listPrev) connection->listPrev->listNext = connection->listNext;
    else if (g_connections == connection) g_connections = connection->listNext;
    if (connection->listNext) connection->listNext->listPrev = connection->listPrev;
    connection->listPrev = connection->listNext = nullptr;
    g_lock.Release();
}

bool fHTTP::Initialise() {
    if (g_service) return true;
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return false;
    g_service = new fHTTP();
    return true;
}

void fHTTP::Shutdown() {
    if (!g_service) return;
    // Every request first learns that it is cancelled, so that all of them
    // end together; then each connection waits for its own and goes.
    g_lock.Acquire();
    fHTTPConnection* first = g_connections;
    g_lock.Release();
    for (fHTTPConnection* c = first; c; c = c->listNext) c->CancelAll();
    for (;;) {
        g_lock.Acquire();
        fHTTPConnection* c = g_connections;
        g_lock.Release();
        if (!c) break;
        delete c;
    }
    // The last request took the pump and its threads with it, so no libcurl
    // call can follow the cleanup.
    delete g_service;
    g_service = nullptr;
}

fHTTP* fHTTP::Get() { return g_service; }

fHTTP::~fHTTP() { curl_global_cleanup(); }

fHTTPConnection* fHTTP::CreateConnection(const char* host, uint32_t port, bool secure, uint32_t limit) {
    return new fHTTPConnection(this, host, port, secure, limit);
}

fHTTPPump* fHTTP::GetPump() {
    g_lock.Acquire();
    if (!g_pump) g_pump = new fHTTPPump();
    fHTTPPump* pump = g_pump;
    ++pump->m_refs;
    g_lock.Release();
    return pump;
}

void fHTTP::ReleasePump(fHTTPPump* pump) {
    if (!pump) return;
    g_lock.Acquire();
    const bool last = --pump->m_refs == 0;
    if (last && g_pump == pump) g_pump = nullptr;
    g_lock.Release();
    if (last) delete pump;
}
