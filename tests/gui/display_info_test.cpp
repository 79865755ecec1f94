#include <gtest/gtest.h>

#include <cstdint>

#include "gui/display/DisplayInfo.h"
#include "gui/display/GuiLayout.h"
#include "gui/display/SplitScreen.h"
#include "render/f3d/f3dDirect3D.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"
#include "render/support/RecordDirect3DFixture.h"

namespace {

constexpr float kEps = 1e-5f;

// The display record over a recording device with a chosen back buffer.
class DisplayInfoTest : public RecordDirect3DFixture {
protected:
    void TearDown() override {
        DisplayInfo::Destroy();
        SetGuiSplitSelectionForTest(GuiSplitSelection());
        SetWideSplitFlagForTest(false);
        RecordDirect3DFixture::TearDown();
    }
    // A device with a back buffer of the size, and the display record made over it.
    DisplayInfo* Make(uint32_t width, uint32_t height) {
        f3dDisplayParameters p;
        p.format = f3dFormat_B8G8R8A8un_In8;
        p.width = width;
        p.height = height;
        p.windowed = 1;
        m_device = m_direct3D->CreateDevice(0, nullptr, &p, nullptr, false);
        EXPECT_NE(m_device, nullptr);
        EXPECT_EQ(f3dDevice::GetCurrent(), m_device);
        return DisplayInfo::Create();
    }
    static void ExpectTranslation(const Matrix44& view, float x, float y) {
        EXPECT_NEAR(view.row[3].x, x, kEps);
        EXPECT_NEAR(view.row[3].y, y, kEps);
        EXPECT_EQ(view.row[3].z, 0.0f);
        EXPECT_EQ(view.row[3].w, 1.0f);
        EXPECT_EQ(view.row[0].x, 1.0f);
        EXPECT_EQ(view.row[1].y, 1.0f);
        EXPECT_EQ(view.row[2].z, 1.0f);
    }
};

TEST_F(DisplayInfoTest, DefaultsWithoutADeviceAndSizeFromTheBackBuffer) {
    // No device: the defaults, in the record and for the layout functions
    // before the record exists.
    EXPECT_EQ(GetDisplayInfo(), nullptr);
    ScreenRect rect;
    GetViewportPixelRect(&rect);
    EXPECT_EQ(rect.max.x, 640.0f);
    EXPECT_EQ(rect.max.y, 480.0f);
    DisplayInfo* info = DisplayInfo::Create();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(GetDisplayInfo(), info);
    EXPECT_EQ(info->pixelWidth, 640);
    EXPECT_EQ(info->pixelHeight, 480);
    EXPECT_EQ(info->aspect, 1.3333334f);
    EXPECT_EQ(info->safeArea, 0.9f);
    EXPECT_EQ(info->overscanX, 1.1111112f);
    EXPECT_EQ(info->overscanY, 1.1111112f);
    EXPECT_EQ(info->guiFrameMode, 0);
    EXPECT_EQ(info->guiFrameModeOverride, -1);
    DisplayInfo::Destroy();
    EXPECT_EQ(GetDisplayInfo(), nullptr);

    info = Make(1280, 720);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->pixelWidth, 1280);
    EXPECT_EQ(info->pixelHeight, 720);
    EXPECT_EQ(info->width, 1280.0f);
    EXPECT_EQ(info->height, 720.0f);
    EXPECT_EQ(info->aspect, 1280.0f / 720.0f);
    // The reference taken while reading is given back.
    EXPECT_EQ(m_device->GetBackBufferSurface()->GetRefCount(), 1u);
    info->SetGuiFrameMode(7, 2);
    EXPECT_EQ(info->guiFrameMode, 2);
    info->guiFrameModeOverride = 1;
    info->SetGuiFrameMode(0, 3);
    EXPECT_EQ(info->guiFrameMode, 2);
}

TEST_F(DisplayInfoTest, GuiFramesViewAndProjection) {
    // 1280 x 720, mode 2.
    DisplayInfo* info = Make(1280, 720);
    ASSERT_NE(info, nullptr);
    info->SetGuiFrameMode(0, 2);
    ScreenRect frame;
    info->GetGuiFrame(&frame);
    EXPECT_NEAR(frame.min.x, -0.8888889f, kEps);
    EXPECT_EQ(frame.min.y, 0.0f);
    EXPECT_NEAR(frame.max.x, 0.8888889f, kEps);
    EXPECT_EQ(frame.max.y, 1.0f);
    Matrix44 view, projection;
    GetGuiViewProjection(&view, &projection);
    ExpectTranslation(view, 0.0f, -0.5f);
    EXPECT_NEAR(projection.row[0].x, 1.125f, kEps);
    EXPECT_NEAR(projection.row[1].y, 2.0f, kEps);

    // Mode 0 on any back buffer.
    info->SetGuiFrameMode(0, 0);
    GetGuiViewProjection(&view, &projection);
    ExpectTranslation(view, 0.0f, -1.5f);
    EXPECT_NEAR(projection.row[0].x, 2.0f, kEps);
    EXPECT_NEAR(projection.row[1].y, 2.0f, kEps);
    GetGuiViewProjection(nullptr, nullptr);  // neither asked for
}

TEST_F(DisplayInfoTest, WideModeOnAFourByThreeScreen) {
    DisplayInfo* info = Make(640, 480);
    ASSERT_NE(info, nullptr);
    info->SetGuiFrameMode(0, 3);
    ScreenRect screen, safe;
    GetGuiScreenFrame(&screen);
    EXPECT_NEAR(screen.min.y, -0.1666667f, kEps);
    EXPECT_NEAR(screen.max.y, 1.1666667f, kEps);
    Matrix44 view, projection;
    GetGuiViewProjection(&view, &projection);
    EXPECT_NEAR(projection.row[0].x, 1.125f, kEps);
    EXPECT_NEAR(projection.row[1].y, 1.5f, kEps);
    ExpectTranslation(view, 0.0f, -0.5f);

    // The safe frame keeps the 16:9 width and grows vertically.
    info->GetGuiSafeFrame(&safe);
    const float grow = (1.7777778f / 1.3333334f - 1.0f) / 2.0f;
    EXPECT_NEAR(safe.max.x - safe.min.x, 1.7777778f, kEps);
    EXPECT_NEAR(safe.min.y, -grow, kEps);
    EXPECT_NEAR(safe.max.y, 1.0f + grow, kEps);
    // Wider than 16:9 the safe frame takes the screen's width.
    info->aspect = 2.0f;
    info->GetGuiSafeFrame(&safe);
    EXPECT_NEAR(safe.max.x - safe.min.x, 2.0f, kEps);
    EXPECT_NEAR(safe.max.y, 1.0f, kEps);
}

TEST(DisplayInfoOrthoTest, BuildOrthoProjection) {
    Matrix44 m;
    for (Vector4& row : m.row) row = Vector4(9.0f, 9.0f, 9.0f, 9.0f);
    DisplayInfo::BuildOrthoProjection(&m, 2.0f, 1.0f, 0.01f, 1.0f);
    const float expected[4][4] = {
        {1.0f, 0.0f, 0.0f, 0.0f},
        {0.0f, 2.0f, 0.0f, 0.0f},
        {0.0f, 0.0f, 1.0f / 0.99f, 0.0f},
        {0.0f, 0.0f, -0.01f / 0.99f, 1.0f},
    };
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(m.row[r][c], expected[r][c]) << r << "," << c;
    EXPECT_NEAR(m.row[2].z, 1.010101f, 1e-6f);
    EXPECT_NEAR(m.row[3].z, -0.010101f, 1e-6f);
}

struct CellRow {
    int32_t mode;
    uint32_t count, index;
    uint32_t row, column, rows, columns;
};

// The split table: worked layouts and the cases around them.
TEST(SplitScreenTest, CellsOfTheSplitModes) {
    const CellRow rows[] = {
        // Three players: mode 3 gives 0 and 1 the halves of row 1, 2 all of row 0.
        {3, 3, 0, 1, 0, 2, 2}, {3, 3, 1, 1, 1, 2, 2}, {3, 3, 2, 0, 0, 2, 1},
        // Mode 4: 0 and 2 the left column, 1 the whole right column.
        {4, 3, 0, 1, 0, 2, 2}, {4, 3, 1, 0, 1, 1, 2}, {4, 3, 2, 0, 0, 2, 2},
        // Modes 5 and 6: a 2 x 2 grid with row 0, column 1 empty.
        {5, 3, 0, 1, 0, 2, 2}, {5, 3, 1, 1, 1, 2, 2}, {5, 3, 2, 0, 0, 2, 2},
        {6, 3, 0, 1, 0, 2, 2}, {6, 3, 1, 1, 1, 2, 2}, {6, 3, 2, 0, 0, 2, 2},
        // Two players: mode 5 stacks, mode 6 side by side.
        {5, 2, 0, 1, 0, 2, 1}, {5, 2, 1, 0, 0, 2, 1},
        {6, 2, 0, 0, 0, 1, 2}, {6, 2, 1, 0, 1, 1, 2},
        // Four players: the 2 x 2 grid in modes 3 to 6.
        {3, 4, 0, 1, 0, 2, 2}, {3, 4, 1, 1, 1, 2, 2}, {3, 4, 2, 0, 0, 2, 2}, {3, 4, 3, 0, 1, 2, 2},
        {4, 4, 0, 1, 0, 2, 2}, {4, 4, 1, 1, 1, 2, 2}, {4, 4, 2, 0, 0, 2, 2}, {4, 4, 3, 0, 1, 2, 2},
        {5, 4, 0, 1, 0, 2, 2}, {5, 4, 1, 1, 1, 2, 2}, {5, 4, 2, 0, 0, 2, 2}, {5, 4, 3, 0, 1, 2, 2},
        {6, 4, 0, 1, 0, 2, 2}, {6, 4, 1, 1, 1, 2, 2}, {6, 4, 2, 0, 0, 2, 2}, {6, 4, 3, 0, 1, 2, 2},
        // Mode 1 stacks from the bottom, mode 2 from the left.
        {1, 4, 0, 3, 0, 4, 1}, {1, 4, 3, 0, 0, 4, 1}, {2, 3, 2, 0, 2, 1, 3},
        // Modes outside 1..7: the whole screen.
        {0, 4, 2, 0, 0, 1, 1}, {8, 4, 2, 0, 0, 1, 1}, {-1, 4, 2, 0, 0, 1, 1},
        // Bytes wrap: an index past the count in mode 1.
        {1, 2, 3, 254, 0, 2, 1},
    };
    for (const CellRow& r : rows) {
        const SplitScreenCell cell = GetSplitScreenCell(r.mode, r.count, r.index);
        EXPECT_EQ(cell.value, r.row | r.column << 8 | r.rows << 16 | r.columns << 24)
            << "mode " << r.mode << " count " << r.count << " index " << r.index;
    }
    EXPECT_EQ(GetSplitScreenCell(0, 4, 2).value, 0x01010000u);

    // Mode 7 is mode 5, or mode 6 with the wide-split flag.
    for (uint32_t n = 1; n <= 4; ++n)
        for (uint32_t i = 0; i < n; ++i) {
            EXPECT_EQ(GetSplitScreenCell(7, n, i).value, GetSplitScreenCell(5, n, i).value) << n << " " << i;
            SetWideSplitFlagForTest(true);
            EXPECT_EQ(GetSplitScreenCell(7, n, i).value, GetSplitScreenCell(6, n, i).value) << n << " " << i;
            SetWideSplitFlagForTest(false);
        }

    // One player: the whole screen and an extent one unit high, as wide as
    // the screen's aspect, in every mode.
    for (int32_t mode = -1; mode <= 8; ++mode)
        for (uint32_t i = 0; i < 3; ++i) {
            const SplitScreenCell cell = GetSplitScreenCell(mode, 1, i);
            EXPECT_EQ(cell.Rows(), 1u) << mode;
            EXPECT_EQ(cell.Columns(), 1u) << mode;
            ScreenRect extent;
            EXPECT_EQ(GetScreenExtent(&extent, mode, 1, i), &extent);
            EXPECT_NEAR(extent.min.x, -1.3333334f / 2.0f, kEps);
            EXPECT_EQ(extent.min.y, 0.0f);
            EXPECT_NEAR(extent.max.x, 1.3333334f / 2.0f, kEps);
            EXPECT_EQ(extent.max.y, 1.0f);
        }
    // A cell of 2 rows and 1 column on a 4:3 screen has aspect 2 x 4/3.
    ScreenRect extent;
    GetScreenExtent(&extent, 5, 2, 0);
    EXPECT_NEAR(extent.max.x - extent.min.x, 2.6666667f, kEps);
}

TEST_F(DisplayInfoTest, FourPlayerPixelRectanglesTileTheBackBuffer) {
    ASSERT_NE(Make(1280, 720), nullptr);
    SetGuiSplitSelectionForTest({3, 4, 0});
    const struct {
        float x0, y0, x1, y1;
    } expected[] = {{0, 360, 640, 720}, {640, 360, 1280, 720}, {0, 0, 640, 360}, {640, 0, 1280, 360}};
    float area = 0.0f;
    for (uint32_t i = 0; i < 4; ++i) {
        SetGuiSplitSelectionForTest({3, 4, i});
        ScreenRect rect;
        EXPECT_EQ(GetViewportPixelRect(&rect), &rect);
        EXPECT_EQ(rect.min.x, expected[i].x0) << i;
        EXPECT_EQ(rect.min.y, expected[i].y0) << i;
        EXPECT_EQ(rect.max.x, expected[i].x1) << i;
        EXPECT_EQ(rect.max.y, expected[i].y1) << i;
        area += (rect.max.x - rect.min.x) * (rect.max.y - rect.min.y);
    }
    EXPECT_EQ(area, 1280.0f * 720.0f);

    // In a split cell only the sides on the screen's edge grow: player 0 of
    // mode 3 has its left and top sides there (row 1 of 2, column 0).
    GetDisplayInfo()->SetGuiFrameMode(0, 3);
    SetGuiSplitSelectionForTest({3, 4, 0});
    ScreenRect screen, cell;
    GetGuiScreenFrame(&screen);
    GetGuiCellFrame(&cell);
    EXPECT_NEAR(cell.min.x, -0.8888889f, kEps);  // rows / columns = 1
    EXPECT_EQ(screen.min.y, 0.0f);
    EXPECT_NEAR(screen.max.y, 1.0f, 1e-4f);  // the 16:9 screen has no vertical margin
    SetGuiSplitSelectionForTest({1, 2, 1});  // top of two stacked views (row 0)
    GetDisplayInfo()->overscanY = 1.2f;
    GetGuiScreenFrame(&screen);
    const float my = ((1.0f - 0.9f * 1.2f) / (0.9f * 1.2f)) / 2.0f;
    EXPECT_NEAR(screen.min.y, -2.0f * my, kEps);
    EXPECT_EQ(screen.max.y, 1.0f);
}

}  // namespace
