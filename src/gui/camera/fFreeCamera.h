// The kit's keyboard-and-mouse fly camera: a pose with yaw and pitch, look
// and move settings, and listeners bound to mouse, keyboard and pad inputs.
// Nothing advances it, so it holds the pose it was given.
#pragma once
#include <cstdint>

#include "core/math/Matrix44.h"
#include "input/fInputCodeListener.h"
#include "input/fInputListener.h"

class fFreeCamera {
public:
    // The action listeners after the first, in binding-table order.
    enum { kBoost, kDescend, kLeft, kRight, kForward, kBack, kAscend, kActionCount };
    // The pad's raw codes, in binding-table order.
    enum { kPadRotationX, kPadRotationY, kPadAxisX, kPadAxisY, kPadCount };

    Matrix44 pose;
    float    yaw = 0.0f;
    float    pitch = 0.0f;
    float    rate1 = 0.0025f;
    float    angle1 = 2.0943952f;
    float    rate2 = 0.0025f;
    float    angle2 = 2.0943952f;
    float    setting3 = 4.0f;
    float    setting4 = 0.1f;
    int32_t  cursorX = 0;
    int32_t  cursorY = 0;
    // Listeners in binding-table order; members are destroyed last-made first.
    fInputListener     look;
    fInputCodeListener mouseX;
    fInputCodeListener mouseY;
    fInputListener     actions[kActionCount];
    fInputCodeListener pad[kPadCount];

    fFreeCamera(const Matrix44& initialPose, bool bindKeys);
    // Shows the mouse cursor; the listeners then unbind as they are destroyed.
    virtual ~fFreeCamera();
    fFreeCamera(const fFreeCamera&) = delete;
    fFreeCamera& operator=(const fFreeCamera&) = delete;

    // A camera from MemAlloc; null when memory runs out.
    static fFreeCamera* Create(const Matrix44& initialPose, bool bindKeys);
    static void Destroy(fFreeCamera* camera);

    // Copies the rows and derives yaw and pitch from them.
    void SetPose(const Matrix44& newPose);
    // Stores the cursor position, shows the cursor and binds every listener.
    void BindKeys();
};
