// A GPU query: an event (done once the GPU reached it) or an occlusion
// count. Its Direct3D query is lost with the device and made again after a
// reset; the engine object survives.
#pragma once
#include <cstdint>

#include "render/f3d/f3dDeviceObject.h"

namespace platform::gpu {
class Query;
}  // namespace platform::gpu

enum f3dQueryKind : uint32_t { kf3dQueryEvent = 0, kf3dQueryOcclusion = 1 };
enum f3dQueryResult : uint32_t { kf3dQueryDone = 0, kf3dQueryPending = 1, kf3dQueryFailed = 2 };

class f3dQuery : public f3dDeviceObject {
public:
    void Begin();
    // Marks the query issued.
    void End();
    // Done, pending, or failed (also when not issued or without a Direct3D
    // query); a done occlusion query writes the samples that passed.
    f3dQueryResult GetResult(uint64_t* out, bool flush);

    uint32_t GetKind() const { return m_kind; }
    bool IsIssued() const { return m_issued; }

    void ReleaseNative() override;
    void ReleaseForReset() override { ReleaseNative(); }
    bool HasNative() const override { return m_native != nullptr; }
    // Makes the Direct3D query when the device supports the kind.
    void CreateNative();

private:
    friend class f3dDevice;
    friend class f3dObjectPool<f3dQuery>;
    f3dQuery(f3dDevice* device, uint32_t kind) : f3dDeviceObject(device), m_kind(kind) {}
    ~f3dQuery() override;
    void Destroy() override;

    uint32_t              m_kind;
    bool                  m_issued = false;
    platform::gpu::Query* m_native = nullptr;
};
