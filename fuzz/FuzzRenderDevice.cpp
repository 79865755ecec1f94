/*
 * Makes the shared recording device on its first call and returns the same pointer afterwards. The
 * settings home and driver go into the environment, and the recorder is reset with its log off,
 * before the Direct3D object is created. The device begins a frame before it is handed out.
 */
#include "FuzzRenderDevice.h"

#include <cstdlib>

#include "FuzzHarness.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dDirect3D.h"
#include "render/f3d/f3dFormat.h"

namespace fuzz {

f3dDevice* RenderDevice() {
    static f3dDevice* device = nullptr;
    if (device) return device;
    QuietReports();
    setenv("XDG_CONFIG_HOME", ScratchDir().c_str(), 1);
    setenv("FE_GPU_DRIVER", "record", 1);
    platform::gpu::record::ResetForTest();
    platform::gpu::record::SetRecording(false);
    f3dDirect3D* direct3D = f3dDirect3D::Create();
    if (!direct3D) Fail("no Direct3D object over the recording backend");
    f3dDisplayParameters p;
    p.format = f3dFormat_B8G8R8A8un_In8;
    p.width = 64;
    p.height = 64;
    p.windowed = 1;
    device = direct3D->CreateDevice(0, nullptr, &p, nullptr, false);
    if (!device || !device->BeginFrame()) Fail("no recording device");
    return device;
}

}  // namespace fuzz
