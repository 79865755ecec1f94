// A small driver for overlay tests: writes writer-built overlays to a
// scratch folder and runs a load's step chain with a waiter, as the
// resource manager does, then finishes the part.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "core/io/fIOWaiter.h"
#include "core/res/fResLoadRequest.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResManager.h"
#include "overlay/OverlayWriter.h"
#include "core/support/TempDir.h"

namespace testsupport {

// Runs steps until the chain completes (true) or fails (false).
inline bool RunChain(fResOverlayData* o, fIOWaiter& waiter) {
    for (;;) {
        const int32_t r = o->RunStep(&waiter);
        if (r == kResStepWaiting) {
            waiter.Wait();
            continue;
        }
        if (r == kResStepContinue) continue;
        waiter.Reset();
        return r == kResStepComplete;
    }
}

// Loads and links the main part. The scope gets the reference a want would
// give it; a failed load gives it back.
inline bool LoadMain(fResOverlayScope* scope) {
    fResOverlayData* o = scope->GetOverlay();
    scope->AddRef();
    o->SetState(fResOverlayData::kStateQueued);
    if (!o->StartMainLoad("main")) {
        scope->Release();
        return false;
    }
    fIOWaiter waiter;
    if (!RunChain(o, waiter)) return false;
    o->SetState(fResOverlayData::kStateCompleted);
    o->FinishPartLoad(fResFormat::kMainPartIndex);
    scope->Release();
    return true;
}

// Requests a part by name and runs its request as the manager would.
inline bool LoadPart(fResOverlayData* o, const char* name, uint32_t budget = 0) {
    if (!o->RequestPart(name, name, 0, budget)) return false;
    bool ok = true;
    while (fListNode* n = fResLoadRequest::NewRequests().PopFront()) {
        fResLoadRequest* r = n->Owner<fResLoadRequest>();
        fIOWaiter waiter;
        bool done = r->overlay->StartPartLoad(r->part, r->name, r->budget) && RunChain(r->overlay, waiter);
        if (done) r->overlay->FinishPartLoad(r->part);
        ok = ok && done;
        fResLoadRequest::Destroy(r);
    }
    return ok;
}

inline bool WriteDesc(const ovw::OverlayDesc& d, const std::string& base, ovw::Built* built = nullptr) {
    ovw::Built b;
    std::string err;
    if (!ovw::BuildOverlay(d, b, err) || !ovw::WriteOverlay(b, base, err)) {
        ADD_FAILURE() << err;
        return false;
    }
    if (built) *built = std::move(b);
    return true;
}

// Writes the description to base and loads it through the manager with one
// want (its scope registered in registeredIn, when given): the linked
// overlay's scope, or null, with a failure added unless expectLink is false.
inline fResOverlayScope* WriteAndWant(const ovw::OverlayDesc& d, const std::string& base, ovw::Built* built,
                                      bool expectLink = true, fResScope* registeredIn = nullptr) {
    ovw::Built b;
    std::string err;
    if (!ovw::BuildOverlay(d, b, err) || !ovw::WriteOverlay(b, base, err)) {
        if (expectLink) ADD_FAILURE() << err;
        return nullptr;
    }
    if (built) *built = std::move(b);
    fResOverlayScope* scope = fRes::FindOrCreateOverlay(KitPath(base).c_str(), registeredIn);
    if (!scope) {
        if (expectLink) ADD_FAILURE() << "no scope for " << base;
        return nullptr;
    }
    scope->AddWant(-1.0f);
    if (scope->GetOverlay()->GetState() != fResOverlayData::kStateLinked) {
        if (expectLink) ADD_FAILURE() << base << " did not link";
        scope->ReleaseWant();
        scope->Release();
        return nullptr;
    }
    return scope;
}

// The records at the start of the count blocks from the first part's first
// block on.
template <class T>
std::vector<T*> FirstBlocks(fResOverlayScope* scope, const ovw::Built& built, size_t count) {
    std::vector<T*> out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(reinterpret_cast<T*>(scope->GetOverlay()->GetBlockMemory(built.parts[0].firstBlock + uint32_t(i))));
    return out;
}

}  // namespace testsupport
