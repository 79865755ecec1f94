// Blend hierarchies: the input (see FuzzKindInput.h) is the 40-byte entry
// and its stream (block 0 the names, block 1 the tables), loaded through
// the BlendHierarchy kind's loader (see FuzzStreamLoader.h).
#include "FuzzHarness.h"
#include "FuzzStreamLoader.h"
#include "anim/res/frAnimBlendData.h"
#include "anim/res/frAnimDataTypes.h"
#include "core/name/fName.h"

FE_FUZZ_HARNESS(hierarchy) {
    fuzz::QuietReports();
    // The loader interns the names of block 0.
    static const bool names = (fName::Init(), true);
    (void)names;
    if (!frAnimGetBlendHierarchyType()) frAnimRegisterDataTypes();
    // Any block id but 0 and 1 is a fatal error by design (the process
    // ends with the report), so the chunk words are taken modulo 2.
    fuzz::KindInput input = fuzz::ParseKindInput(data, size);
    for (auto& chunk : input.chunks) chunk.first &= 1;
    fuzz::LoadStream(frAnimGetBlendHierarchyType(), input, sizeof(frAnimHierarchyEntry));
    return 0;
}
