// frLandscapeOcclusion: the occlusion tracker of one landscape instance.
// While the camera's near-plane sphere stays out of the instance's volume,
// the instance's hull is drawn into an occlusion query each frame and the
// instance is submitted with the previous frame's query, so that it is
// dropped at the next frame begin when that query counted no pixels. While
// the camera touches the volume (this frame or the last) no query is used.
//
// Main thread only.
#pragma once
#include <cstdint>

class f3dDevice;
class f3dQuery;
class fRenderPass;
class fRenderView;
class frLandscapeInstance;

class frLandscapeOcclusion {
public:
    enum Flag : uint32_t {
        kInVolume = 1,         // the camera touches the volume this frame
        kWasInVolume = 2,      // it touched it last frame
        kTested = 4,           // the camera test ran this frame
        kSawPixels = 8,        // the last query read counted pixels (or could not be read)
    };

    // Creates the two occlusion queries.
    frLandscapeOcclusion(frLandscapeInstance* instance, f3dDevice* device, uint32_t volumeIndex, uint32_t hullIndex);
    ~frLandscapeOcclusion();
    frLandscapeOcclusion(const frLandscapeOcclusion&) = delete;
    frLandscapeOcclusion& operator=(const frLandscapeOcclusion&) = delete;

    // Releases both queries.
    void Release();
    // Once per frame before submission: the view's camera against the
    // volume; remembers the view and the pass-group mask it is drawn with.
    void TestCamera(fRenderView* view, uint32_t groupMask);
    // The hull (when the camera is outside and the view is the tested one)
    // and the instance, with query B unless the camera touched the volume
    // this frame or the last.
    void Submit(fRenderView* view, fRenderPass* hullPass, uint32_t groupMask);
    // Once per frame after drawing: reads query B when it was used, swaps
    // the queries and moves this frame's camera flag to last frame's.
    void EndFrame();

    frLandscapeInstance* instance;
    f3dQuery* queryA = nullptr;
    f3dQuery* queryB = nullptr;
    fRenderView* testedView = nullptr;
    uint32_t flags = 0;
    uint32_t testedMask = 0;
    uint32_t volume;
    uint32_t hull;
};
