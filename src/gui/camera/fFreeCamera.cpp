/*
 * Creates and destroys the fly camera: Create builds it with placement new in a MemAlloc block,
 * and Destroy runs the destructor and frees that block, doing nothing for null. Construction
 * stores the pose and derives yaw and pitch from it, then binds the listeners when asked. The
 * destructor shows the cursor again before the listeners are destroyed.
 */
#include "gui/camera/fFreeCamera.h"

#include <new>

#include "core/math/fFastMath.h"
#include "core/mem/fMemory.h"
#include "core/win/fWin32Utils.h"

namespace {

// Raw codes in the mouse input class for the look button and the two motion axes.
constexpr fInputCode kMouseButton2 = kInputClassMouse | 1;
constexpr fInputCode kMouseMotionX = kInputClassMouse | 4;
constexpr fInputCode kMouseMotionY = kInputClassMouse | 5;

// Each action listener's keys (0 where it has only one).
constexpr fInputCode kActionKeys[fFreeCamera::kActionCount][2] = {
    {kInputClassKeyboard | 0x2a, kInputClassKeyboard | 0x12},  // left Shift or E
    {kInputClassKeyboard | 0x1d, kInputClassKeyboard | 0x2e},  // left Ctrl or C
    {kInputClassKeyboard | 0x1e, 0},                           // A
    {kInputClassKeyboard | 0x20, 0},                           // D
    {kInputClassKeyboard | 0x11, 0},                           // W
    {kInputClassKeyboard | 0x1f, 0},                           // S
    {kInputClassKeyboard | 0x39, 0},                           // Space
};

constexpr fInputCode kPadCodes[fFreeCamera::kPadCount] = {
    kInputClassPad | 0x33,  // X rotation
    kInputClassPad | 0x34,  // Y rotation
    kInputClassPad | 0x30,  // X axis
    kInputClassPad | 0x31,  // Y axis
};

}  // namespace

fFreeCamera::fFreeCamera(const Matrix44& initialPose, bool bindKeys) : pose(initialPose) {
    SetPose(initialPose);
    if (bindKeys) BindKeys();
}

fFreeCamera::~fFreeCamera() { fWin32Utils::ShowMouseCursor(true); }

fFreeCamera* fFreeCamera::Create(const Matrix44& initialPose, bool bindKeys) {
    void* block = MemAlloc(sizeof(fFreeCamera));
    // The object lives in a MemAlloc block, so it has to be released through Destroy rather than
    // by delete.
    return block ? new (block) fFreeCamera(initialPose, bindKeys) : nullptr;
}

void fFreeCamera::Destroy(fFreeCamera* camera) {
    if (!camera) return;
    camera->~fFreeCamera();
    MemFree(camera);
}

void fFreeCamera::SetPose(const Matrix44& newPose) {
    pose = newPose;
    // Lane 0 the yaw from the right row, lane 1 the pitch from the forward
    // and up rows.
    const __m128 y = _mm_set_ps(0.0f, 0.0f, -pose.row[2].y, -pose.row[0].z);
    const __m128 x = _mm_set_ps(1.0f, 1.0f, pose.row[1].y, pose.row[0].x);
    // _mm_store_ps needs a 16-byte aligned destination. For an identity pose both used lanes are
    // atan2(0, 1) = 0, so yaw and pitch start at 0. The two padding lanes are also atan2(0, 1).
    alignas(16) float angles[4];
    _mm_store_ps(angles, FastAtan2x4(y, x));
    yaw = angles[0];
    pitch = angles[1];
}

void fFreeCamera::BindKeys() {
    fWin32Utils::GetCursorClientPos(&cursorX, &cursorY);
    fWin32Utils::ShowMouseCursor(true);
    look.AddBinding(fInputKeyCombo(kMouseButton2));
    mouseX.AddCode(kMouseMotionX);
    mouseY.AddCode(kMouseMotionY);
    for (int i = 0; i < kActionCount; ++i) {
        // A zero second key means the action has only one binding, so it is skipped.
        for (fInputCode key : kActionKeys[i]) {
            if (key) actions[i].AddBinding(fInputKeyCombo(key));
        }
    }
    for (int i = 0; i < kPadCount; ++i) pad[i].AddCode(kPadCodes[i]);
}
