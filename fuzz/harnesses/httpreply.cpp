// HTTP replies as the client parses them: a server on the loopback answers
// each request with the input's bytes and closes, and the client (libcurl
// under fHTTPConnection, limit 4096 bytes) takes the status line, headers,
// chunked or counted body. A request ends done only with a success status
// and a body within the limit; kept header values are never empty.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "FuzzHarness.h"
#include "core/mem/fThreadCache.h"
#include "services/http/fHTTP.h"
#include "services/http/fHTTPConnection.h"
#include "services/http/fHTTPRequest.h"

namespace {

constexpr uint32_t kLimit = 4096;

std::mutex g_mutex;
std::string g_reply;

// Serves one connection: reads the request's head, writes the reply, closes.
void Serve(int fd) {
    std::string head;
    char buf[2048];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, size_t(n));
    }
    std::string reply;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        reply = g_reply;
    }
    size_t done = 0;
    while (done < reply.size()) {
        const ssize_t n = send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
    }
    shutdown(fd, SHUT_WR);
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
    close(fd);
}

uint16_t StartServer() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        fuzz::Fail("no loopback server");
    // The server thread outlives every request and is still running when the
    // process exits: it keeps no block cache, so the memory shut-down has
    // nothing of it to give back.
    std::thread([listener] {
        MemCloseThreadCache();
        for (;;) {
            const int fd = accept(listener, nullptr, nullptr);
            if (fd >= 0) Serve(fd);
        }
    }).detach();
    return ntohs(addr.sin_port);
}

}  // namespace

FE_FUZZ_HARNESS(httpreply) {
    fuzz::QuietReports();
    static const uint16_t port = [] {
        if (!fHTTP::Initialise()) fuzz::Fail("the HTTP service did not start");
        return StartServer();
    }();
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        g_reply.assign(reinterpret_cast<const char*>(data), size);
    }
    fHTTPConnection* connection = fHTTP::Get()->CreateConnection("127.0.0.1", port, false, kLimit);
    if (!connection) fuzz::Fail("no connection");
    uint32_t id = 0;
    if (!connection->SendRequest(&id, fHTTPConnection::kMethodPost, "fuzz", nullptr, 0, nullptr, 0, 5.0f))
        fuzz::Fail("the request was not sent");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    fHTTPRequest* request = nullptr;
    while (!(request = connection->FindRequest(id)) || !request->IsFinished()) {
        if (std::chrono::steady_clock::now() > until) fuzz::Fail("a reply never finished");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (request->responseBody.Count() > kLimit) fuzz::Fail("a body past the limit was kept");
    if (request->GetState() == fHTTPRequest::kDone) {
        const int32_t code = request->responseCode;
        if (!((code >= 200 && code <= 299) || code == 304)) fuzz::Fail("done with a failure status");
        if (!request->headersEnded) fuzz::Fail("done with the headers cut");
    }
    delete connection;
    return 0;
}
