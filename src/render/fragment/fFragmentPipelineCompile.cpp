// The compile of a fragment pipeline: target descriptions in schedule
// order, the sampled and resolve flags from the end back, the targets
// themselves (shared along colour and depth chains), the output surface
// in place of the last node's colour, and the program.
#include <cstring>

#include "platform/gpu/Device.h"
#include "render/f3d/f3dTexture.h"
#include "render/fragment/fFragmentPipeline.h"

namespace {

// Surface kinds and texture flags the compile asks for.
constexpr uint16_t kFragmentColourTargetKind = 0x12;  // render target, recycled when released
constexpr uint16_t kFragmentDepthTargetKind = 0x11;   // depth-stencil, recycled when released
// The kind used for resolve surfaces and for colour targets whose multisample type differs from
// their source's.
constexpr uint16_t kFragmentPlainTargetKind = 4;
constexpr uint16_t kFragmentColourTextureFlags = 2;
constexpr uint16_t kFragmentCopyTextureFlags = 4;

// Levels of a build-mips colour texture: one per halving of the width
// while it is above 3 (7 for 256), at least one.
uint32_t FragmentMipLevels(uint32_t width) {
    // Example: 256 halves through 256, 128, 64, 32, 16, 8 and 4, all above 3, giving 7 levels; 8
    // gives 2; 3 or less gives 1.
    uint32_t levels = 0;
    for (; width > 3; width >>= 1) ++levels;
    return levels ? levels : 1;
}

bool LaterPosition(uint32_t position, uint32_t than) {
    // Compared as signed values, so the handed-on mark ~0u acts as -1 and is never later than a
    // real position.
    return static_cast<int32_t>(position) > static_cast<int32_t>(than);
}

template <class T>
void ShareTarget(T*& field, T* object) {
    // Takes one reference for the field and overwrites the field without releasing its old value;
    // a null object leaves the field null.
    if (object) object->AddRef();
    field = object;
}

// The node's own reference on the object, made now. Render targets and
// depth surfaces keep no device object until the program acquires them.
f3dSurface* NewUnheldTarget(f3dDevice* device, const fFragmentTargetDesc& d, uint32_t format, uint32_t multisample,
                      uint16_t kind) {
    f3dSurface* s = device->CreateSurface(format, multisample, d.width, d.height, kind);
    // Only the device object is dropped; the returned wrapper keeps the node's reference.
    if (s) s->ReleaseNative();
    return s;
}

}  // namespace

bool fFragmentPipeline::Compile() {
    // Every listed node's targets are released first, including nodes that are no longer
    // scheduled.
    for (fFragmentNode* node : nodes) node->ReleaseTargets();
    program.Clear();
    // The order matters: flags need the resolved descriptions, targets are created in schedule
    // order so a source's surfaces exist before a reader shares them, and the output substitution
    // needs every target to exist.
    if (!DescribeTargets()) return false;
    DecideFlags();
    for (fFragmentNode* node : schedule)
        if (node->kind == kFragmentNodeTargets && !CreateTargets(node)) return false;
    SubstituteOutput();
    BuildProgram();
    return true;
}

bool fFragmentPipeline::DescribeTargets() {
    for (fFragmentNode* node : schedule) {
        if (node->kind != kFragmentNodeTargets) continue;
        fFragmentCompileRecord* r = node->record;
        r->colourCreated = 0;
        // Size comes from the colour source, or else the depth source. Multisample is the smaller
        // count: requested 4 with a source at 2 gives 2.
        fFragmentNode* previous = node->GetSource(kFragmentPortColour);
        if (!previous) previous = node->GetSource(kFragmentPortDepth);
        if (!previous) {
            node->resolved = node->requested;
        } else {
            const fFragmentTargetDesc& p = previous->resolved;
            const uint32_t ms = node->requested.multisample < p.multisample ? node->requested.multisample : p.multisample;
            node->resolved = {p.width, p.height, node->requested.format, ms};
            // The source's targets live on in this node, so its last use is marked as handed on.
            if (previous->record) previous->record->lastUse = ~0u;  // handed on
        }
        for (fFragmentNode* child : node->children)
            if (child->record && !LaterPosition(child->record->lastUse, r->schedulePosition))
                child->record->lastUse = r->schedulePosition;
        uint32_t lastUse = 0;
        // The last use is the latest schedule position among nodes that read the colour output
        // through a texture port; it is 0 when there are none.
        if (node->outputs.Count() > kFragmentPortColour)
            for (const fFragmentLink& l : node->outputs.Data()[kFragmentPortColour]) {
                const fFragmentCompileRecord* t = l.node ? l.node->record : nullptr;
                if (l.input >= kFragmentPortFirstTexture && t && t->schedulePosition != ~0u &&
                    t->schedulePosition > lastUse)
                    lastUse = t->schedulePosition;
            }
        r->lastUse = lastUse;
        const fFragmentTargetDesc& d = node->resolved;
        // A zero size or format makes the whole compile fail.
        if (d.width == 0 || d.height == 0 || d.format == 0) return false;
    }
    return true;
}

void fFragmentPipeline::DecideFlags() {
    // Runs back to front, so a reader's flags are final before its source looks at them. Example:
    // A's colour goes to B's colour port and B is read as a texture by C; B becomes sampled, so A
    // becomes handed-on-and-read.
    for (uint32_t i = schedule.Count(); i-- > 0;) {
        fFragmentNode* node = schedule.Data()[i];
        if (node->kind != kFragmentNodeTargets) continue;
        fFragmentCompileRecord* r = node->record;
        if (node->outputs.Count() > kFragmentPortColour)
            for (const fFragmentLink& l : node->outputs.Data()[kFragmentPortColour]) {
                const fFragmentNode* t = l.node;
                if (!t || t->kind != kFragmentNodeTargets || !t->record) continue;
                // A texture link marks the colour as sampled. A colour-port link becomes
                // handed-on-and-read when the reader reads it; otherwise it needs a resolve when
                // the reader asks for fewer samples. Other port links are skipped.
                if (l.input >= kFragmentPortFirstTexture) r->sampledColour = 1;
                else if (l.input != kFragmentPortColour) continue;
                else if (t->record->sampledColour || t->record->handedOnAndRead) r->handedOnAndRead = 1;
                else if (t->requested.multisample < node->resolved.multisample) r->resolveNeeded = 1;
            }
        if (node->keepForParents && node->parentCount > 0) r->sampledColour = 1;
    }
}

bool fFragmentPipeline::CreateTargets(fFragmentNode* node) {
    f3dDevice* device = GetDevice();
    if (!device) return false;
    fFragmentCompileRecord* r = node->record;
    const fFragmentTargetDesc& d = node->resolved;
    if (!CreateColour(node, node->GetSource(kFragmentPortColour))) return false;

    // Only surfaces this node created are cleared, never shared ones. A negative pitch clears zero
    // bytes.
    if (node->clearOnCreate && node->colourSurface && (r->createdColourSurface || r->createdColourTexture)) {
        platform::gpu::LockedRect locked;
        if (node->colourSurface->Lock(&locked, false)) {
            const uint32_t rowBytes = static_cast<uint32_t>(locked.pitch > 0 ? locked.pitch : 0);
            if (locked.bits) std::memset(locked.bits, 0, size_t(rowBytes) * node->colourSurface->GetHeight());
            node->colourSurface->Unlock();
        }
        // A created render target gives up its device object again, as NewUnheldTarget had left
        // it.
        if (r->createdColourSurface) node->colourSurface->ReleaseNative();
    }

    // Depth is shared from the depth source, or else made only when the node asks for it;
    // otherwise the node has none.
    if (fFragmentNode* previous = node->GetSource(kFragmentPortDepth)) {
        ShareTarget(node->depthSurface, previous->depthSurface);
    } else if (node->createsDepth) {
        node->depthSurface = NewUnheldTarget(device, d, node->depthFormat, d.multisample, kFragmentDepthTargetKind);
        if (!node->depthSurface) return false;
        r->createdDepth = 1;
    }

    f3dTexture* t = node->colourTexture;
    if (t && t->GetLevelCount() > 1 && r->createdColourTexture) {
        for (uint32_t level = 0; level < t->GetLevelCount(); ++level) {
            f3dSurface* s = t->GetSurface(0, level);
            if (!s) return false;
            // When a push fails, the surface from GetSurface is released, so levelSurfaces holds
            // one reference per level it contains.
            if (!node->levelSurfaces.PushBack(s)) {
                s->Release();
                return false;
            }
        }
    }
    return true;
}

bool fFragmentPipeline::CreateColour(fFragmentNode* node, fFragmentNode* previous) {
    f3dDevice* device = GetDevice();
    fFragmentCompileRecord* r = node->record;
    const fFragmentTargetDesc& d = node->resolved;
    auto copyTexture = [&]() {
        node->copyTexture = device->CreateTexture(d.format, d.width, d.height, 1, kFragmentCopyTextureFlags);
        // Both flags are set even when creation fails; the return value reports the failure.
        node->ownsCopy = node->resolveAfter = 1;
        return node->copyTexture != nullptr;
    };
    // A colour texture whose level 0 the node renders into unless it builds mips.
    auto colourTexture = [&](uint32_t levels, bool renderIntoLevel0) {
        node->colourTexture = device->CreateTexture(d.format, d.width, d.height, levels, kFragmentColourTextureFlags);
        if (!node->colourTexture) return false;
        r->createdColourTexture = 1;
        if (renderIntoLevel0) node->colourSurface = node->colourTexture->GetSurface(0, 0);
        return !renderIntoLevel0 || node->colourSurface;
    };
    auto colourTarget = [&](uint32_t multisample, uint16_t kind) {
        node->colourSurface = NewUnheldTarget(device, d, d.format, multisample, kind);
        r->createdColourSurface = 1;
        return node->colourSurface != nullptr;
    };
    const bool sampled = r->sampledColour;

    if (!previous) {
        if (!node->createsColour) return true;
        r->colourCreated = 1;
        // Multisampled: a render target, plus a copy texture when the colour is sampled.
        if (d.multisample != 0) {
            if (!colourTarget(d.multisample, kFragmentColourTargetKind)) return false;
            return !sampled || copyTexture();
        }
        // Single-sample: neither flag gives a plain target. Sampled or handed-on gives a texture
        // drawn at level 0. Building mips gives a texture with a level chain and a separate target
        // to draw into. Sampled and handed-on together add a copy texture.
        if (sampled && r->handedOnAndRead && !copyTexture()) return false;
        const bool texture = sampled || r->handedOnAndRead;
        if (texture && !colourTexture(node->buildMips ? FragmentMipLevels(d.width) : 1, !node->buildMips)) return false;
        if (!texture || node->buildMips) return colourTarget(0, kFragmentColourTargetKind);
        return true;
    }

    // With the same multisample type, the surface and texture are shared along the chain. Only
    // multisampled nodes add a copy or a resolve surface.
    if (previous->resolved.multisample == d.multisample) {
        ShareTarget(node->colourSurface, previous->colourSurface);
        ShareTarget(node->colourTexture, previous->colourTexture);
        if (d.multisample == 0) return true;
        if (sampled && !copyTexture()) return false;
        if (r->resolveNeeded) {
            node->resolveSurface = device->CreateSurface(d.format, 0, d.width, d.height, kFragmentPlainTargetKind);
            node->resolveAfter = 1;
            if (!node->resolveSurface) return false;
        }
        return true;
    }

    // A predecessor of another multisample type: a new surface, or the one
    // the predecessor resolves into.
    if (sampled) return colourTexture(1, true);
    // A source that resolves for this reader hands over its resolve surface instead of a new one.
    if (previous->record && previous->record->resolveNeeded && previous->resolveSurface) {
        ShareTarget(node->colourSurface, previous->resolveSurface);
        return true;
    }
    return colourTarget(d.multisample, kFragmentPlainTargetKind);
}

// When the last node's targets match the output surface, the chain ends in
// it: every node drawing into the last node's colour draws there instead.
void fFragmentPipeline::SubstituteOutput() {
    f3dSurface* out = outputSurface;
    if (!out || schedule.IsEmpty()) return;
    fFragmentNode* last = schedule.Data()[schedule.Count() - 1];
    const fFragmentTargetDesc& d = last->resolved;
    f3dSurface* old = last->colourSurface;
    // All five properties must match; otherwise nothing is substituted.
    if (last->kind != kFragmentNodeTargets || !old || d.width != out->GetWidth() || d.height != out->GetHeight() ||
        d.format != out->GetFormat() || d.multisample != out->GetMultisampleCount())
        return;
    old->AddRef();  // keeps the address from being reused while comparing
    f3dDevice* device = GetDevice();
    for (fFragmentNode* node : schedule) {
        if (node->kind != kFragmentNodeTargets) continue;
        // Every node sharing the old surface along the colour chain is redirected. Its level
        // surfaces and colour texture are dropped, and its created flags are cleared.
        if (node->colourSurface == old) {
            out->AddRef();
            node->colourSurface->Release();
            node->colourSurface = out;
            for (f3dSurface* s : node->levelSurfaces) s->Release();
            node->levelSurfaces.Clear();
            if (node->colourTexture) node->colourTexture->Release();
            node->colourTexture = nullptr;
            fFragmentCompileRecord* r = node->record;
            r->createdColourSurface = r->createdColourTexture = 0;
            // A sampled node has lost its texture, so it gets an owned copy texture that is filled
            // after drawing.
            if (r->sampledColour && !node->copyTexture && device) {
                const fFragmentTargetDesc& nd = node->resolved;
                node->copyTexture = device->CreateTexture(nd.format, nd.width, nd.height, 1, kFragmentCopyTextureFlags);
                node->ownsCopy = node->resolveAfter = node->copyTexture != nullptr;
            }
        }
        // A node that resolved into the old surface now resolves into the output.
        if (node->resolveSurface == old) {
            out->AddRef();
            node->resolveSurface->Release();
            node->resolveSurface = out;
        }
    }
    old->Release();
}
