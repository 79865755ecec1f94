// The HTTP client against a loopback server made in the test: URLs, bodies
// and headers on the wire, replies and their headers, limits, time-outs,
// the pump's four threads and its queue, shutdown with transfers still
// running, and verified TLS.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/support/TempDir.h"
#include "services/http/fHTTP.h"
#include "services/http/fHTTPConnection.h"
#include "services/http/fHTTPRequest.h"
#include "services/http/fHTTPTesting.h"
#include "services/support/HttpTestServer.h"

using httptest::HttpTestServer;
using httptest::Reply;
using httptest::Request;
using httptest::SteadySeconds;

namespace {

// Threads of this process whose name is a pump thread's (as the system
// keeps it: "fHTTP c~ pump N").
int CountPumpThreads() {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("fHTTP c~ pump ", 0) == 0) ++count;
    }
    closedir(dir);
    return count;
}

// Polls until n pump threads run (a new thread names itself when it starts;
// a joined one leaves the process's task list a moment after it ends).
int WaitForPumpThreads(int n) {
    const double until = SteadySeconds() + 5.0;
    int count = CountPumpThreads();
    while (count != n && SteadySeconds() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        count = CountPumpThreads();
    }
    return count;
}

// Polls until the request with this id has finished; null on time-out.
fHTTPRequest* WaitFinished(fHTTPConnection* connection, uint32_t id, double seconds = 10.0) {
    const double until = SteadySeconds() + seconds;
    while (SteadySeconds() < until) {
        fHTTPRequest* request = connection->FindRequest(id);
        if (request && request->IsFinished()) return request;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

std::string BodyOf(const fHTTPRequest* request) {
    return std::string(reinterpret_cast<const char*>(request->responseBody.Data()), request->responseBody.Count());
}

std::string HeaderOf(fHTTPRequest* request, const char* name) {
    auto* node = request->responseHeaders.Find(name);
    return node ? node->value.CStr() : "<absent>";
}

bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// A port with nothing listening on it.
uint16_t ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fHTTP::Initialise()); }
    void TearDown() override {
        fHTTP::Shutdown();
        EXPECT_EQ(fHTTP::Get(), nullptr);
        EXPECT_EQ(WaitForPumpThreads(0), 0);
    }

    fHTTPConnection* Connect(const HttpTestServer& server, uint32_t limit = 1048576, bool secure = false,
                             const char* host = "127.0.0.1") {
        return fHTTP::Get()->CreateConnection(host, server.Port(), secure, limit);
    }
    // Posts with an id and waits for the end.
    fHTTPRequest* Post(fHTTPConnection* connection, const char* path, float timeout = 10.0f,
                       const std::string& body = "", const std::vector<fHTTPHeaderPair>& headers = {}) {
        uint32_t id = 0;
        EXPECT_TRUE(connection->SendRequest(&id, fHTTPConnection::kMethodPost, path, body.data(),
                                            (uint32_t)body.size(), headers.data(), (uint32_t)headers.size(),
                                            timeout));
        return WaitFinished(connection, id);
    }
};

TEST(HttpUrl, EscapesEveryByteOutsideTheKeptSets) {
    const struct {
        bool secure;
        const char* host;
        uint32_t port;
        const char* path;
        const char* url;
    } rows[] = {
        {false, "h", 80, "a b\xe9%", "http://h:80/a%20b%e9%25"},
        {true, "example.invalid", 443, "x", "https://example.invalid:443/x"},
        {false, "h", 1, ":/?#[]@!$&'()*+,;=-._~AZaz09", "http://h:1/:/?#[]@!$&'()*+,;=-._~AZaz09"},
        {false, "h", 2, "\"<>\\^`{|}\x7f\x01\n", "http://h:2/%22%3c%3e%5c%5e%60%7b%7c%7d%7f%01%0a"},
        {false, "h", 3, nullptr, "http://h:3/"},
    };
    for (const auto& r : rows) EXPECT_STREQ(MakeRequestUrl(r.secure, r.host, r.port, r.path).CStr(), r.url) << r.url;
}

TEST_F(HttpTest, PathsArriveEscaped) {
    HttpTestServer server([](const Request&) { return Reply{}; });
    ASSERT_NE(server.Port(), 0);
    fHTTPConnection* connection = Connect(server);
    const struct {
        const char* path;
        const char* target;
    } rows[] = {
        {"a b\xe9%", "/a%20b%e9%25"},
        {"r/:@!$&'()*+,;=-._~?q=[x]", "/r/:@!$&'()*+,;=-._~?q=[x]"},
    };
    for (const auto& r : rows) {
        fHTTPRequest* request = Post(connection, r.path);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->GetState(), fHTTPRequest::kDone) << request->errorText.CStr();
        ASSERT_FALSE(server.Requests().empty());
        EXPECT_EQ(server.Requests().back().target, r.target);
        EXPECT_EQ(server.Requests().back().method, "POST");
    }
    delete connection;
}

TEST_F(HttpTest, BodiesHeadersAndStatuses) {
    HttpTestServer server([](const Request& request) {
        Reply reply;
        if (request.target == "/304") reply.status = 304;
        if (request.target == "/404") reply.status = 404;
        reply.headerLines = {"X-Trim: \t padded value \t", "X-Rep: first", "X-Rep: second", "X-Empty:   ",
                             "x-rep: other case"};
        if (reply.status != 304) reply.body = "reply body";
        return reply;
    });
    ASSERT_NE(server.Port(), 0);
    fHTTPConnection* connection = Connect(server);

    fHTTPRequest* request = Post(connection, "ok", 10.0f, std::string("body\0bytes", 10),
                                 {{"X-One", "1"}, {"X-Two", "two words"}});
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->GetState(), fHTTPRequest::kDone) << request->errorText.CStr();
    EXPECT_EQ(request->responseCode, 200);
    EXPECT_EQ(BodyOf(request), "reply body");
    EXPECT_EQ(HeaderOf(request, "X-Trim"), "padded value");
    EXPECT_EQ(HeaderOf(request, "X-Rep"), "second");
    EXPECT_EQ(HeaderOf(request, "x-rep"), "other case");
    EXPECT_EQ(HeaderOf(request, "X-Empty"), "<absent>");
    EXPECT_EQ(HeaderOf(request, "Content-Length"), "10");
    EXPECT_TRUE(request->errorText.IsEmpty());
    const Request sent = server.Requests().at(0);
    EXPECT_EQ(sent.body, std::string("body\0bytes", 10));
    EXPECT_EQ(sent.Header("X-One"), "1");
    EXPECT_EQ(sent.Header("X-Two"), "two words");

    const struct {
        const char* path;
        int32_t state;
        int32_t code;
        const char* error;
    } rows[] = {
        {"304", fHTTPRequest::kDone, 304, ""},
        {"404", fHTTPRequest::kFailed, 404, "Bad server response 404"},
    };
    for (const auto& r : rows) {
        request = Post(connection, r.path);
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->GetState(), r.state) << r.path;
        EXPECT_EQ(request->responseCode, r.code) << r.path;
        EXPECT_STREQ(request->errorText.CStr(), r.error) << r.path;
    }
    delete connection;
}

TEST_F(HttpTest, ResponseLimit) {
    HttpTestServer server([](const Request& request) {
        Reply reply;
        reply.body = std::string(request.target == "/20" ? 20 : 10, 'x');
        return reply;
    });
    ASSERT_NE(server.Port(), 0);
    fHTTPConnection* connection = Connect(server, 10);
    fHTTPRequest* request = Post(connection, "10");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->GetState(), fHTTPRequest::kDone) << request->errorText.CStr();
    EXPECT_EQ(BodyOf(request), std::string(10, 'x'));
    request = Post(connection, "20");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->GetState(), fHTTPRequest::kFailed);
    EXPECT_STREQ(request->errorText.CStr(), "HTTP response too large - request cancelled");
    EXPECT_LE(request->responseBody.Count(), 10u);
    delete connection;
}

// Replies cut short or without end: a reply cut inside its headers is an
// error (not a 200), and the limit holds as the bytes arrive, however fast.
TEST_F(HttpTest, CutAndEndlessReplies) {
    HttpTestServer server([](const Request& request) {
        Reply reply;
        if (request.target == "/cut") reply.raw = "HTTP/1.1 200 OK\r\nContent-Le";
        if (request.target == "/status") reply.raw = "HTTP/1.1 200 O";
        if (request.target == "/short") reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
        if (request.target == "/chunked")
            reply.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n";
        if (request.target == "/endless") {
            reply.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
            reply.endless = true;
        }
        if (request.target == "/whole") reply.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it";
        return reply;
    });
    ASSERT_NE(server.Port(), 0);
    fHTTPConnection* connection = Connect(server, 1048576);
    const struct {
        const char* path;
        int32_t state;
        const char* error;  // a prefix
    } rows[] = {
        {"cut", fHTTPRequest::kFailed, "Incomplete server response"},
        {"status", fHTTPRequest::kFailed, ""},
        {"short", fHTTPRequest::kFailed, "send response code 18("},
        {"chunked", fHTTPRequest::kFailed, "send response code 18("},
        {"endless", fHTTPRequest::kFailed, "HTTP response too large - request cancelled"},
        {"whole", fHTTPRequest::kDone, ""},
    };
    for (const auto& r : rows) {
        fHTTPRequest* request = Post(connection, r.path);
        ASSERT_NE(request, nullptr) << r.path;
        EXPECT_EQ(request->GetState(), r.state) << r.path << ": " << request->errorText.CStr();
        EXPECT_TRUE(StartsWith(request->errorText.CStr(), r.error)) << r.path << ": " << request->errorText.CStr();
        EXPECT_LE(request->responseBody.Count(), 1048576u) << r.path;
    }
    delete connection;
}

// Five requests stalled by the server with a time-out of 1 s: four run at
// once, in the order sent; each ends aborted, and the fifth, whose time-out
// has passed while it was queued, ends as soon as a thread takes it.
TEST_F(HttpTest, TimeOutsAndTheQueue) {
    HttpTestServer server([](const Request&) {
        Reply reply;
        reply.stall = true;
        return reply;
    });
    ASSERT_NE(server.Port(), 0);
    fHTTPConnection* connection = Connect(server);
    uint32_t ids[5];
    for (uint32_t i = 0; i < 5; ++i) {
        const std::string path = "p" + std::to_string(i);
        ASSERT_TRUE(connection->SendRequest(&ids[i], fHTTPConnection::kMethodPost, path.c_str(), nullptr, 0, nullptr,
                                            0, 1.0f));
    }
    EXPECT_EQ(WaitForPumpThreads(4), 4);
    double finished[5] = {};
    const double deadline = SteadySeconds() + 10.0;
    for (int done = 0; done < 5;) {
        ASSERT_LT(SteadySeconds(), deadline);
        for (uint32_t i = 0; i < 5; ++i) {
            if (finished[i] == 0.0 && connection->FindRequest(ids[i])->IsFinished()) {
                finished[i] = SteadySeconds();
                ++done;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (uint32_t i = 0; i < 5; ++i) {
        fHTTPRequest* request = connection->FindRequest(ids[i]);
        EXPECT_EQ(request->GetState(), fHTTPRequest::kFailed);
        EXPECT_TRUE(StartsWith(request->errorText.CStr(), "send response code 42(")) << request->errorText.CStr();
    }
    const double firstFree = *std::min_element(finished, finished + 4);
    EXPECT_LT(finished[4] - firstFree, 0.5);
    EXPECT_EQ(server.PeakConcurrent(), 4);
    std::vector<Request> arrived = server.Requests();
    ASSERT_GE(arrived.size(), 4u);
    std::sort(arrived.begin(), arrived.end(), [](const Request& a, const Request& b) { return a.arrival < b.arrival; });
    std::set<std::string> firstFour;
    for (int i = 0; i < 4; ++i) firstFour.insert(arrived[i].target);
    EXPECT_EQ(firstFour, (std::set<std::string>{"/p0", "/p1", "/p2", "/p3"}));
    if (arrived.size() == 5) {
        EXPECT_EQ(arrived[4].target, "/p4");
    }
    delete connection;
}

// The time-out check for each kind of time-out, started just before the
// 32-bit millisecond timer wraps: only a finite time-out above 0 aborts,
// after that many milliseconds to the millisecond.
TEST(HttpTimeOut, EveryTimeOutHasAStatedResult) {
    const uint64_t start = (1ull << 32) - 1000;  // 49.7 days up
    const struct {
        float timeout;
        uint64_t after;  // milliseconds since the start
        bool aborts;
    } rows[] = {
        {2.5f, 2500, false},   {2.5f, 2501, true},     // across the wrap, to the millisecond
        {0.0f, 1ull << 40, false},  {-1.0f, 1ull << 40, false},  {NAN, 1ull << 40, false},
        {INFINITY, 1ull << 40, false}, {1e30f, 1ull << 40, false}, {0.001f, 2, true},
    };
    for (const auto& r : rows) {
        fHTTPRequest request;
        request.limit = 1u << 20;
        request.timeout = r.timeout;
        request.startMilliseconds = start;
        EXPECT_EQ(request.ShouldAbort(start + r.after), r.aborts) << r.timeout << " " << r.after;
    }
}

TEST_F(HttpTest, NoTimeOutAndAClosedPort) {
    HttpTestServer server([](const Request&) {
        Reply reply;
        reply.delayMs = 1500;
        reply.body = "late";
        return reply;
    });
    ASSERT_NE(server.Port(), 0);
    fHTTPConnection* connection = Connect(server);
    fHTTPRequest* request = Post(connection, "slow", 0.0f);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->GetState(), fHTTPRequest::kDone) << request->errorText.CStr();
    EXPECT_EQ(BodyOf(request), "late");
    delete connection;

    connection = fHTTP::Get()->CreateConnection("127.0.0.1", ClosedPort(), false, 100);
    request = Post(connection, "x");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->GetState(), fHTTPRequest::kFailed);
    EXPECT_TRUE(StartsWith(request->errorText.CStr(), "send response code 7(")) << request->errorText.CStr();
    delete connection;
}

// Finished fire-and-forget requests go at the next send; requests with an
// id stay; the pump and its threads go with the last request.
TEST_F(HttpTest, FireAndForgetRequestsAndThePumpsLife) {
    HttpTestServer server([](const Request&) { return Reply{}; });
    ASSERT_NE(server.Port(), 0);
    EXPECT_EQ(WaitForPumpThreads(0), 0);
    fHTTPConnection* connection = Connect(server);
    fString response("kept?");
    ASSERT_TRUE(connection->SendRequestWithResponse(nullptr, &response, fHTTPConnection::kMethodPost, "ff1", nullptr,
                                                    0, nullptr, 0, 10.0f));
    EXPECT_TRUE(response.IsEmpty());
    EXPECT_EQ(WaitForPumpThreads(4), 4);
    ASSERT_NE(WaitFinished(connection, 1), nullptr);  // ids count from 1
    EXPECT_EQ(connection->FindRequest(1)->fireAndForget, 1);
    fHTTPRequest* kept = Post(connection, "kept");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->id, 2u);
    EXPECT_EQ(connection->FindRequest(1), nullptr);
    ASSERT_TRUE(connection->SendRequest(nullptr, fHTTPConnection::kMethodPost, "ff3", nullptr, 0, nullptr, 0, 10.0f));
    EXPECT_EQ(connection->FindRequest(2), kept);
    ASSERT_TRUE(server.WaitForRequests(3, 10000));
    delete connection;
    EXPECT_EQ(WaitForPumpThreads(0), 0);
}

// Shutdown with transfers stalled on a 60 s time-out (four running, one
// queued) returns at once, the threads joined, the queued one never sent.
TEST_F(HttpTest, ShutdownCancelsWhatIsLeft) {
    HttpTestServer server([](const Request&) {
        Reply reply;
        reply.stall = true;
        return reply;
    });
    ASSERT_NE(server.Port(), 0);
    fHTTPConnection* first = Connect(server);
    fHTTPConnection* second = Connect(server);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE((i < 3 ? first : second)
                        ->SendRequest(nullptr, fHTTPConnection::kMethodPost, "stall", nullptr, 0, nullptr, 0, 60.0f));
    ASSERT_TRUE(server.WaitForRequests(4, 10000));
    const double start = SteadySeconds();
    fHTTP::Shutdown();
    EXPECT_LT(SteadySeconds() - start, 1.0);
    EXPECT_EQ(WaitForPumpThreads(0), 0);
    EXPECT_EQ(server.RequestCount(), 4u);
    ASSERT_TRUE(fHTTP::Initialise());  // for TearDown
}

// Two threads send 100 requests on one connection, half of them fire and
// forget.
TEST_F(HttpTest, TwoSendingThreads) {
    HttpTestServer server([](const Request&) {
        Reply reply;
        reply.body = "ok";
        return reply;
    });
    ASSERT_NE(server.Port(), 0);
    fHTTPConnection* connection = Connect(server);
    std::vector<uint32_t> ids[2];
    auto send = [&](int t) {
        for (int i = 0; i < 50; ++i) {
            uint32_t id = 0;
            connection->SendRequest(i % 2 ? &id : nullptr, fHTTPConnection::kMethodPost, "many", "b", 1, nullptr, 0,
                                    10.0f);
            if (i % 2) ids[t].push_back(id);
        }
    };
    std::thread a(send, 0), b(send, 1);
    a.join();
    b.join();
    ASSERT_TRUE(server.WaitForRequests(100, 20000));
    for (auto& list : ids) {
        for (uint32_t id : list) {
            fHTTPRequest* request = WaitFinished(connection, id);
            ASSERT_NE(request, nullptr);
            EXPECT_EQ(request->GetState(), fHTTPRequest::kDone) << request->errorText.CStr();
            EXPECT_EQ(BodyOf(request), "ok");
        }
    }
    delete connection;
}

class HttpTlsTest : public HttpTest {
protected:
    static void SetUpTestSuite() {
        s_pki = new httptest::TestPki(httptest::MakeTestPki());
        s_dir = new testsupport::TempDir();
        s_caFile = s_dir->Abs() + "/ca.pem";
        std::ofstream(s_caFile) << s_pki->caPem;
    }
    static void TearDownTestSuite() {
        delete s_dir;
        delete s_pki;
    }
    void TearDown() override {
        fHTTPSetTestCAFile(nullptr);
        HttpTest::TearDown();
    }
    static httptest::TestPki* s_pki;
    static testsupport::TempDir* s_dir;
    static std::string s_caFile;
};
httptest::TestPki* HttpTlsTest::s_pki = nullptr;
testsupport::TempDir* HttpTlsTest::s_dir = nullptr;
std::string HttpTlsTest::s_caFile;

TEST_F(HttpTlsTest, PeersAreVerified) {
    HttpTestServer loopback([](const Request&) { return Reply{}; }, &s_pki->loopback);
    HttpTestServer otherHost([](const Request&) { return Reply{}; }, &s_pki->otherHost);
    ASSERT_NE(loopback.Port(), 0);
    ASSERT_NE(otherHost.Port(), 0);
    const struct {
        HttpTestServer* server;
        bool testCA;
        int32_t state;
        const char* error;
    } rows[] = {
        {&loopback, false, fHTTPRequest::kFailed, "send response code 60("},  // system store
        {&loopback, true, fHTTPRequest::kDone, ""},
        {&otherHost, true, fHTTPRequest::kFailed, "send response code 60("},  // wrong host name
    };
    size_t served = 0;
    for (const auto& r : rows) {
        fHTTPSetTestCAFile(r.testCA ? s_caFile.c_str() : nullptr);
        fHTTPConnection* connection = Connect(*r.server, 1048576, true);
        fHTTPRequest* request = Post(connection, "tls");
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->GetState(), r.state) << request->errorText.CStr();
        EXPECT_TRUE(StartsWith(request->errorText.CStr(), r.error)) << request->errorText.CStr();
        if (r.state == fHTTPRequest::kDone) ++served;
        delete connection;
    }
    EXPECT_EQ(loopback.RequestCount() + otherHost.RequestCount(), served);
}

// The header callback takes any line: NUL bytes, no colon, only blanks,
// 64 KiB long.
TEST(HttpHeaderLines, RandomLinesAreTakenWhole) {
    fHTTPRequest request;
    std::mt19937 random(1234);
    std::vector<char> line;
    const char alphabet[] = {':', ' ', '\t', '\r', '\n', '\0', 'a', 'B', '-', '\xff'};
    for (int i = 0; i < 100000; ++i) {
        const uint32_t kind = random() % 8;
        size_t length = kind == 0 ? 65536 - random() % 16 : random() % 48;
        if (kind == 0 && i % 100 != 0) length = random() % 300;
        line.resize(length);
        for (char& c : line) {
            if (kind == 1) c = " \t\r\n"[random() % 4];
            else if (kind == 2) c = (char)(random() % 256) == ':' ? 'x' : (char)(random() % 256);
            else c = alphabet[random() % sizeof alphabet];
        }
        const size_t taken = fHTTPRequest::HeaderCallback(line.data(), 1, line.size(), &request);
        ASSERT_EQ(taken, line.size());
    }
    // A few fixed lines after the noise still land as stated.
    const char* fixed[] = {"Name:  value \r\n", "Name: later\r\n", "NoColon\r\n", "Empty: \t \r\n", "N\0ul: v\r\n"};
    const size_t lengths[] = {15, 13, 9, 11, 9};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(fHTTPRequest::HeaderCallback(const_cast<char*>(fixed[i]), 1, lengths[i], &request), lengths[i]);
    EXPECT_EQ(HeaderOf(&request, "Name"), "later");
    EXPECT_EQ(HeaderOf(&request, "Empty"), "<absent>");
    EXPECT_EQ(HeaderOf(&request, "N"), "v");
}

}  // namespace
