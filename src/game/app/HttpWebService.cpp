/*
 * Adapts the WebService calls to the kit's HTTP client. The handle that Connect returns is an
 * fHTTPConnection pointer, and Close deletes it.
 */
#include "game/app/HttpWebService.h"

#include "services/http/fHTTP.h"
#include "services/http/fHTTPConnection.h"

void* HttpWebService::Connect(const char* host, uint16_t port, bool secure, uint32_t responseLimit) {
    fHTTP* http = fHTTP::Get();
    return http ? http->CreateConnection(host, port, secure, responseLimit) : nullptr;
}

void HttpWebService::Post(void* connection, const char* path, const char*, float timeout) {
    // A null handle, as Connect gives while the HTTP service is not running, sends nothing.
    if (!connection) return;
    static_cast<fHTTPConnection*>(connection)
        ->SendRequestWithResponse(nullptr, nullptr, fHTTPConnection::kMethodPost, path, nullptr, 0, nullptr, 0,
                                  timeout);
}

void HttpWebService::Close(void* connection) { delete static_cast<fHTTPConnection*>(connection); }
