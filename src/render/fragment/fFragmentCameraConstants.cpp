// The camera constants every shader of a scene node's draws reads.
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fFragmentGlobalConstants.h"
#include "render/fragment/fFragmentNode.h"
#include "render/fragment/fFragmentView.h"

namespace {

// Element i of every row becomes row i of the result.
Matrix44 Transpose(const Matrix44& m) {
    Matrix44 t;
    for (int i = 0; i < 4; ++i) t.row[i] = Vector4(m.row[0][i], m.row[1][i], m.row[2][i], m.row[3][i]);
    return t;
}

// The matrix with row 3 replaced by (0, 0, 0, 1): its rotation part.
Matrix44 Rotation(const Matrix44& m) {
    Matrix44 r = m;
    r.row[3] = Vector4(0.0f, 0.0f, 0.0f, 1.0f);
    return r;
}

}  // namespace

void fFragmentGlobalConstants::SetCameraConstants(const fFragmentNode* node, fFragmentView* view) {
    f3dxCamera& c = *view->camera;
    // Takes bit 2 of the view flags: flags 4 or 5 give 1, and flags 3 gives 0.
    velocityView = (view->flags >> 2) & 1;
    if (c.dirty & kCameraDirtyViewProjection) c.UpdateViewProjection();

    const Vector4 p = c.position;
    // The view-projection is stored transposed, so each row written is one of its columns.
    viewMatrix = Transpose(c.viewProjection);
    viewOffsetMatrix = Matrix44{};
    viewOffsetMatrix.row[0].w = -p.x;
    viewOffsetMatrix.row[1].w = -p.y;
    viewOffsetMatrix.row[2].w = -p.z;

    const Vector4& right = c.orientation[0];
    const Vector4& up = c.orientation[1];
    const Vector4& forward = c.orientation[2];
    WriteVector(kCameraDistance, forward.x, forward.y, forward.z);
    WriteVector(kCameraRight, right.x, right.y, right.z);
    WriteVector(kCameraUp, up.x, up.y, up.z);
    WriteVector(kCameraForward, forward.x, forward.y, forward.z);
    WriteVector(kCameraPos, p.x, p.y, p.z);
    const float n = c.nearDistance, f = c.farDistance;
    // Near 1 and far 101 give (0.01, 1, about -0.99, 1).
    WriteVector(kCameraClipData, 1.0f / (f - n), n, (n - f) / (f * n), 1.0f / n);
    WriteRows(handles[kWorldToClipMatrix], viewMatrix.row, 4);

    // Points relative to the camera position: T adds p back.
    Matrix44 t = Matrix44::Identity();
    t.row[0].w = p.x;
    t.row[1].w = p.y;
    t.row[2].w = p.z;
    Matrix44 lighting;
    for (int i = 0; i < 4; ++i) lighting.row[i] = TransformVector4(viewMatrix.row[i], t);
    WriteRows(handles[kLightingToClipMatrix], lighting.row, 4);

    // From this frame's view space to last frame's, with the camera's move.
    Matrix44 moved = Matrix44::Identity();
    const Vector4 previous = view->previousPosition;
    moved.row[3] = Vector4(p.x - previous.x, p.y - previous.y, p.z - previous.z, 1.0f);
    // The view is refreshed first when dirty, since the inverse of its rotation part is taken
    // next.
    if (c.dirty & kCameraDirtyView) c.UpdateView();
    // Both views enter without their row 3, and the camera's move since the previous position is
    // the translation row of the first factor. The product is written transposed, like the
    // view-projection.
    const Matrix44 motion = Matrix44Multiply(Matrix44Multiply(moved, Rotation(view->previousView)),
                                             Matrix44Inverse(Rotation(c.view)));
    const Matrix44 motionRows = Transpose(motion);
    WriteRows(handles[kViewMotionCorrectionLS], motionRows.row, 4);

    const float w = float(node->requested.width), h = float(node->requested.height);
    // A 1280 by 720 request gives (1280, 720, 0.00078125, about 0.00139).
    WriteVector(kScreenSize, w, h, 1.0f / w, 1.0f / h);
}
