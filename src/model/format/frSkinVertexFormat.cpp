/*
 * Builds and frees the vertex stream formats of one frSkinVertexFormat record from a base stream
 * format and a format word. Create decodes the word. Static and palette modes get a position,
 * normal and tangent prefix in front of the base's elements. Skinned modes instead pass a layout
 * index to BuildLayout, which makes the packed source, output and motion-output formats, sized
 * from the skinning layout table. Destroy releases every format made and the base reference, and
 * Create also uses it on failure.
 */
#include "model/format/frSkinVertexFormat.h"
#include <new>
#include "core/debug/fReport.h"
#include "model/skin/SkinLayout.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dVertexStreamFormat.h"

namespace {

// Keeps kLayoutCount, the bound BuildLayout checks its index against, equal to the size of the
// layout table it reads.
static_assert(frSkinVertexFormat::kLayoutCount == kSkinLayoutCount);

constexpr uint32_t kMaxElements = 3 + 3 + 255;  // position, normal, tangents, then the base's

void Report(const char* text) {
    ReportMessage(kReportError, nullptr, text, "frSkinVertexFormat", 0, __FILE__, __LINE__, "frSkinVertexFormat");
}

void ReleaseFormat(f3dVertexStreamFormat*& f) {
    if (f) f->Release();
    f = nullptr;
}

// Appends the tangents of a skinned layout, then its colour.
uint32_t AppendTangentsAndColour(f3dVertexElementDesc* e, uint32_t n, uint32_t tangents, bool colour) {
    // Each tangent takes the next semantic index, so two tangents give Tangent 0 and Tangent 1;
    // colour, when asked for, always comes last.
    for (uint32_t t = 0; t < tangents; ++t) e[n++] = {f3dFormat_B8G8R8A8un_In32, "Tangent", (uint8_t)t};
    if (colour) e[n++] = {f3dFormat_R8G8B8A8un_In8, "Colour", 0};
    return n;
}

}  // namespace

bool frSkinVertexFormat::BuildLayout(f3dVertexStreamFormatRegistry& registry, uint32_t index) {
    if (index >= kLayoutCount) return false;
    // The index is 2 * tangents + colour, as Create builds it: index 5 is two tangents with
    // colour, and index 2 is one tangent without.
    const uint32_t tangents = index >> 1;
    const bool colour = index & 1u;
    layout = (uint8_t)index;
    // Record sizes: the packed source, staged (unpacked scratch) and output
    // strides of the skinning kernels' layout table.
    sourceSize = kSkinLayouts[index].packedStride;
    unpackedSize = kSkinLayouts[index].stagedStride;
    outputSize = kSkinLayouts[index].outputStride;

    // The largest list built here is the source one: four fixed elements, two tangents and colour,
    // seven in all.
    f3dVertexElementDesc e[8];
    uint32_t n = 0;
    e[n++] = {f3dFormat_R8G8B8A8u_In8, "BlendIndices", 0};
    e[n++] = {f3dFormat_R8G8B8A8un_In8, "BlendWeights", 0};
    e[n++] = {f3dFormat_R16G16B16A16f_In16, "Position", 0};
    e[n++] = {f3dFormat_B8G8R8A8un_In32, "Normal", 0};
    n = AppendTangentsAndColour(e, n, tangents, colour);
    source = registry.Create(e, n, 0, sourceSize);

    // The output records, and the same behind a motion position.
    n = 0;
    e[n++] = {f3dFormat_R32G32B32f_In32, "Motion", 0};
    e[n++] = {f3dFormat_R32G32B32f_In32, "Position", 0};
    e[n++] = {f3dFormat_B8G8R8A8un_In32, "Normal", 0};
    n = AppendTangentsAndColour(e, n, tangents, colour);
    // Output skips the leading Motion element, so both formats share every element after it. With
    // one tangent and colour, n is 5: output gets 4 elements and outputMotion all 5.
    output = registry.Create(e + 1, n - 1, 0, outputSize);
    outputMotion = registry.Create(e, n, 0, kSkinLayouts[index].outputMotionStride);
    // Each format is created even when an earlier one failed; whatever was made stays in the
    // record for Destroy to release.
    return source && output && outputMotion;
}

frSkinVertexFormat* frSkinVertexFormat::Create(f3dVertexStreamFormatRegistry& registry,
                                               f3dVertexStreamFormat* base, uint32_t word) {
    // Three tangents fit the word's two bits but would give index 6 or 7, past the six layouts, so
    // they are refused before anything is allocated.
    if (IsSkinned(word) && TangentCount(word) == 3) {
        Report("Skinned vertex format with three tangents has no layout");
        return nullptr;
    }
    frSkinVertexFormat* f = new (std::nothrow) frSkinVertexFormat();
    if (!f) return nullptr;
    f->base = base;
    f->formatWord = word;
    // The reference is taken before any failure path, so Destroy can always release base.
    if (base) base->AddRef();

    f3dVertexElementDesc e[kMaxElements];
    uint32_t n = 0;
    bool ok = true;
    if (IsSkinned(word)) {
        // One tangent with colour gives index 3. The skinned stream itself then holds only the
        // base's elements.
        ok = f->BuildLayout(registry, 2 * TangentCount(word) + (HasColour(word) ? 1 : 0));
    } else {
        e[n++] = {f3dFormat_R16G16B16A16f_In16, "position", 0};
        e[n++] = {f3dFormat_B8G8R8A8un_In32, "normal", 0};
        for (uint32_t t = 0; t < TangentCount(word); ++t) e[n++] = {f3dFormat_B8G8R8A8un_In32, "tangent", (uint8_t)t};
    }
    for (uint32_t i = 0; base && i < base->GetElementCount(); ++i) {
        const f3dVertexElement& be = base->GetElement(i);
        e[n++] = {be.format, be.semantic.Text(), be.semanticIndex};
    }
    // A stream with no elements (a skinned mode without base) has no format.
    if (ok && n > 0) ok = (f->stream = registry.Create(e, n, 0, -1)) != nullptr;
    if (!ok) {
        Report("Vertex format could not be made");
        // Destroy releases the base reference and whatever formats BuildLayout managed to make.
        Destroy(f);
        return nullptr;
    }
    return f;
}

void frSkinVertexFormat::Destroy(frSkinVertexFormat* f) {
    if (!f) return;
    ReleaseFormat(f->base);
    ReleaseFormat(f->stream);
    ReleaseFormat(f->source);
    ReleaseFormat(f->output);
    ReleaseFormat(f->outputMotion);
    delete f;
}
