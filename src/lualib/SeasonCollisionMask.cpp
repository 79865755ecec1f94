/*
 * Stores the single mask word; Set keeps any value as given and Reset restores kDefault.
 */
#include "lualib/SeasonCollisionMask.h"

namespace {
uint32_t g_seasonCollisionMask = SeasonCollisionMask::kDefault;
}  // namespace

uint32_t SeasonCollisionMask::Get() { return g_seasonCollisionMask; }
void SeasonCollisionMask::Set(uint32_t mask) { g_seasonCollisionMask = mask; }
void SeasonCollisionMask::Reset() { g_seasonCollisionMask = kDefault; }
