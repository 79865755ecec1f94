#include "platform/gpu/soft/DrawRepeat.h"

#include <algorithm>
#include <bitset>
#include <cstring>

namespace platform::gpu::soft {

using record::Image;
using record::RecordSurface;
using record::RecordTexture;
using record::StateSnapshot;

namespace {

// Below this many instructions a pass costs about what comparing and
// copying its memory does.
constexpr size_t kMinInstructions = 16;
// Targets smaller than this are drawn: too little to win.
constexpr uint64_t kMinTargetBytes = 64 * 1024;
// Draws reading more memory than this are drawn.
constexpr uint64_t kMaxInputBytes = uint64_t{96} << 20;
constexpr size_t kMaxEntries = 8;
// After this many changed draws in a row, a target's draws are left alone
// for kRestDraws draws.
constexpr uint32_t kMissesBeforeRest = 3;
constexpr uint32_t kRestDraws = 15;

// The float constants the pixel shader reads: all of them when it
// addresses them relatively.
std::bitset<kMaxFloatConstants> FloatConstantsRead(const ShaderProgram& ps) {
    std::bitset<kMaxFloatConstants> read;
    for (const ShaderInstruction& in : ps.code)
        for (uint32_t s = 0; s < in.srcCount && s < 3; ++s) {
            const SourceOperand& src = in.src[s];
            if (src.file != kFileConst) continue;
            if (src.relative) return read.set();
            if (src.index < kMaxFloatConstants) read.set(src.index);
        }
    return read;
}

}  // namespace

void RepeatKey::Add(const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    values.insert(values.end(), p, p + bytes);
}

bool MakeRepeatKey(const StateSnapshot& st, const ShaderProgram& vs, const ShaderProgram& ps, uint32_t perPrimitive,
                   const DrawLists& lists, RepeatKey* key) {
    key->values.clear();
    key->images.clear();
    key->target = nullptr;
    if (ps.code.size() < kMinInstructions || perPrimitive != 3 || lists.primitives.empty() ||
        lists.primitives.size() > 2)
        return false;
    // One colour target, no depth surface.
    if (st.targets->depth) return false;
    for (uint32_t i = 1; i < kMaxSimultaneousTargets; ++i)
        if (st.targets->colour[i]) return false;
    auto* surface = static_cast<RecordSurface*>(st.targets->colour[0]);
    if (!surface || !surface->GetImage().GetBits() || surface->GetImage().GetSize() < kMinTargetBytes) return false;
    key->target = &surface->GetImage();
    uint64_t inputBytes = key->target->GetSize();

    // The pixel shader's code and how the vertex shader's outputs reach it.
    const auto code = [key](const std::vector<uint32_t>* words) {
        const uint64_t n = words ? words->size() : 0;
        key->AddValue(n);
        if (n) key->Add(words->data(), n * 4);
    };
    code(st.shaders->pixelCode.get());
    code(st.shaders->vertexCode.get());
    (void)vs;

    // The rasterised primitives: each one's vertices' clip positions and
    // attributes (only those the primitives use).
    const size_t stride = lists.vertices.empty() ? 0 : lists.attributes.size() / lists.vertices.size();
    key->AddValue(uint64_t{lists.primitives.size()});
    key->AddValue(uint64_t{stride});
    for (const QueuedPrimitive& p : lists.primitives)
        for (uint32_t k = 0; k < 3; ++k) {
            if (p.v[k] >= lists.vertices.size()) return false;
            key->Add(lists.vertices[p.v[k]].position, sizeof(float) * 4);
            if (stride) key->Add(&lists.attributes[size_t{p.v[k]} * stride], stride * sizeof(float));
            key->AddValue(p.pointSize[k]);
        }

    key->Add(&st.targets->viewport, sizeof(st.targets->viewport));
    key->Add(&st.targets->scissor, sizeof(st.targets->scissor));
    key->Add(st.targets->clipPlanes, sizeof(st.targets->clipPlanes));
    key->Add(st.renderStates->values, sizeof(st.renderStates->values));

    // The constants the pixel shader reads.
    const std::bitset<kMaxFloatConstants> floats = FloatConstantsRead(ps);
    const std::vector<uint32_t>& f = st.constants[record::kConstPixelF]->words;
    for (uint32_t r = 0; r < kMaxFloatConstants; ++r) {
        if (!floats.test(r)) continue;
        uint32_t words[4] = {};
        if (size_t{r} * 4 + 4 <= f.size()) std::memcpy(words, &f[size_t{r} * 4], sizeof(words));
        key->AddValue(r);
        key->Add(words, sizeof(words));
    }
    for (uint32_t file : {uint32_t{record::kConstPixelI}, uint32_t{record::kConstPixelB}}) {
        const std::vector<uint32_t>& w = st.constants[file]->words;
        key->AddValue(uint64_t{w.size()});
        if (!w.empty()) key->Add(w.data(), w.size() * 4);
    }

    // The sampled textures: states, and every level (2D textures only).
    for (uint32_t i = 0; i < kMaxSamplers && i < kPixelSamplers; ++i) {
        if (!(ps.samplerMask >> i & 1)) continue;
        key->AddValue(i);
        key->Add(st.samplers->values[i], sizeof(st.samplers->values[i]));
        BaseTexture* bound = st.samplers->textures[i];
        auto* texture = dynamic_cast<RecordTexture*>(bound);
        if (bound && !texture) return false;
        const uint32_t levels = texture ? texture->GetLevelCount() : 0;
        key->AddValue(levels);
        for (uint32_t l = 0; l < levels; ++l) {
            const Image* image = texture->GetImage(l);
            if (!image) return false;
            if (image == key->target) return false;  // reads its own target
            key->images.push_back(image);
            inputBytes += image->GetSize();
        }
    }
    return inputBytes <= kMaxInputBytes;
}

void DrawRepeats::Copy::Take(const Image& image) {
    format = image.GetFormat(), width = image.GetWidth(), height = image.GetHeight(), pitch = image.GetPitch();
    bits.assign(image.GetBits(), image.GetBits() + image.GetSize());
}

bool DrawRepeats::Copy::Equals(const Image& image) const {
    return format == image.GetFormat() && width == image.GetWidth() && height == image.GetHeight() &&
           pitch == image.GetPitch() && bits.size() == image.GetSize() &&
           (bits.empty() || std::memcmp(bits.data(), image.GetBits(), bits.size()) == 0);
}

DrawRepeats::Entry* DrawRepeats::Find(const Image* target) {
    for (Entry& e : m_entries)
        if (e.target == target) return &e;
    return nullptr;
}

bool DrawRepeats::Wanted(const Image* target) {
    ++m_calls;
    Entry* e = Find(target);
    if (!e || !e->wait) return true;
    --e->wait;
    return false;
}

bool DrawRepeats::Replay(const RepeatKey& key, uint64_t* pixels) {
    Entry* e = Find(key.target);
    if (!e || !e->complete) return false;
    e->used = m_calls;
    bool same = e->values == key.values && e->inputs.size() == key.images.size() && e->before.Equals(*key.target);
    for (size_t i = 0; same && i < key.images.size(); ++i) same = e->inputs[i].Equals(*key.images[i]);
    if (!same) {
        if (++e->misses >= kMissesBeforeRest) e->wait = kRestDraws;
        return false;
    }
    e->misses = 0;
    std::memcpy(key.target->GetBits(), e->after.bits.data(), e->after.bits.size());
    *pixels = e->pixels;
    return true;
}

void DrawRepeats::Begin(const RepeatKey& key) {
    Entry* e = Find(key.target);
    if (!e) {
        if (m_entries.size() < kMaxEntries) {
            e = &m_entries.emplace_back();
        } else {
            e = &*std::min_element(m_entries.begin(), m_entries.end(),
                                   [](const Entry& a, const Entry& b) { return a.used < b.used; });
            e->misses = 0, e->wait = 0;
        }
        e->target = key.target;
    }
    e->used = m_calls;
    e->complete = false;
    e->values = key.values;
    e->inputs.resize(key.images.size());
    for (size_t i = 0; i < key.images.size(); ++i) e->inputs[i].Take(*key.images[i]);
    e->before.Take(*key.target);
}

void DrawRepeats::End(const Image* target, uint64_t pixels) {
    Entry* e = Find(target);
    if (!e) return;
    e->after.Take(*target);
    e->pixels = pixels;
    e->complete = true;
}

}  // namespace platform::gpu::soft
