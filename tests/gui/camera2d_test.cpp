// The per-player 2D camera: its table, visible area and view matrix.
#include "gui/camera/Camera2D.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gui/display/SplitScreen.h"

namespace {

constexpr float kHalfPi = 1.57079633f;

class Camera2DTest : public ::testing::Test {
protected:
    void SetUp() override { camera = Camera2D::Create(2); }
    void TearDown() override { Camera2D::Destroy(camera); }

    Camera2D* camera = nullptr;
};

TEST_F(Camera2DTest, TableAndDefaults) {
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(Camera2D::Get(2), camera);
    EXPECT_EQ(camera->position.y, 0.5f);
    EXPECT_EQ(camera->zoom, 1.0f);
    EXPECT_EQ(camera->angle, 0.0f);
    for (int32_t index : {-1, 4, 9}) {
        EXPECT_EQ(Camera2D::Get(index), nullptr);
        EXPECT_EQ(Camera2D::Create(index), nullptr);
    }
    Camera2D* other = Camera2D::Create(0);
    EXPECT_EQ(Camera2D::Get(0), other);
    Camera2D::Destroy(other);
    EXPECT_EQ(Camera2D::Get(0), nullptr);

    camera->position = Vector4(3.0f, 4.0f, 0.0f, 0.0f);
    camera->zoom = 5.0f;
    camera->angle = 1.0f;
    camera->Reset();
    EXPECT_EQ(camera->position.x, 0.0f);
    EXPECT_EQ(camera->position.y, 0.5f);
    EXPECT_EQ(camera->zoom, 1.0f);
    EXPECT_EQ(camera->angle, 0.0f);
}

TEST_F(Camera2DTest, VisibleArea) {
    // Default: the screen extent, for every split cell.
    for (int32_t mode : {0, 1, 3, 5}) {
        for (uint32_t count = 1; count <= 4; ++count) {
            ScreenRect extent, area;
            GetScreenExtent(&extent, mode, count, 0);
            camera->GetVisibleArea(&area, mode, count, 0, true);
            EXPECT_NEAR(area.min.x, extent.min.x, 1e-6f);
            EXPECT_NEAR(area.max.x, extent.max.x, 1e-6f);
            EXPECT_NEAR(area.min.y, extent.min.y, 1e-6f);
            EXPECT_NEAR(area.max.y, extent.max.y, 1e-6f);
        }
    }
    ScreenRect extent, area;
    GetScreenExtent(&extent, 0, 1, 0);
    const float W = extent.max.x - extent.min.x;

    // Zoom 2: twice as high and wide, centred on the position.
    camera->position = Vector4(3.0f, -1.0f, 0.0f, 0.0f);
    camera->zoom = 2.0f;
    camera->GetVisibleArea(&area, 0, 1, 0, false);
    EXPECT_NEAR(area.max.x - area.min.x, 2.0f * W, 1e-6f);
    EXPECT_NEAR(area.max.y - area.min.y, 2.0f, 1e-6f);
    EXPECT_NEAR((area.min.x + area.max.x) / 2.0f, 3.0f, 1e-6f);
    EXPECT_NEAR((area.min.y + area.max.y) / 2.0f, -1.0f, 1e-6f);

    // A quarter turn swaps width and height only with the rotation flag.
    camera->angle = kHalfPi;
    camera->GetVisibleArea(&area, 0, 1, 0, true);
    EXPECT_NEAR(area.max.x - area.min.x, 2.0f, 1e-5f);
    EXPECT_NEAR(area.max.y - area.min.y, 2.0f * W, 1e-5f);
    camera->GetVisibleArea(&area, 0, 1, 0, false);
    EXPECT_NEAR(area.max.x - area.min.x, 2.0f * W, 1e-6f);
}

TEST_F(Camera2DTest, ViewMatrix) {
    Matrix44 m;
    EXPECT_EQ(camera->GetViewMatrix(&m, 0, 1, 0), &m);
    const Matrix44 identity = Matrix44::Identity();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(m.row[r][c], identity.row[r][c]);

    // The area's left edge maps to the extent's left edge for every zoom,
    // in full screen and in a split cell.
    for (int32_t mode : {0, 3}) {
        ScreenRect extent, area;
        GetScreenExtent(&extent, mode, 2, 1);
        for (float zoom : {0.5f, 1.0f, 2.0f}) {
            camera->position = Vector4(1.5f, 2.0f, 0.0f, 0.0f);
            camera->zoom = zoom;
            camera->GetVisibleArea(&area, mode, 2, 1, false);
            camera->GetViewMatrix(&m, mode, 2, 1);
            const Vector4 left = TransformPoint(Vector4(area.min.x, area.min.y, 0.0f, 1.0f), m);
            EXPECT_NEAR(left.x, extent.min.x, 1e-5f) << zoom;
            const Vector4 right = TransformPoint(Vector4(area.max.x, area.min.y, 0.0f, 1.0f), m);
            EXPECT_NEAR(right.x, extent.max.x, 1e-5f) << zoom;
            // y: min.y / zoom shifted by the translation of the formula.
            const float H = extent.max.y - extent.min.y;
            EXPECT_NEAR(m.row[3].y, extent.min.y - area.min.y / zoom - (1.0f - 1.0f / zoom) * H / 2.0f, 1e-6f);
        }
    }

    // A rotation multiplies every row by the rotation: the scale rows turn.
    camera->position = Vector4(0.0f, 0.5f, 0.0f, 0.0f);
    camera->zoom = 2.0f;
    camera->angle = kHalfPi;
    camera->GetViewMatrix(&m, 0, 1, 0);
    EXPECT_NEAR(m.row[0].x, 0.0f, 1e-6f);
    EXPECT_NEAR(m.row[0].y, 0.5f, 1e-6f);
    EXPECT_NEAR(m.row[1].x, -0.5f, 1e-6f);
    EXPECT_NEAR(m.row[1].y, 0.0f, 1e-6f);
    EXPECT_EQ(m.row[3].w, 1.0f);
}

// Zooms the view cannot be computed with are clamped (NaN taken as 1): the
// area and the transform stay finite.
TEST_F(Camera2DTest, EveryZoomGivesAFiniteView) {
    const struct {
        float zoom, effective;
    } rows[] = {
        {0.0f, Camera2D::kMinZoom},  {-3.0f, Camera2D::kMinZoom}, {NAN, 1.0f},
        {INFINITY, Camera2D::kMaxZoom}, {1e30f, Camera2D::kMaxZoom}, {2.0f, 2.0f},
    };
    for (const auto& r : rows) {
        camera->zoom = r.zoom;
        EXPECT_EQ(camera->GetEffectiveZoom(), r.effective) << r.zoom;
        ScreenRect area;
        Matrix44 m;
        camera->GetVisibleArea(&area, 0, 1, 0, true);
        camera->GetViewMatrix(&m, 0, 1, 0);
        for (float v : {area.min.x, area.min.y, area.max.x, area.max.y}) EXPECT_TRUE(std::isfinite(v)) << r.zoom;
        for (int row = 0; row < 4; ++row)
            for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(m.row[row][c])) << r.zoom;
    }
}

}  // namespace
