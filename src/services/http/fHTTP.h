// The kit's asynchronous HTTP client over libcurl: one service, made by
// Initialise and removed by Shutdown, makes connections (host, port, secure,
// response limit); a connection sends requests whose transfers run on the
// pump's four threads while the caller goes on. Secure connections verify
// the peer and its host name against the system's certificate store.
#pragma once
#include <cstdint>

class fHTTPConnection;
class fHTTPPump;

class fHTTP {
public:
    // Makes the service and calls curl_global_init(CURL_GLOBAL_ALL); a
    // second call while the service exists does nothing. False when libcurl
    // cannot start (no service then).
    static bool Initialise();
    // Cancels every request of the connections still open, waits until each
    // has finished, deletes them and their connections (which stops and
    // joins the pump's threads), then deletes the service, whose destructor
    // calls curl_global_cleanup. Nothing when there is no service.
    static void Shutdown();
    static fHTTP* Get();

    // A new connection, linked into the global list under the global lock;
    // delete it to close it (its requests are cancelled and waited for).
    virtual fHTTPConnection* CreateConnection(const char* host, uint32_t port, bool secure, uint32_t limit);
    virtual bool IsAvailable() { return true; }
    virtual ~fHTTP();

    // A counted reference to the single pump, made when there is none (under
    // the global lock). The caller releases it with fHTTPPump::Release.
    static fHTTPPump* GetPump();
    // Drops a reference taken by GetPump; the last one deletes the pump.
    static void ReleasePump(fHTTPPump* pump);

private:
    fHTTP() = default;
};
