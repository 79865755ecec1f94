// One player's 2D camera: the world point at the centre of the view, the
// height of the visible area in world units and the view's rotation. Four
// live in a process-wide table, slot = player index.
#pragma once
#include <cstdint>

#include "core/math/Matrix44.h"
#include "core/math/Vector4.h"
#include "gui/display/ScreenRect.h"

class Camera2D {
public:
    static constexpr int32_t kTableSize = 4;

    int32_t playerIndex = 0;
    Vector4 position = {0.0f, 0.5f, 0.0f, 0.0f};
    float   zoom = 1.0f;
    float   angle = 0.0f;

    // A camera from MemAlloc in table slot playerIndex (0..3); null for an
    // index outside the table or when memory runs out.
    static Camera2D* Create(int32_t playerIndex);
    // Clears the table slot and frees the camera.
    static void Destroy(Camera2D* camera);
    // The camera of table slot playerIndex; null when empty or outside 0..3.
    static Camera2D* Get(int32_t playerIndex);

    // Position, zoom and angle back to their defaults.
    void Reset();

    // The world rectangle shown in the split cell; with includeRotation the
    // bounding box of the rotated view.
    ScreenRect* GetVisibleArea(ScreenRect* out, int32_t splitMode, uint32_t playerCount, uint32_t index,
                               bool includeRotation) const;
    // The zoom the view is computed with: zoom clamped to kMinZoom..kMaxZoom,
    // 1 for NaN. A zoom of 0 (the script setter's floor) or an infinite one
    // thus still gives a finite area and transform.
    static constexpr float kMinZoom = 1e-6f;
    static constexpr float kMaxZoom = 1e6f;
    float GetEffectiveZoom() const;
    // World-to-screen transform of the view.
    Matrix44* GetViewMatrix(Matrix44* out, int32_t splitMode, uint32_t playerCount, uint32_t index) const;

private:
    explicit Camera2D(int32_t index) : playerIndex(index) {}
    ~Camera2D();
};
