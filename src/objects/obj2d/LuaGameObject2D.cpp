/*
 * Implements the 2D sprite game object. Its per-frame step runs movement, then animation, then
 * alpha fade, and the manager's pass adds collision marking and the lifetime countdown. Sprites
 * and animations are chosen through the current name registry, and drawing state lives in one
 * packed colour word and the flags2D word. Waypoints sit in a sentinel-ended doubly linked list.
 * Steer recomputes the velocity or arc centre whenever position, velocity or waypoints change, and
 * AdvanceAlongWaypoints drops or cycles the first waypoint once it is within one step.
 * Screen-relative waypoints are stored in screen coordinates and mapped back to the world through
 * the running player's camera on each read.
 */
#include "objects/obj2d/LuaGameObject2D.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/math/fFastMath.h"
#include "core/math/fGeometry.h"
#include "core/mem/fMemory.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fResRef.h"
#include "core/res/fResScopeSet.h"
#include "gui/camera/Camera2D.h"
#include "gui/display/SplitScreen.h"
#include "gui/render/SpriteRenderer.h"
#include "gui/res/Sprite.h"
#include "gui/subgame/SubgameView.h"
#include "luabind/NameRegistry.h"
#include "objects/core/LuaGameObjectManager.h"
#include "render/res/Texture.h"

// File-local helpers carry an Obj2D prefix: the library's sources may be
// compiled as one.
namespace {

constexpr float kObj2DPi = 3.14159265358979f;
constexpr float kObj2DByte = 0.003921569f;         // the float nearest 1/255
constexpr float kObj2DFadeTop = 0.99607843f;       // the float nearest 254/255
constexpr float kObj2DArcStep = 0.031415928f;      // pi / 100
constexpr float kObj2DArcWide = 3.1101768f;        // 0.99 pi
// 200 steps of pi/100 make one full turn, the most FormArc's turning loop will try.
constexpr int kObj2DMaxArcTurns = 200;
// The fade's end tests in double hold for the alpha bytes 0, 254 and 255
// only, so the step tests the byte.
static_assert(253.0 * (double)kObj2DByte < (double)kObj2DFadeTop && 254.0 * (double)kObj2DByte >= (double)kObj2DFadeTop);

// [0, 1]; a NaN passes unchanged.
float Obj2DClamp01(float v) { return v >= 1.0f ? 1.0f : (v <= 0.0f ? 0.0f : v); }

// Length in the x-y plane only; z and w are ignored.
float Obj2DLength(const Vector4& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

bool Obj2DIsZero(const Vector4& v) { return v.x == 0.0f && v.y == 0.0f; }

bool Obj2DSamePoint(const Vector4& a, const Vector4& b) { return a.x == b.x && a.y == b.y; }

// v turned counter-clockwise by a (fast sine and cosine); z and w kept.
Vector4 Obj2DTurn(const Vector4& v, float a) {
    float c = 0.0f;
    // FastSinCos returns the sine and writes the cosine through the pointer.
    const float s = FastSinCos(a, &c);
    return Vector4(v.x * c - v.y * s, v.x * s + v.y * c, v.z, v.w);
}

// Alpha is the top byte of the packed colour. The three lower bytes are red, green and blue, as
// GetColour reads them.
uint32_t Obj2DAlphaByte(f3dColour c) { return c.value >> 24; }

// The running player's visible area and the screen extent; false without
// a view or camera, or when either has no width or height.
bool Obj2DScreenAreas(ScreenRect* area, ScreenRect* screen) {
    const SubgameView* view = SubgameView::Get();
    if (!view) return false;
    const int32_t player = view->GetCurrentPlayerIndex();
    const Camera2D* camera = Camera2D::Get(player);
    if (!camera) return false;
    const int32_t mode = view->GetSplitMode();
    const int32_t count = view->GetPlayerCount();
    // A negative player count is passed as 0 rather than wrapping to a huge unsigned value.
    const uint32_t players = count > 0 ? (uint32_t)count : 0u;
    camera->GetVisibleArea(area, mode, players, (uint32_t)player, true);
    GetScreenExtent(screen, mode, players, (uint32_t)player);
    // A rect of zero width or height would divide by zero in Obj2DMapRect, so it counts as
    // failure.
    return area->max.x != area->min.x && area->max.y != area->min.y && screen->max.x != screen->min.x &&
           screen->max.y != screen->min.y;
}

Vector4 Obj2DMapRect(const Vector4& p, const ScreenRect& from, const ScreenRect& to) {
    // Each axis is rescaled linearly. With from x in [0, 100] and to x in [0, 1920], x = 25 maps
    // to 25 / 100 * 1920 = 480.
    return Vector4((p.x - from.min.x) / (from.max.x - from.min.x) * (to.max.x - to.min.x) + to.min.x,
                   (p.y - from.min.y) / (from.max.y - from.min.y) * (to.max.y - to.min.y) + to.min.y, p.z, p.w);
}

}  // namespace

Vector4 WorldToScreen2D(const Vector4& p) {
    ScreenRect area, screen;
    return Obj2DScreenAreas(&area, &screen) ? Obj2DMapRect(p, area, screen) : p;
}

Vector4 ScreenToWorld2D(const Vector4& p) {
    ScreenRect area, screen;
    return Obj2DScreenAreas(&area, &screen) ? Obj2DMapRect(p, screen, area) : p;
}

Vector4 Normalise2D(const Vector4& v) {
    // A zero vector gives 1/0 = inf, and 0 * inf is NaN, which the next line catches.
    const Vector4 r = v * (1.0f / Obj2DLength(v));
    if (std::isnan(r.x) || std::isnan(r.y)) return Vector4(0.0f, 1.0f, 0.0f, 0.0f);
    return r;
}

// All four slots start white with alpha byte 0.
f3dColour LuaGameObject2D::glowColours[4] = {{0x00FFFFFFu}, {0x00FFFFFFu}, {0x00FFFFFFu}, {0x00FFFFFFu}};
const TextureHeader* LuaGameObject2D::glowTexture = nullptr;

uint32_t WaypointList2D::Count() const {
    uint32_t n = 0;
    // Counts the nodes before the sentinel, the only node whose next is null. On an empty list
    // head is the sentinel, so the loop body never runs.
    for (const WaypointNode2D* p = head; p->next; p = p->next) ++n;
    return n;
}

void WaypointList2D::Append(const Vector4& p) {
    // The point and the node are separate allocations. If either fails, both pointers go to
    // MemFree and nothing is appended.
    void* block = MemAllocAligned(16, sizeof(Vector4), 0);
    auto* node = static_cast<WaypointNode2D*>(MemAlloc(sizeof(WaypointNode2D)));
    if (!block || !node) {
        MemFree(block);
        MemFree(node);
        return;
    }
    node = new (node) WaypointNode2D;
    node->point = new (block) Vector4(p);
    // Before the sentinel.
    node->next = &sentinel;
    node->prev = sentinel.prev;
    // On an empty list sentinel.prev is null, so the new node also becomes head.
    if (sentinel.prev)
        sentinel.prev->next = node;
    else
        head = node;
    sentinel.prev = node;
}

void WaypointList2D::DropFirst() {
    if (IsEmpty()) return;
    WaypointNode2D* node = head;
    head = node->next;
    // head is at worst the sentinel, so it is never null here. Clearing its prev keeps an emptied
    // list's sentinel.prev null, which Append tests to find the empty case.
    head->prev = nullptr;
    MemFree(node->point);
    MemFree(node);
}

void WaypointList2D::CycleFirst() {
    // A list of one node is left alone; moving it would just relink it in place.
    if (IsEmpty() || head->next == &sentinel) return;
    WaypointNode2D* node = head;
    head = node->next;
    head->prev = nullptr;
    node->prev = sentinel.prev;
    node->next = &sentinel;
    // The list had at least two nodes, so sentinel.prev is still a real node after the first is
    // taken off.
    sentinel.prev->next = node;
    sentinel.prev = node;
}

void WaypointList2D::Clear() {
    while (!IsEmpty()) DropFirst();
}

LuaGameObject2D::LuaGameObject2D(uint32_t handle_, int32_t type_, bool mirrored_, bool delayCreationMessage)
    : LuaGameObject(handle_, kGameObject2D, type_, mirrored_, delayCreationMessage), participant(this) {
    listNode.object = this;
}

LuaGameObject2D::~LuaGameObject2D() = default;

void LuaGameObject2D::ClearCollisionLinks(LuaGameObjectManager* manager) {
    waypoints.Clear();
    participant.Unregister(manager);
}

void LuaGameObject2D::GetBoundingCircle(Vector4* centre, float* radius) const {
    if (!frame) {
        *centre = position;
        *radius = 0.0f;
        return;
    }
    // Radius is half the diagonal of the scaled frame rect; a 10 by 20 rect at scale 1 gives 0.5 *
    // sqrt(500), about 11.18. The centre is the rect's scaled middle, mirrored by the flips and
    // turned by the graphics angle only when the sprite's shapes turn.
    const ScreenRect r = frame->GetLocalRect();
    const float w = (r.max.x - r.min.x) * scale.x;
    const float h = (r.max.y - r.min.y) * scale.y;
    *radius = 0.5f * std::sqrt(w * w + h * h);
    float ox = (r.min.x + r.max.x) * 0.5f * scale.x;
    float oy = (r.min.y + r.max.y) * 0.5f * scale.y;
    if (flags2D & kFlipH) ox = -ox;
    if (flags2D & kFlipV) oy = -oy;
    const Sprite* data = GetSpriteData();
    if (gfxAngle != 0.0f && data && data->ShapesTurn()) {
        const float c = std::cos(gfxAngle);
        const float s = std::sin(gfxAngle);
        const float tx = ox * c - oy * s;
        oy = ox * s + oy * c;
        ox = tx;
    }
    *centre = Vector4(position.x + ox, position.y + oy, position.z, position.w);
}

void LuaGameObject2D::MarkIfCollidable() {
    if (flags2D & kCollidable) {
        participant.needsUpdate = 1;
        gSpriteCollisionsPending = true;
    }
}

void LuaGameObject2D::Advance(float dt) { AdvanceWith(dt, nullptr); }

void LuaGameObject2D::AdvanceWith(float dt, DirectionMemo* memo) {
    if (mirrored) return;
    AdvanceMovement(dt);
    AdvanceAnimationWith(dt, memo);
    AdvanceFadeRate(dt);
}

// The whole step in one body: it runs for every 2D object in every frame.
__attribute__((flatten)) void LuaGameObject2D::AdvanceInPass(float dt, DirectionMemo* memo) {
    AdvanceWith(dt, memo);
    MarkIfMovingAndCollidable();
    AdvanceFade(dt);
}

// ---- Sprite and animation ---------------------------------------------------

const Sprite* LuaGameObject2D::GetSpriteData() const {
    return sprite ? static_cast<const Sprite*>(sprite->GetData()) : nullptr;
}

void LuaGameObject2D::SetSpriteEntry(uint32_t index) {
    if (index == spriteIndex) return;
    spriteIndex = index;
    // Only a sprite entry is read as sprite data.
    const NameRegistry* registry = NameRegistry::GetCurrent();
    // An entry of any other kind leaves sprite null, so GetSpriteData returns null and UpdateFrame
    // clears the frame.
    const bool isSprite = registry && registry->GetEntryKind((int32_t)index) == kNameRegistrySprite;
    sprite = isSprite ? registry->GetEntry((int32_t)index) : nullptr;
    // A new sprite restarts at animation 0, time 0. The frame is picked anew and the object is
    // marked for the grid, since its hitboxes come from the frame.
    animTime = 0.0f;
    animIndex = 0;
    UpdateFrame();
    MarkIfCollidable();
}

bool LuaGameObject2D::SetSpriteByName(const char* name) {
    NameRegistry* registry = NameRegistry::GetCurrent();
    const uint32_t index = registry ? registry->LookupCStr(name, kNameRegistrySprite) : 0u;
    // Index 0 stands for no registry or an unregistered name; the current sprite stays.
    if (index == 0) return false;
    SetSpriteEntry(index);
    return true;
}

void LuaGameObject2D::SetAnimationByName(const char* name) {
    const Sprite* data = GetSpriteData();
    if (!data) return;
    const int32_t index = data->FindAnimation(name);
    // Choosing the animation already playing does not restart it.
    if (index < 0 || index == animIndex) return;
    animTime = 0.0f;
    animIndex = index;
    UpdateFrame();
}

void LuaGameObject2D::UpdateFrame() {
    const Sprite* data = GetSpriteData();
    if (!data) {
        frame = nullptr;
        return;
    }
    ShowFrameOf(data, data->GetAnimationDirection(animIndex, facingAngle));
}

void LuaGameObject2D::ShowFrameOf(const Sprite* data, const SpriteDirection* d) {
    const SpriteStep* step = d ? d->GetStep(animTime) : nullptr;
    // A missing step, or a step whose frame index is out of range, falls back to frame 0. A sprite
    // with no frames gets a null frame.
    if (step && step->frame >= 0 && (uint32_t)step->frame < data->GetFrameCount())
        frame = data->frames.Get() + step->frame;
    else
        frame = data->GetFrameCount() > 0 ? data->frames.Get() : nullptr;
}

void LuaGameObject2D::PlayAnimation(bool loop) {
    animPlaying = 1;
    flags2D = loop ? flags2D | kAnimLoops : flags2D & ~kAnimLoops;
}

void LuaGameObject2D::StopAnimation() {
    animPlaying = 0;
    flags2D &= ~kAnimLoops;
}

void LuaGameObject2D::SetAnimPlaybackRate(float rate) {
    if (rate != animRate) animRate = rate;
}

const SpriteDirection* LuaGameObject2D::GetCurrentDirection() const {
    const Sprite* data = GetSpriteData();
    return data ? data->GetAnimationDirection(animIndex, facingAngle) : nullptr;
}

float LuaGameObject2D::GetAnimDuration() const {
    const SpriteDirection* d = GetCurrentDirection();
    return d ? d->duration : 0.0f;
}

bool LuaGameObject2D::GetAnimProportion(float* proportion) const {
    const SpriteDirection* d = GetCurrentDirection();
    if (!d) return false;
    const float duration = d->duration;
    // A zero, negative or NaN duration reports proportion 0.
    if (!(duration > 0.0f)) {
        *proportion = 0.0f;
        return true;
    }
    // One addition or subtraction of the duration brings a time just outside
    // into range; a time further out is reduced with a remainder first, so
    // the wrap always ends.
    float t = animTime;
    // With duration 2, time -0.5 becomes 1.5, proportion 0.75. Time 7 becomes 5, then fmod gives
    // 1, proportion 0.5.
    if (t < 0.0f) {
        t += duration;
        if (t < 0.0f) {
            t = std::fmod(t, duration);
            if (t < 0.0f) t += duration;
        }
    } else if (t > duration) {
        t -= duration;
        if (t > duration) t = std::fmod(t, duration);
    }
    *proportion = t / duration;
    return true;
}

void LuaGameObject2D::SetAnimProportion(float proportion) {
    const SpriteDirection* d = GetCurrentDirection();
    if (!d) return;
    animTime = proportion * d->duration;
    UpdateFrame();
}

void LuaGameObject2D::AdvanceAnimation(float dt) { AdvanceAnimationWith(dt, nullptr); }

void LuaGameObject2D::AdvanceAnimationWith(float dt, DirectionMemo* memo) {
    if (!animPlaying) return;
    const Sprite* data = GetSpriteData();
    if (!data) return;
    const SpriteDirection* d;
    if (memo) {
        uint32_t angleBits;
        // The angle is compared by its bits. So -0 and +0 count as different angles, and a NaN
        // angle still matches the memo it was stored with.
        std::memcpy(&angleBits, &facingAngle, sizeof angleBits);
        if (memo->data != data || memo->animation != animIndex || memo->angleBits != angleBits) {
            memo->data = data;
            memo->animation = animIndex;
            memo->angleBits = angleBits;
            memo->direction = data->GetAnimationDirection(animIndex, facingAngle);
        }
        d = memo->direction;
    } else {
        d = data->GetAnimationDirection(animIndex, facingAngle);
    }
    if (!d) return;
    const float t = animTime + animRate * dt;
    // A looping animation always takes the new time; a non-looping one only while the time stays
    // within [0, duration].
    if ((flags2D & kAnimLoops) || (t >= 0.0f && t <= d->duration)) {
        animTime = t;
        if (animRate > 0.0f) {
            // The overshoot past loopEnd carries over from loopStart: with loopStart 1 and loopEnd
            // 3, time 3.5 becomes 1.5. A negative rate wraps the other way, below loopStart back
            // from loopEnd.
            if (animTime > d->loopEnd) animTime = d->loopStart + (animTime - d->loopEnd);
        } else if (animTime < d->loopStart) {
            animTime = d->loopEnd - (d->loopStart - animTime);
        }
        ShowFrameOf(data, d);
        return;
    }
    // Run out: the last frame shown stays.
    animPlaying = 0;
    // A positive rate parks the time at the duration, any other rate at 0. The frame is not
    // updated.
    animTime = animRate > 0.0f ? d->duration : 0.0f;
}

void LuaGameObject2D::SetFacingAngle(float angle) {
    facingAngle = angle;
    gfxAngle = angle;
    const Sprite* data = GetSpriteData();
    // Only an animation with more than one direction splits the angle into sectors.
    if (!data || animIndex < 0 || (uint32_t)animIndex >= data->GetAnimationCount() || !data->animations) return;
    const int32_t n = data->animations.Get()[animIndex].directionCount;
    if (n <= 1) return;
    if (data->ShapesTurn()) {
        // The rotation left inside the direction's sector.
        const float half = kObj2DPi / (float)n;
        const float r = std::fmod(angle + half, 2.0f * kObj2DPi / (float)n);
        gfxAngle = r >= 0.0f ? r - half : r + half;
    } else {
        // Sprites whose shapes do not turn are drawn unrotated; the direction picked for
        // facingAngle alone carries the orientation.
        gfxAngle = 0.0f;
    }
    UpdateFrame();
}

// ---- Drawing state ----------------------------------------------------------

void LuaGameObject2D::SetScaleBoth(float s) {
    if (scale.x != s || scale.y != s) scale.x = scale.y = s;
}

void LuaGameObject2D::SetScaleX(float s) {
    if (scale.x != s) scale.x = s;
}

void LuaGameObject2D::SetScaleY(float s) {
    if (scale.y != s) scale.y = s;
}

void LuaGameObject2D::SetFlipH(bool flip) {
    if (((flags2D & kFlipH) != 0) == flip) return;
    flags2D ^= kFlipH;
    MarkIfCollidable();
}

void LuaGameObject2D::SetFlipV(bool flip) {
    if (((flags2D & kFlipV) != 0) == flip) return;
    flags2D ^= kFlipV;
    MarkIfCollidable();
}

void LuaGameObject2D::SetZDepth(float d) {
    // The manager's list keeps its order.
    d = d < 0.0f ? 0.0f : (d > 1.0f ? 1.0f : d);
    if (d != depth) depth = d;
}

void LuaGameObject2D::SetColour(f3dColour c) {
    // The current alpha byte is passed back as byte/255, so setting a colour keeps the object's
    // alpha.
    colour = PackColourAlpha(c, (float)Obj2DAlphaByte(colour) * kObj2DByte);
}

void LuaGameObject2D::SetColour(float r, float g, float b) {
    colour = f3dColour::FromRGBA(Obj2DClamp01(r), Obj2DClamp01(g), Obj2DClamp01(b),
                                 (float)Obj2DAlphaByte(colour) * kObj2DByte);
}

void LuaGameObject2D::GetColour(float* r, float* g, float* b) const {
    *r = (float)((colour.value >> 16) & 0xFFu) * kObj2DByte;
    *g = (float)((colour.value >> 8) & 0xFFu) * kObj2DByte;
    *b = (float)(colour.value & 0xFFu) * kObj2DByte;
}

float LuaGameObject2D::GetAlpha() const { return (float)Obj2DAlphaByte(colour) * kObj2DByte; }

void LuaGameObject2D::SetAlpha(float a) {
    const f3dColour c = PackColourAlpha(colour, Obj2DClamp01(a));
    if (c.value != colour.value) colour = c;
}

void LuaGameObject2D::SetFadeRate(float rate) {
    const uint32_t alpha = Obj2DAlphaByte(colour);
    // A fade towards an end already reached is cancelled: alpha 255 with a rate of zero or above,
    // or alpha 0 with a rate of zero or below.
    if ((rate >= 0.0f && alpha == 255u) || (rate <= 0.0f && alpha == 0u)) rate = 0.0f;
    if (rate != fadeRate) fadeRate = rate;
}

void LuaGameObject2D::AdvanceFadeRate(float dt) {
    if (fadeRate != 0.0f) {
        // With alpha byte 128, rate -0.5 and dt 0.1, this gives 0.502 - 0.05 = 0.452 before
        // clamping and repacking.
        const float a = (float)Obj2DAlphaByte(colour) * kObj2DByte + fadeRate * dt;
        colour = PackColourAlpha(colour, Obj2DClamp01(a));
    }
    // Either end stops the fade: alpha byte x 1/255 in double below 1/255 or
    // not below 254/255 (both as floats), which are the bytes 0, 254 and 255.
    const uint32_t alpha = Obj2DAlphaByte(colour);
    if (alpha == 0u || alpha >= 254u) fadeRate = 0.0f;
}

void LuaGameObject2D::SetLight(float radius, f3dColour c) {
    if (radius != lightRadius || c.value != lightColour.value) {
        lightRadius = radius;
        lightColour = c;
    }
}

void LuaGameObject2D::SetLight(float radius, float r, float g, float b, float a) {
    SetLight(radius, f3dColour::FromRGBA(Obj2DClamp01(r), Obj2DClamp01(g), Obj2DClamp01(b), Obj2DClamp01(a)));
}

void LuaGameObject2D::SetGlowColours(int32_t player, float r, float g, float b, float a) {
    const int32_t slot = player >= 1 && player <= 4 ? player - 1 : 0;
    glowColours[slot] = f3dColour::FromRGBA(Obj2DClamp01(r), Obj2DClamp01(g), Obj2DClamp01(b), Obj2DClamp01(a));
}

void LuaGameObject2D::InitGlowLight() {
    for (int32_t p = 1; p <= 4; ++p) SetGlowColours(p, 1.0f, 1.0f, 1.0f, 0.0f);
    // Once a texture is held, or while the texture resource type is not registered, a call only
    // resets the colours.
    if (glowTexture || !Texture::GetResType()) return;
    fResRef<Texture> ref("LGO2DGlow", GetGameResourceScope(), true);
    // A reference that is not loaded leaves glowTexture null, so a later call tries again.
    if (ref.IsLoaded()) glowTexture = static_cast<const TextureHeader*>(ref.GetData());
}

void LuaGameObject2D::GetQuadCorners(Vector4* tl, Vector4* tr, Vector4* bl, Vector4* br) const {
    if (!frame) {
        *tl = *tr = *bl = *br = position;
        return;
    }
    // Axis X is (sx cos, sx sin) and axis Y is (-sy sin, sy cos). Each local corner (u, v) maps to
    // position + u X + v Y, and a flip negates its scale before the turn, mirroring about the
    // object's origin.
    const float c = std::cos(gfxAngle), s = std::sin(gfxAngle);
    const float sx = (flags2D & kFlipH) ? -scale.x : scale.x;
    const float sy = (flags2D & kFlipV) ? -scale.y : scale.y;
    const float ax = sx * c, ay = sx * s;   // axis X
    const float bx = -sy * s, by = sy * c;  // axis Y
    const ScreenRect r = frame->GetLocalRect();
    auto corner = [&](float u, float v) {
        return Vector4(position.x + u * ax + v * bx, position.y + u * ay + v * by, 0.0f, 0.0f);
    };
    *tl = corner(r.min.x, r.max.y);
    *tr = corner(r.max.x, r.max.y);
    *bl = corner(r.min.x, r.min.y);
    *br = corner(r.max.x, r.min.y);
}

void LuaGameObject2D::GetSize(Vector4* size) const {
    *size = frame ? Vector4(frame->width * scale.x, frame->height * scale.y, 0.0f, 0.0f) : Vector4();
}

void LuaGameObject2D::Render(SpriteRenderer* renderer) {
    if (mirrored || !(flags & kVisible) || !IsVisibleInContext(LuaGameObjectManager::GetRunningContext())) return;
    if (!sprite || !frame) return;
    SpriteQuadCorners q;
    GetQuadCorners(&q.topLeft, &q.topRight, &q.bottomLeft, &q.bottomRight);
    // The drawing path's porting notice goes to a silent channel: nothing
    // to do here. The quad is white: colour and alpha are not applied.
    SpriteRenderer::SubmitQuad(renderer, q, f3dColour{0xFFFFFFFFu}, frame->texture.Get(), frame->x0, frame->y0,
                               frame->x1, frame->y1);
}

// ---- Movement ---------------------------------------------------------------

void LuaGameObject2D::AddWaypoint(const Vector4& p) {
    // In screen-relative mode the point is stored in screen coordinates; GetFirstWaypoint maps it
    // back to the world.
    waypoints.Append((flags2D & kWaypointsScreen) ? WorldToScreen2D(p) : p);
    Steer();
}

bool LuaGameObject2D::UpdateWaypoint(int32_t index, const Vector4& p) {
    WaypointNode2D* node = waypoints.head;
    // A negative index stops the walk at once and updates the first node. On an empty list head is
    // the sentinel, so the point is appended.
    for (int32_t i = 0; i < index && node->next; ++i) node = node->next;
    if (!node->next) {  // the sentinel: past the end
        AddWaypoint(p);
        return true;
    }
    if (Obj2DSamePoint(*node->point, p)) return false;
    *node->point = (flags2D & kWaypointsScreen) ? WorldToScreen2D(p) : p;
    Steer();
    return true;
}

Vector4 LuaGameObject2D::GetFirstWaypoint() const {
    const Vector4& w = *waypoints.head->point;
    return (flags2D & kWaypointsScreen) ? ScreenToWorld2D(w) : w;
}

void LuaGameObject2D::ConvertWaypoints(bool toScreen) {
    // Converts every stored point in place; SetMovementType calls it just before it flips the
    // screen-relative flag.
    for (WaypointNode2D* n = waypoints.head; n->next; n = n->next)
        *n->point = toScreen ? WorldToScreen2D(*n->point) : ScreenToWorld2D(*n->point);
}

void LuaGameObject2D::FormArc(const Vector4& w, bool limitByTurnRates) {
    const Vector4 toWaypoint = w - position;
    const Vector4 direction = Normalise2D(toWaypoint);
    // theta is the signed angle between the waypoint direction and the heading. The radius below
    // is half the chord over sin(theta).
    float theta = SignedAngle2D(direction, Normalise2D(velocity));
    // Off the waypoint's line: clockwise steps until the angle leaves both
    // bands. A heading too small to normalise never leaves them, so the
    // steps are bounded and the angle reached is used.
    for (int i = 0; i < kObj2DMaxArcTurns && (std::fabs(theta) < kObj2DArcStep || std::fabs(theta) > kObj2DArcWide);
         ++i) {
        velocity = Obj2DTurn(velocity, -kObj2DArcStep);
        theta = SignedAngle2D(direction, Normalise2D(velocity));
    }
    // A waypoint 10 away with theta pi/6 gives r = 5 / 0.5 = 10; the sign of theta decides the
    // side of the centre.
    float r = (float)(((double)Obj2DLength(toWaypoint) / 2.0) / std::sin((double)theta));
    if (limitByTurnRates) {
        const float s = Obj2DLength(velocity);
        // Speed over turn rate is the radius that rate allows. Speed 100 with maxTurnRate 2 raises
        // any |r| below 50 to 50, keeping its sign, and minTurnRate caps |r| at speed /
        // minTurnRate the same way.
        if (maxTurnRate != 0.0f && s / maxTurnRate > std::fabs(r)) r = r * (s / std::fabs(r)) * (1.0f / maxTurnRate);
        if (minTurnRate != 0.0f && s / minTurnRate < std::fabs(r)) r = r * (1.0f / minTurnRate) * (s / std::fabs(r));
    }
    const Vector4 h = Normalise2D(velocity);
    // The centre lies r along the heading's right-hand normal (h.y, -h.x); a negative r puts it on
    // the left.
    arcCentre = position + Vector4(h.y, -h.x, 0.0f, 0.0f) * r;
}

void LuaGameObject2D::Steer() {
    if (waypoints.IsEmpty()) return;
    const Vector4 w = GetFirstWaypoint();
    switch (movementType) {
    case kMovementDirect:
        // Direct movement keeps the speed and points it at the waypoint; standing on the waypoint
        // stops the object.
        velocity = Obj2DSamePoint(position, w) ? Vector4() : Normalise2D(w - position) * Obj2DLength(velocity);
        break;
    case kMovementArc:
        if (Obj2DIsZero(velocity)) {
            // With no velocity there is no heading to build an arc from, so the centre is parked
            // on the object.
            arcCentre = position;
            return;
        }
        if (Obj2DSamePoint(position, w)) return;
        FormArc(w, true);
        break;
    default: break;
    }
}

void LuaGameObject2D::SetPosition(float x, float y) {
    if (x == position.x && y == position.y) return;
    position = nextPosition = Vector4(x, y, 0.0f, 0.0f);
    Steer();
    MarkIfCollidable();
}

void LuaGameObject2D::SetVelocity(float x, float y) {
    if (x == velocity.x && y == velocity.y) return;
    velocity = Vector4(x, y, 0.0f, 0.0f);
    Steer();
}

void LuaGameObject2D::SetAcceleration(float x, float y) {
    if (x != acceleration.x || y != acceleration.y) acceleration = Vector4(x, y, 0.0f, 0.0f);
}

// The flag is stored inverted: when set, the step computes nextPosition but does not move the
// object.
void LuaGameObject2D::SetAutoMovement(bool on) { flags2D = on ? flags2D & ~kAutoMovementOff : flags2D | kAutoMovementOff; }

void LuaGameObject2D::SetMovementType(int32_t type, bool looping, bool screenRelative) {
    const bool loops = (flags2D & kWaypointsLoop) != 0;
    const bool screen = (flags2D & kWaypointsScreen) != 0;
    if (type == movementType && looping == loops && !screen) return;
    movementType = type;
    flags2D = looping ? flags2D | kWaypointsLoop : flags2D & ~kWaypointsLoop;
    // Stored points are converted before the flag changes, so they stay in the coordinates the
    // flag names.
    if (screenRelative != screen) {
        ConvertWaypoints(screenRelative);
        flags2D = screenRelative ? flags2D | kWaypointsScreen : flags2D & ~kWaypointsScreen;
    }
}

void LuaGameObject2D::AdvanceMovement(float dt) {
    if (!waypoints.IsEmpty()) {
        AdvanceAlongWaypoints(dt);
        return;
    }
    // Without waypoints nothing steers: the velocity takes the acceleration
    // and the step is linear.
    if (!Obj2DIsZero(acceleration)) velocity = velocity + acceleration * dt;
    nextPosition = position + velocity * dt;
    // With auto movement off, the step only computes nextPosition.
    if (!(flags2D & kAutoMovementOff)) position = nextPosition;
}

__attribute__((noinline)) void LuaGameObject2D::AdvanceAlongWaypoints(float dt) {
    if (!Obj2DIsZero(acceleration)) {
        velocity = velocity + acceleration * dt;
        // Acceleration changes the speed or heading, so steering is redone for the new velocity.
        Steer();
    }
    // Screen-relative waypoints move in the world with the camera.
    if (flags2D & kWaypointsScreen) Steer();

    // A waypoint closer than this step's travel counts as reached: at speed 50 and dt 0.1, any
    // waypoint nearer than 5.
    if (!waypoints.IsEmpty() && Obj2DLength(position - GetFirstWaypoint()) < Obj2DLength(velocity) * dt) {
        // A looping list sends the reached waypoint to the back; otherwise it is freed.
        if (flags2D & kWaypointsLoop)
            CycleFirstWaypoint();
        else
            DropFirstWaypoint();
        switch (movementType) {
        case kMovementDirect:
            if (waypoints.IsEmpty()) {
                velocity = Vector4();
            } else {
                const Vector4 next = GetFirstWaypoint();
                if (!Obj2DSamePoint(position, next)) velocity = Normalise2D(next - position) * Obj2DLength(velocity);
            }
            break;
        case kMovementArc:
            // When a waypoint is reached, the new arc is formed without the turn-rate limits.
            if (!waypoints.IsEmpty() && !Obj2DIsZero(velocity)) FormArc(GetFirstWaypoint(), false);
            break;
        case kMovementTurning:
            if (waypoints.IsEmpty()) velocity = Vector4();
            break;
        default: break;
        }
    }

    // The step starts from the current position; only the linear and direct types then add
    // velocity * dt.
    nextPosition = position;
    bool linear = true;
    if (!waypoints.IsEmpty()) {
        switch (movementType) {
        case kMovementArc:
            linear = false;
            if (!Obj2DSamePoint(nextPosition, arcCentre) && !Obj2DIsZero(velocity)) {
                const Vector4 rel = nextPosition - arcCentre;
                // d picks the direction of travel round the centre from the side of the velocity
                // the centre lies on. Position and velocity then turn together by speed / radius *
                // dt, so the velocity stays tangent.
                const float d = SignedAngle2D(arcCentre - nextPosition, velocity) > 0.0f ? 1.0f : -1.0f;
                // Speed 10, radius 5 and dt 0.1 give a turn of 0.2 radians.
                const float a = Obj2DLength(velocity) / Obj2DLength(rel) * dt * d;
                const Vector4 turned = Obj2DTurn(rel, -a);
                nextPosition.x = arcCentre.x + turned.x;
                nextPosition.y = arcCentre.y + turned.y;
                velocity = Obj2DTurn(velocity, -a);
            }
            break;
        case kMovementTurning: {
            const Vector4 w = GetFirstWaypoint();
            if (!Obj2DSamePoint(nextPosition, w) && !Obj2DIsZero(velocity)) {
                const float theta = SignedAngle2D(velocity, w - nextPosition);
                const float m = maxTurnRate * dt;
                // The heading turns towards the waypoint by at most maxTurnRate * dt: rate 2 and
                // dt 0.1 allow 0.2 radians, and a smaller remaining angle is taken whole. linear
                // stays true, so the position then moves along the turned velocity.
                if (std::fabs(theta) < m)
                    velocity = Obj2DTurn(velocity, theta);
                else
                    velocity = Obj2DTurn(velocity, theta > 0.0f ? m : -m);
            }
            break;
        }
        case kMovementLinear:
        case kMovementDirect: break;
        // An unknown movement type leaves the object where it is.
        default: linear = false; break;
        }
    }
    if (linear) nextPosition = nextPosition + velocity * dt;
    if (!(flags2D & kAutoMovementOff)) position = nextPosition;
}
