// Animation sets: the input (see FuzzKindInput.h) is the 12-byte set entry
// and its stream (block 0 the clip records, block 1 the name table, block 2
// the payload), loaded through the AnimationSet kind's loader (see
// FuzzStreamLoader.h); block 0 is finalised with one entry record per clip
// the entry declares (at most 64), as the overlay hands over the clips' run.
#include <cstring>

#include "FuzzHarness.h"
#include "FuzzStreamLoader.h"
#include "anim/bind/frAnimBinding.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/res/frAnimSetTypes.h"
#include "core/name/fName.h"

FE_FUZZ_HARNESS(animset) {
    fuzz::QuietReports();
    // The loader interns the names of block 1.
    static const bool started = (fName::Init(), frAnimRegisterSetTypes(), true);
    (void)started;
    const fuzz::KindInput input = fuzz::ParseKindInput(data, size);
    frAnimSetEntry entry{};
    if (!input.block.empty())
        std::memcpy(&entry, input.block.data(), input.block.size() < sizeof entry ? input.block.size() : sizeof entry);
    const uint32_t clips = entry.ClipCount() < 64 ? entry.ClipCount() : 64;
    fuzz::LoadStream(frAnimGetAnimationSetType(), input, sizeof(frAnimSetEntry), 0, clips);
    frAnimBindingCache::Sweep();
    return 0;
}
