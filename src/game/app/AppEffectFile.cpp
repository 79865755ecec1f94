/*
 * Loads an effect by reading its file whole into a 16-byte aligned buffer and handing that buffer
 * to the effect loader, and tests two parameter shapes that draws write through.
 */
#include "game/app/AppEffectFile.h"

#include "core/file/fFile.h"
#include "core/mem/fMemory.h"
#include "render/f3dx/f3dxEffectFile.h"
#include "render/f3dx/f3dxParameter.h"

namespace {
// No effect file comes near this; a larger size is not an effect.
constexpr uint64_t kMaxAppEffectFileBytes = 16u << 20;
}  // namespace

f3dxEffect* LoadAppEffectFile(f3dxEffectPool* pool, const char* path) {
    if (!pool || !path) return nullptr;
    fFile file(path, kFileFlagRead);
    if (!file.IsOk()) return nullptr;
    const uint64_t size = file.GetSize();
    // The cap also keeps size within uint32_t for the casts below.
    if (size == 0 || size > kMaxAppEffectFileBytes) return nullptr;
    auto* image = static_cast<uint8_t*>(MemAllocAligned(16, static_cast<uint32_t>(size), 0));
    if (!image) return nullptr;
    f3dxEffect* effect = nullptr;
    // A short or failed read leaves effect null; the buffer is freed on both paths.
    if (file.Read(image, size) == static_cast<int64_t>(size))
        effect = f3dxEffectFile::Load(pool, image, static_cast<uint32_t>(size), false, nullptr);
    MemFree(image);
    file.Close();
    return effect;
}

bool IsMatrixParameter(const f3dxParameter* parameter) {
    return parameter && !parameter->IsAggregate() && !parameter->IsObjectLeaf() && parameter->GetRows() == 4 &&
           parameter->GetColumns() == 4;
}

bool IsObjectArrayParameter(const f3dxParameter* parameter) {
    // Checks the entry stored right after the array parameter, which the member count check
    // requires to exist.
    return parameter && parameter->IsArray() && parameter->GetMemberCount() > 0 && parameter[1].IsObjectLeaf();
}
