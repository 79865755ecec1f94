// A small HTTP/1.1 server for the HTTP client's tests: it listens on
// 127.0.0.1 at an ephemeral port, serves each connection on a thread of its
// own (one request, then the connection closes), records every request and
// answers what the test's handler says, over TLS when given an identity.
// Also a throw-away certificate authority with two server certificates,
// made when the test runs.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httptest {

struct Request {
    std::string method;
    std::string target;  // as it arrived, still escaped
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double arrival = 0.0;  // seconds on the steady clock

    // The value of the first header with this name (case-insensitive), "" when none.
    std::string Header(const std::string& name) const;
};

struct Reply {
    int status = 200;
    std::vector<std::string> headerLines;  // without line ends
    std::string body;
    int delayMs = 0;     // wait before answering
    bool stall = false;  // never answer; wait until the client goes
    std::string raw;     // when not empty: sent as it is instead of the reply above
    bool endless = false;  // after the reply, bytes without end until the client goes
};

// A PEM certificate chain (leaf only) and its private key.
struct TlsIdentity {
    std::string certPem;
    std::string keyPem;
};

struct TestPki {
    std::string caPem;
    TlsIdentity loopback;   // for IP 127.0.0.1
    TlsIdentity otherHost;  // for the DNS name "other.invalid"
};
// Generates a new CA and the two server identities.
TestPki MakeTestPki();

double SteadySeconds();

class HttpTestServer {
public:
    using Handler = std::function<Reply(const Request&)>;

    // Starts listening; Port() is 0 when that failed.
    explicit HttpTestServer(Handler handler, const TlsIdentity* tls = nullptr);
    // Stops: unblocks every connection and joins the threads.
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t Port() const { return m_port; }
    std::vector<Request> Requests();
    size_t RequestCount();
    // Waits until at least n requests have arrived; false after timeoutMs.
    bool WaitForRequests(size_t n, int timeoutMs);
    // The most requests being served (read, not yet answered or given up) at once.
    int PeakConcurrent() const { return m_peak.load(); }
    // Connections whose TLS handshake failed.
    int FailedHandshakes() const { return m_failedHandshakes.load(); }

private:
    void AcceptLoop();
    void Serve(int fd);

    Handler m_handler;
    void* m_sslContext = nullptr;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_active{0};
    std::atomic<int> m_peak{0};
    std::atomic<int> m_failedHandshakes{0};
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Request> m_requests;
    std::vector<std::thread> m_connections;
    std::vector<int> m_openFds;
};

}  // namespace httptest
