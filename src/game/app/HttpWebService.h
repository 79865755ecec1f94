// The application's web service over the kit's HTTP client: a connection
// per Connect, fire-and-forget POSTs, and Close deleting the connection
// (its requests cancelled and waited for).
#pragma once
#include "game/app/WebService.h"

class HttpWebService : public WebService {
public:
    // CreateConnection of the HTTP service; null while it is not running.
    void* Connect(const char* host, uint16_t port, bool secure, uint32_t responseLimit) override;
    // A POST of the path with an empty body and no header lines, no id and
    // no response text; the headers argument is not sent.
    void Post(void* connection, const char* path, const char* headers, float timeout) override;
    void Close(void* connection) override;
};
