// The start-up request through the application's web service over the HTTP
// client, against a loopback server: one POST of the touch path with an
// empty body, the id escaped so that it adds no parameter, and a shutdown
// that does not wait for a stalled transfer.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "game/app/App.h"
#include "game/app/AppStartup.h"
#include "game/app/HttpWebService.h"
#include "services/http/fHTTP.h"
#include "services/options/Options.h"
#include "services/support/HttpTestServer.h"

namespace {

// The application's service with the test server's port in place of 80.
class LoopbackWebService : public HttpWebService {
public:
    explicit LoopbackWebService(uint16_t port) : m_port(port) {}
    void* Connect(const char* host, uint16_t port, bool secure, uint32_t limit) override {
        EXPECT_EQ(port, 80);
        return HttpWebService::Connect(host, m_port, secure, limit);
    }

private:
    uint16_t m_port;
};

class OnlyHttpSteps : public AppStartup {
public:
    void RunInitStep(App& app, InitStep step) override {
        if (step == kInitWebServiceRequest || step == kInitHttp) AppStartup::RunInitStep(app, step);
    }
    void RunShutdownStep(App& app, ShutdownStep step) override {
        if (step == kShutdownHttp) AppStartup::RunShutdownStep(app, step);
    }
};

TEST(HttpWebServiceTest, TouchRequestReachesTheServer) {
    const struct {
        const char* uuid;  // null: a generated one
        bool stall;
        const char* target;  // a pattern
    } rows[] = {
        {nullptr, false, "/2\\.0/touch\\?uuid=[0-9a-f]{32}&gameId=6"},
        {"a&b", false, "/2\\.0/touch\\?uuid=a%2526b&gameId=6"},
        // Shutdown cancels the stalled request (60 s time-out) at once.
        {nullptr, true, "/2\\.0/touch\\?uuid=[0-9a-f]{32}&gameId=6"},
    };
    OnlyHttpSteps steps;
    AppStartup::Install(&steps);
    for (const auto& r : rows) {
        httptest::HttpTestServer server([&](const httptest::Request&) {
            httptest::Reply reply;
            reply.stall = r.stall;
            return reply;
        });
        ASSERT_NE(server.Port(), 0);
        LoopbackWebService web(server.Port());
        WebService::Install(&web);
        Options options;
        options.WebServiceHost = fString("127.0.0.1");
        options.GameUUID = r.uuid ? fString(r.uuid) : GenerateGameUUID();
        Options::SetGlobal(&options);
        {
            App app;
            app.Init();
            ASSERT_TRUE(server.WaitForRequests(1, 10000));
            const double start = httptest::SteadySeconds();
            app.Shutdown();
            EXPECT_LT(httptest::SteadySeconds() - start, 1.0);
            EXPECT_EQ(app.webConnection, nullptr);
        }
        EXPECT_EQ(fHTTP::Get(), nullptr);
        const std::vector<httptest::Request> requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_TRUE(std::regex_match(requests[0].target, std::regex(r.target))) << requests[0].target;
        EXPECT_EQ(requests[0].body, "");
        EXPECT_EQ(requests[0].Header("Content-Length"), "0");
        Options::SetGlobal(nullptr);
        WebService::Install(nullptr);
    }
    AppStartup::Install(nullptr);
}

}  // namespace
