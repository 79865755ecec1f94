// Limits of the render layer.
#pragma once
#include <cstdint>

// Views are told apart by one bit each.
constexpr uint32_t kRenderMaxViews = 32;
// Pass groups that can carry per-item pass states and materials.
constexpr uint32_t kRenderItemGroups = 9;
// Width of a command's depth key.
constexpr uint32_t kRenderDepthKeyBits = 12;
constexpr uint32_t kRenderDepthKeyMax = (1u << kRenderDepthKeyBits) - 1;
