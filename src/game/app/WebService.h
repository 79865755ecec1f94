// What the application asks of the HTTP service for its one start-up
// request. The HTTP module installs its implementation; until then the
// null one makes no connection and sends nothing.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

class WebService {
public:
    virtual ~WebService() = default;
    // A connection handle, null when none could be made.
    virtual void* Connect(const char* /*host*/, uint16_t /*port*/, bool /*secure*/, uint32_t /*responseLimit*/) {
        return nullptr;
    }
    virtual void Post(void* /*connection*/, const char* /*path*/, const char* /*headers*/, float /*timeout*/) {}
    virtual void Close(void* /*connection*/) {}

    static WebService& Get();
    // Not owned; null puts the null service back.
    static void Install(WebService* service);
};

// The start-up request's path: "2.0/touch?uuid=<id>&gameId=6", the id
// percent-encoded so that an edited options file cannot add parameters.
fString MakeTouchPath(const fString& gameUuid);
