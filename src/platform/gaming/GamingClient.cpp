#include "platform/gaming/GamingClient.h"

#include <algorithm>

#include "platform/gaming/local/LocalGamingClient.h"

namespace plat {

void GamingClient::RunCallbacks() {
    // A sink may post again (or unregister) while it runs; each posted
    // callback is taken off the queue before it is delivered.
    while (!m_posted.empty()) {
        const Posted posted = m_posted.front();
        m_posted.pop_front();
        Deliver(posted.id, &posted.stats);
    }
}

void GamingClient::RegisterCallback(int32_t id, GamingCallbackSink* sink) {
    if (!sink) return;
    for (const Registration& r : m_sinks)
        if (r.id == id && r.sink == sink) return;
    m_sinks.push_back({id, sink});
}

void GamingClient::UnregisterCallback(int32_t id, GamingCallbackSink* sink) {
    m_sinks.erase(std::remove_if(m_sinks.begin(), m_sinks.end(),
                                 [&](const Registration& r) { return r.id == id && r.sink == sink; }),
                  m_sinks.end());
}

void GamingClient::PostStats(int32_t id, uint64_t gameId, int32_t result) {
    Posted posted{id, {}};
    posted.stats.gameId = gameId;
    posted.stats.result = result;
    m_posted.push_back(posted);
}

void GamingClient::Deliver(int32_t id, const void* data) {
    // Copied first: a sink may unregister itself or another.
    const std::vector<Registration> sinks = m_sinks;
    for (const Registration& r : sinks) {
        if (r.id != id) continue;
        const bool still = std::any_of(m_sinks.begin(), m_sinks.end(),
                                       [&](const Registration& s) { return s.id == r.id && s.sink == r.sink; });
        if (still) r.sink->OnGamingCallback(id, data);
    }
}

std::unique_ptr<GamingClient> MakeGamingClient() { return std::make_unique<LocalGamingClient>(); }

}  // namespace plat
