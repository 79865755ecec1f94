// The choice of media backend. Adding a backend is one more folder and one
// more row below.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/media/Media.h"
#include "platform/media/ffmpeg/FfmpegMedia.h"
#include "platform/media/null/NullMedia.h"

namespace platform::media {

namespace {

// One selectable backend: the name matched against the request, and the factory that creates its
// graph.
struct Backend {
    const char* name;
    Result (*create)(GraphBuilder** out);
};

// Searched in order; the first exact name match wins.
constexpr Backend kBackends[] = {
    {"ffmpeg", &ffmpeg::CreateFfmpegGraph},
    {"null", &null::CreateNullGraph},
};
constexpr const char* kDefaultBackend = "ffmpeg";

}  // namespace

bool operator==(const ClassId& a, const ClassId& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

// The name and outer object are ignored, and a null result pointer is allowed.
BaseVideoRenderer::BaseVideoRenderer(const ClassId& classId, const char*, void*, Result* result)
    : m_classId(classId) {
    if (result) *result = kOk;
}

uint32_t BaseVideoRenderer::AddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t BaseVideoRenderer::Release() {
    const uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

Result CreateFilterGraph(GraphBuilder** out, const char* name) {
    if (!out) return kErrPointer;
    *out = nullptr;
    // A null or empty name falls back to the environment setting, then to kDefaultBackend if that
    // is also null or empty.
    if (!name || !*name) name = std::getenv("FE_MEDIA_BACKEND");
    if (!name || !*name) name = kDefaultBackend;
    for (const Backend& backend : kBackends)
        if (std::strcmp(backend.name, name) == 0) return backend.create(out);
    // An unknown name is reported together with every known backend name on one stderr line.
    std::fprintf(stderr, "No media backend named \"%s\"; known:", name);
    for (const Backend& backend : kBackends) std::fprintf(stderr, " %s", backend.name);
    std::fputc('\n', stderr);
    return kErrFail;
}

}  // namespace platform::media
