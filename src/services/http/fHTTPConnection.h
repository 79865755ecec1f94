// A connection to one host and port: sends requests and keeps them in a map
// by id until the connection goes. Finished fire-and-forget requests (sent
// without an id out) are deleted at the next send.
#pragma once
#include <cstdint>

#include "core/cont/fU32HashTable.h"
#include "core/str/fString.h"
#include "core/sync/fRecursiveLock.h"

class fHTTP;
class fHTTPRequest;

struct fHTTPHeaderPair {
    const char* name;
    const char* value;
};

class fHTTPConnection {
public:
    enum Method : uint32_t { kMethodPost = 2 };

    fHTTPConnection(fHTTP* service, const char* host, uint32_t port, bool secure, uint32_t limit);
    // Unlinks the connection from the global list, cancels its requests,
    // waits until each has finished and deletes them. A running request is
    // never freed under its pump thread.
    virtual ~fHTTPConnection();
    fHTTPConnection(const fHTTPConnection&) = delete;
    fHTTPConnection& operator=(const fHTTPConnection&) = delete;

    // Queues a request for the URL "http[s]://host:port/" + path (escaped)
    // and answers true. idOut null makes it fire and forget. Method 2 posts
    // the body; any other sends a GET without it. Each header pair becomes
    // the line "name: value". A time-out of 0 or below (or not a number)
    // never aborts the transfer.
    virtual bool SendRequest(uint32_t* idOut, uint32_t method, const char* path, const void* body, uint32_t bodySize,
                             const fHTTPHeaderPair* headers, uint32_t headerCount, float timeout);
    // Clears the response text when one is given (it is not filled in
    // later) and forwards the rest to SendRequest.
    virtual bool SendRequestWithResponse(uint32_t* idOut, fString* responseOut, uint32_t method, const char* path,
                                         const void* body, uint32_t bodySize, const fHTTPHeaderPair* headers,
                                         uint32_t headerCount, float timeout);

    // The request sent under the id, null when there is none. It stays
    // valid while the connection lives (only fire-and-forget requests are
    // deleted earlier); its results are read once IsFinished answers true.
    fHTTPRequest* FindRequest(uint32_t id);
    uint32_t GetRequestCount();

    // Marks every request cancelled and wakes the pump's transfers.
    void CancelAll();

    fHTTP*   service;
    fString  host;
    uint32_t port;
    uint8_t  secure;
    uint32_t limit;
    uint32_t nextRequestId = 1;
    fRecursiveLock lock;
    fU32HashTable<fHTTPRequest*> requests{17};

    // The global list of connections (under the global lock).
    fHTTPConnection* listPrev = nullptr;
    fHTTPConnection* listNext = nullptr;
};

// "http%s://%s:%d/" + path, escaped: letters, digits, "-._~" and
// ":/?#[]@!$&'()*+,;=" pass, every other byte becomes "%" and two lowercase
// hex digits.
fString MakeRequestUrl(bool secure, const char* host, uint32_t port, const char* path);
