// The command program of a fragment pipeline: building it from the
// schedule with as few target changes as the bound targets allow, and
// running it one command at a time.
#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/f3dx/f3dxParameter.h"
#include "render/fragment/fFragmentNodeHook.h"
#include "render/fragment/fFragmentPipeline.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fFragmentScreenQuad.h"

// Walks the schedule in order and tracks the depth and colour surface the program has bound so
// far. A target command is added only when a node's surface differs from the previous one, when
// the node's compile record created the surface (bind, then acquire), or for the first node, which
// always gets one depth and one colour command. For a node of kind kFragmentNodeTargets the
// commands come out as RunNode, Marker, depth, colour, viewport, EndSegment, optional Resolve and
// BuildMips, EndSegment.
void fFragmentPipeline::BuildProgram() {
    f3dSurface* depth = nullptr;
    f3dSurface* colour = nullptr;
    bool depthUntouched = true, colourUntouched = true;
    auto add = [this](uint32_t opcode, fFragmentNode* node) { program.PushBack({opcode, node}); };
    for (fFragmentNode* n : schedule) {
        const fFragmentCompileRecord* r = n->record;
        // Only target nodes are run. Other nodes add just their binding, viewport, resolve and mip
        // commands, which run in passing.
        const bool runs = n->kind == kFragmentNodeTargets;
        if (runs) {
            add(kFragmentOpRunNode, n);
            add(kFragmentOpMarker, n);
        }
        if (r && r->createdDepth) {
            add(kFragmentOpBindDepth, n);
            add(kFragmentOpAcquireDepth, n);
            depth = n->depthSurface;
        } else if (n->depthSurface != depth) {
            add(n->depthSurface ? kFragmentOpBindDepth : kFragmentOpUnbindDepth, n);
            depth = n->depthSurface;
        } else if (depthUntouched) {
            add(kFragmentOpUnbindDepth, n);
            depth = nullptr;
        }
        depthUntouched = false;
        if (r && (r->createdColourSurface || r->createdColourTexture)) {
            add(kFragmentOpBindColour, n);
            add(kFragmentOpAcquireColour, n);
            colour = n->colourSurface;
        } else if (n->colourSurface != colour) {
            add(n->colourSurface ? kFragmentOpBindColour : kFragmentOpUnbindColour, n);
            colour = n->colourSurface;
        } else if (colourUntouched) {
            add(kFragmentOpUnbindColour, n);
            colour = nullptr;
        }
        colourUntouched = false;
        // A node with its own rectangle sets the device viewport; otherwise the viewport is only
        // recorded from the bound targets' size when the command runs.
        add(n->hasRectangle ? kFragmentOpViewport : kFragmentOpRecordViewport, n);
        // This first segment end closes the target segment that BindNodeTargets runs; the second
        // one closes the work RunNode finishes after Execute.
        if (runs) add(kFragmentOpEndSegment, n);
        if (n->resolveAfter) add(kFragmentOpResolve, n);
        if (n->buildMips) add(kFragmentOpBuildMips, n);
        if (runs) add(kFragmentOpEndSegment, n);
    }
}

// Runs commands from the cursor until this loop itself has run an EndSegment command, or to the
// end of the program. The opcode is read before running because the command may move the cursor
// through nested segments. A RunNode command consumes its node's segment ends inside RunNode, so
// the loop started by Render carries on through the following nodes.
void fFragmentPipeline::RunToMarker() {
    executing = 1;
    while (cursor < program.Count()) {
        const uint32_t opcode = program.Data()[cursor].opcode;
        RunNextOp();
        if (opcode == kFragmentOpEndSegment) return;
    }
}

fFragmentPipeline::OpHook fFragmentPipeline::opHook = nullptr;
void* fFragmentPipeline::opHookUser = nullptr;

void fFragmentPipeline::SetOpHook(OpHook hook, void* user) {
    opHook = hook;
    opHookUser = user;
}

// The cursor advances before the command runs, so a command that runs nested segments continues
// from the next one; the op hook then receives the command's node.
void fFragmentPipeline::RunNextOp() {
    if (cursor >= program.Count()) return;
    const fFragmentCommand c = program.Data()[cursor++];
    RunOp(c);
    CallOpHook(c.node);
}

void fFragmentPipeline::RunOp(const fFragmentCommand& c) {
    fFragmentNode* n = c.node;
    f3dDevice* device = GetDevice();
    f3dSurface* colour = n ? n->colourSurface : nullptr;
    f3dSurface* depth = n ? n->depthSurface : nullptr;
    switch (c.opcode) {
    case kFragmentOpAcquireColour:
        if (colour) colour->EnsureCreated();
        break;
    case kFragmentOpAcquireDepth:
        if (depth) depth->EnsureCreated();
        break;
    case kFragmentOpBindColour:
    case kFragmentOpUnbindColour:
        // The bound surface is kept here as well as on the device, because BindNodeTargets,
        // BuildMips and the viewport recording read these fields.
        boundColour = c.opcode == kFragmentOpBindColour ? colour : nullptr;
        if (device) device->SetRenderTarget(0, boundColour);
        break;
    case kFragmentOpBindDepth:
    case kFragmentOpUnbindDepth:
        boundDepth = c.opcode == kFragmentOpBindDepth ? depth : nullptr;
        if (device) device->SetDepthStencil(boundDepth);
        break;
    case kFragmentOpViewport:
        if (!n) break;
        // The node's rectangle is truncated to integers, with a depth range of 0 to 1.
        viewport = {int32_t(n->rectangle[0]), int32_t(n->rectangle[1]), int32_t(n->rectangle[2]),
                    int32_t(n->rectangle[3]), 0.0f, 1.0f};
        if (device) device->SetViewport(viewport);
        break;
    case kFragmentOpRecordViewport: {
        // Colour takes precedence over depth for the size, and with neither bound the recorded
        // viewport is 0 by 0. The device viewport is left unchanged.
        const f3dSurface* size = boundColour ? boundColour : boundDepth;
        viewport = {0, 0, size ? size->GetWidth() : 0, size ? size->GetHeight() : 0, 0.0f, 1.0f};
        break;
    }
    case kFragmentOpRunNode: RunNode(n); break;
    case kFragmentOpResolve: Resolve(n); break;
    case kFragmentOpReleaseColour:
        if (!colour) break;
        // The device lets go of the surface before its native object is released, and the tracked
        // binding is cleared only if it was this surface.
        if (device) device->SetRenderTarget(0, nullptr);
        if (boundColour == colour) boundColour = nullptr;
        if (!colour->IsExternal()) colour->ReleaseNative();  // the back buffer keeps its own
        break;
    case kFragmentOpReleaseDepth:
        if (!depth) break;
        if (device) device->SetDepthStencil(nullptr);
        if (boundDepth == depth) boundDepth = nullptr;
        depth->ReleaseNative();
        break;
    case kFragmentOpBuildMips: BuildMips(n); break;
    default: break;  // markers, segment ends and the unused opcodes
    }
}

void fFragmentPipeline::RunNode(fFragmentNode* node) {
    if (!node) return;
    for (fFragmentNodeHook* hook : node->runHooks) hook->BeforeExecute(node);
    executing = 1;
    // Execute is expected to reach BindNodeTargets, which moves the cursor past this index; the
    // check below uses it to see whether that happened.
    const uint32_t targets = cursor;  // the node's target segment starts here
    node->Execute();
    for (fFragmentNodeHook* hook : node->runHooks) hook->AfterExecute(node);
    // A node that did not bind its targets still passes its target segment,
    // so the rest of the program stays in step.
    if (cursor == targets && targets < program.Count() && program.Data()[targets].node == node) RunToMarker();
    // Runs the rest of the node's commands: the optional resolve and mip build, then the second
    // segment end.
    RunToMarker();
}

// Called from a node's Execute. It runs the node's target segment (marker, bindings, viewport),
// then clears only what is bound. Example: clearFlags with colour and depth-stencil while only a
// colour target is bound clears colour alone; with nothing bound, no clear is issued.
f3dSurface* fFragmentPipeline::BindNodeTargets(fFragmentNode* node, f3dSurface** outDepth) {
    targetsPending = 0;
    executing = 1;
    RunToMarker();
    f3dDevice* device = GetDevice();
    uint32_t flags = 0;
    if (node) {
        node->OnBeforeClear();
        flags = node->clearFlags;
    }
    if (!boundColour) flags &= ~kFragmentClearColour;
    if (!boundDepth) flags &= ~kFragmentClearDepthStencil;
    if (flags && device) {
        // flags can be non-zero only when node is non-null, so node is dereferenced only in that
        // case.
        if (!node->clearRectangles) {
            device->Clear(flags, node->clearColour, node->clearDepth, node->clearStencil);
        } else {
            // The rectangle clear: the same clear with scissoring to the rectangle.
            const f3dRect savedRect = device->GetScissorRect();
            // The scissor rectangle and enable are saved and restored, so the clear leaves the
            // device's scissor state as it found it.
            const bool savedEnable = device->GetScissorEnable();
            const int32_t* c = node->clearRectangle;
            device->SetScissorRect(f3dRect{c[0], c[1], c[2], c[3]});
            device->SetScissorEnable(true);
            device->Clear(flags, node->clearColour, node->clearDepth, node->clearStencil);
            device->SetScissorRect(savedRect);
            device->SetScissorEnable(savedEnable);
        }
    }
    // Both results are whatever the segment left bound, and either may be null.
    if (outDepth) *outDepth = boundDepth;
    return boundColour;
}

void fFragmentPipeline::Resolve(fFragmentNode* node) {
    f3dDevice* device = GetDevice();
    if (!node || !device) return;
    // A copy texture takes precedence over a resolve surface; with neither set, nothing is
    // resolved.
    if (node->copyTexture) device->ResolveToTexture(0, nullptr, node->copyTexture, nullptr, 0, 0);
    else if (node->resolveSurface) device->ResolveTarget(0, nullptr, node->resolveSurface, nullptr);
}

void fFragmentPipeline::SetEffectTexture(Handle handle, f3dTexture* texture) {
    f3dDevice* device = GetDevice();
    // handle indexes the pipeline's handle table. A missing parameter, effect or device makes this
    // a no-op; otherwise the texture's object-table handle goes into the effect's word for the
    // parameter.
    const f3dxParameter* p = handles[handle];
    if (!effect || !p || !device) return;
    f3dObjectTable& table = device->GetObjectTable();
    table.Store(effect->GetWord(p->location), table.GetHandle(texture, kf3dObjectTexture));
    effect->MoveBindingStamps(p->flags);
}

// Level L is drawn from level L - 1 into the bound colour target with the
// mip filter, then copied into the level.
void fFragmentPipeline::BuildMips(fFragmentNode* node) {
    f3dDevice* device = GetDevice();
    f3dTexture* texture = node ? node->colourTexture : nullptr;
    if (!texture || !device) return;
    SetEffectTexture(kMipSource, texture);
    f3dSurface* target = boundColour;
    if (!target) return;
    // The target is set again only if the device holds something else.
    if (device->GetRenderTarget(0) != target) device->SetRenderTarget(0, target);  // the node may have moved it
    const f3dRect full{0, 0, texture->GetWidth(), texture->GetHeight()};
    if (f3dSurface* level0 = texture->GetSurface(0, 0)) {
        // Level 0 is brought in step with the bound target by the same copy the loop uses for each
        // drawn level. The copy is skipped when the target is level 0 itself, and the surface
        // reference is released either way.
        if (level0 != target) device->CopySurface(target, &full, level0, &full);
        level0->Release();
    }
    f3dxEffectPool* pool = layer ? layer->pool : nullptr;
    fFragmentScreenQuad* quad = layer ? layer->screenQuad : nullptr;
    // Without an effect, pool or screen quad, only level 0 is handled.
    for (uint32_t level = 1; level < texture->GetLevelCount() && effect && pool && quad; ++level) {
        f3dSurface* s = texture->GetSurface(0, level);
        if (!s) continue;
        const int32_t w = s->GetWidth(), h = s->GetHeight();
        device->SetViewport(f3dViewport{0, 0, w, h, 0.0f, 1.0f});
        // A quarter texel of the level (half a texel of the source level)
        // and the source level.
        const float size[4] = {0.25f / float(w), 0.25f / float(h), float(level - 1), 0.0f};
        const uint32_t mask[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        if (handles[kMipLevelSize]) effect->SetValue(handles[kMipLevelSize], size);
        if (handles[kMipMask]) effect->SetValue(handles[kMipMask], mask);
        pool->currentEffect = effect;
        // A set mipTechnique picks the maximum technique; otherwise levels are box-averaged.
        pool->currentTechnique = node->mipTechnique ? kTechniqueMaximum : kTechniqueBoxAverage;
        // When the effect does not commit, the level is neither drawn nor copied, but its surface
        // is still released.
        if (effect->Commit()) {
            quad->DrawFullScreen(s, false, false);
            const f3dRect drawn{0, 0, w, h};
            device->CopySurface(target, &drawn, s, &drawn);
        }
        s->Release();
    }
    SetEffectTexture(kMipSource, nullptr);  // the effect keeps no reference on the texture
    // The loop left the viewport at the last level's size, so it is put back to the whole bound
    // target.
    device->SetViewport(f3dViewport{0, 0, target->GetWidth(), target->GetHeight(), 0.0f, 1.0f});
}
