/*
 * Builds and tracks the requests of one HTTP connection. The constructor links the connection into
 * the global list. SendRequest builds an escaped URL and fills an fHTTPRequest whose libcurl easy
 * handle points its callbacks back at the request. It stores the request in the id map, then hands
 * it to the shared pump, or finishes it at once when setup failed. CancelAll marks requests
 * cancelled and wakes the pump; the destructor unlinks, cancels, polls until each request is
 * finished, then deletes them. The connection's lock guards the map and nextRequestId throughout.
 */
#include "services/http/fHTTPConnection.h"

#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "core/time/fTime.h"
#include "platform/sys/Clock.h"
#include "services/http/fHTTP.h"
#include "services/http/fHTTPPump.h"
#include "services/http/fHTTPRequest.h"
#include "services/http/fHTTPTesting.h"

// Defined in fHTTP.cpp next to the global list and its lock.
void fHTTPLinkConnection(fHTTPConnection* connection);
void fHTTPUnlinkConnection(fHTTPConnection* connection);

namespace {
// When not empty, its path is given as CURLOPT_CAINFO to every easy handle made afterwards.
fString g_httpTestCAFile;

bool UrlPassesUnescaped(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    static const char kKept[] = "-._~:/?#[]@!$&'()*+,;=";
    // The loop stops at the terminating zero, so byte 0 is never kept and comes out as "%00".
    for (const char* k = kKept; *k; ++k)
        if (c == (unsigned char)*k) return true;
    return false;
}

// Builds "name: value" for each pair; null when libcurl cannot store one.
curl_slist* MakeHeaderList(const fHTTPHeaderPair* headers, uint32_t count, bool* failed) {
    curl_slist* list = nullptr;
    *failed = false;
    // A null headers pointer or a zero count yields a null list with failed left false; a null
    // name with value "x" gives the line ": x".
    for (uint32_t i = 0; headers && i < count; ++i) {
        std::string line = headers[i].name ? headers[i].name : "";
        line += ": ";
        line += headers[i].value ? headers[i].value : "";
        curl_slist* grown = curl_slist_append(list, line.c_str());
        // On a failed append the pairs added so far stay in the returned list, and failed tells
        // the caller.
        if (!grown) {
            *failed = true;
            break;
        }
        list = grown;
    }
    return list;
}
}  // namespace

void fHTTPSetTestCAFile(const char* path) { g_httpTestCAFile = fString(path); }

fString MakeRequestUrl(bool secure, const char* host, uint32_t port, const char* path) {
    char head[64];
    std::string raw;
    raw = secure ? "https://" : "http://";
    raw += host ? host : "";
    snprintf(head, sizeof head, ":%d/", (int)port);
    raw += head;
    raw += path ? path : "";
    std::string escaped;
    escaped.reserve(raw.size());
    for (unsigned char c : raw) {
        if (UrlPassesUnescaped(c)) {
            escaped += (char)c;
        } else {
            char hex[4];
            // "%" and two hex digits plus the terminator fill hex exactly.
            snprintf(hex, sizeof hex, "%%%02x", c);
            escaped += hex;
        }
    }
    return fString(escaped.c_str());
}

fHTTPConnection::fHTTPConnection(fHTTP* owner, const char* hostName, uint32_t portNumber, bool isSecure,
                                 uint32_t responseLimit)
    : service(owner), host(hostName), port(portNumber), secure(isSecure ? 1 : 0), limit(responseLimit) {
    fHTTPLinkConnection(this);
}

fHTTPConnection::~fHTTPConnection() {
    fHTTPUnlinkConnection(this);
    // Unlinked first, so Shutdown no longer reaches this connection while it is torn down.
    CancelAll();
    // Each pump thread finishes its request promptly once it is cancelled;
    // none is freed before its thread has let go of it.
    for (;;) {
        lock.Acquire();
        bool allFinished = true;
        requests.ForEach([&](auto& node) { allFinished = allFinished && node.value->IsFinished(); });
        lock.Release();
        if (allFinished) break;
        plat::SleepMilliseconds(1);
    }
    lock.Acquire();
    // Returning true removes every node after its request is deleted.
    requests.RemoveIf([](auto& node) {
        delete node.value;
        return true;
    });
    lock.Release();
}

void fHTTPConnection::CancelAll() {
    fHTTPPump* pump = nullptr;
    lock.Acquire();
    requests.ForEach([&](auto& node) {
        node.value->Cancel();
        // Only an unfinished request's pump is remembered; WakeTransfers interrupts the multi poll
        // of each pump thread, whichever request it runs.
        if (!node.value->IsFinished() && node.value->pump) pump = node.value->pump;
    });
    // Woken under the connection's lock, so the unfinished requests (and
    // the pump they hold) stay alive meanwhile.
    if (pump) pump->WakeTransfers();
    lock.Release();
}

fHTTPRequest* fHTTPConnection::FindRequest(uint32_t id) {
    lock.Acquire();
    auto* node = requests.Find(id);
    fHTTPRequest* request = node ? node->value : nullptr;
    lock.Release();
    return request;
}

uint32_t fHTTPConnection::GetRequestCount() {
    lock.Acquire();
    const uint32_t count = requests.Count();
    lock.Release();
    return count;
}

bool fHTTPConnection::SendRequestWithResponse(uint32_t* idOut, fString* responseOut, uint32_t method,
                                              const char* path, const void* body, uint32_t bodySize,
                                              const fHTTPHeaderPair* headers, uint32_t headerCount, float timeout) {
    if (responseOut) *responseOut = fString();
    return SendRequest(idOut, method, path, body, bodySize, headers, headerCount, timeout);
}

bool fHTTPConnection::SendRequest(uint32_t* idOut, uint32_t method, const char* path, const void* body,
                                  uint32_t bodySize, const fHTTPHeaderPair* headers, uint32_t headerCount,
                                  float timeout) {
    // Static, so the pointer handed to libcurl stays valid for the whole transfer.
    static const char kEmptyBody[1] = {0};
    lock.Acquire();
    // 1. The URL and the id.
    fHTTPRequest* request = new fHTTPRequest();
    request->url = MakeRequestUrl(secure != 0, host.CStr(), port, path);
    request->id = nextRequestId++;
    request->connection = this;

    // 2. The request and its easy handle.
    bool failed = false;
    // A failed copy of the body is turned into CURLE_OUT_OF_MEMORY below.
    if (body) failed = !AppendBytes(request->body, body, bodySize);
    request->limit = limit;
    request->timeout = timeout;
    request->fireAndForget = idOut ? 0 : 1;
    // Each request takes its own counted pump reference, even one whose setup fails.
    request->pump = fHTTP::GetPump();
    CURL* easy = curl_easy_init();
    request->easy = easy;
    bool headersFailed = false;
    request->headerList = MakeHeaderList(headers, headerCount, &headersFailed);
    // No easy handle gives CURLE_FAILED_INIT first; otherwise a failed body copy or header list
    // gives CURLE_OUT_OF_MEMORY.
    int setupCode = !easy ? CURLE_FAILED_INIT : (failed || headersFailed) ? CURLE_OUT_OF_MEMORY : CURLE_OK;
    if (easy) {
        curl_easy_setopt(easy, CURLOPT_PRIVATE, request);
        curl_easy_setopt(easy, CURLOPT_URL, request->url.CStr());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headerList);
        // Zero turns progress reporting on, so libcurl calls ProgressCallback during the transfer.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &fHTTPRequest::ProgressCallback);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, request);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &fHTTPRequest::WriteCallback);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, request);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &fHTTPRequest::HeaderCallback);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, request);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request->errorBuffer);
        if (method == kMethodPost) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, (long)request->body.Count());
            // Never null: libcurl would read a missing body from its read
            // callback, which defaults to standard input.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                             request->body.Count() ? (const char*)request->body.Data() : kEmptyBody);
        }
        // Secure connections trust only a peer whose certificate chain and
        // host name check out.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        // 2 requires the certificate's name to match the host in the URL.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!g_httpTestCAFile.IsEmpty()) curl_easy_setopt(easy, CURLOPT_CAINFO, g_httpTestCAFile.CStr());
    }
    request->startMilliseconds = GetTimeMilliseconds();

    // 4 (before 3, so that a request the map cannot take is never queued).
    auto* node = requests.FindOrInsert(request->id);
    // The id is handed back and false returned with idOut untouched.
    if (!node) {
        --nextRequestId;
        delete request;
        lock.Release();
        return false;
    }
    node->value = request;
    if (idOut) *idOut = request->id;

    // 3. Queued, or failed at once when it could not be set up.
    if (setupCode == CURLE_OK && !(request->pump && request->pump->Enqueue(request))) setupCode = CURLE_OUT_OF_MEMORY;
    // Such a request is never queued; it is complete with its code at once, and a fire-and-forget
    // one goes in the sweep below.
    if (setupCode != CURLE_OK) request->Finish(setupCode);

    // 5. Finished fire-and-forget requests go.
    requests.RemoveIf([](auto& n) {
        // Runs on every send, so earlier fire-and-forget requests that have since finished go too;
        // running ones stay.
        if (!n.value->fireAndForget || !n.value->IsFinished()) return false;
        delete n.value;
        return true;
    });
    lock.Release();
    return true;
}
