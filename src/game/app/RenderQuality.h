// The render quality level reported to scripts: 0 until start-up sets the
// system's level (kSystemRenderQuality).
#pragma once
#include <cstdint>

constexpr int32_t kSystemRenderQuality = 5;
int32_t GetRenderQualityLevel();
void SetRenderQualityLevel(int32_t level);
