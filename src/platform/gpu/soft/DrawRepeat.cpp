#include "platform/gpu/soft/DrawRepeat.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cmath>
#include <cstring>

namespace platform::gpu::soft {

using record::Image;
using record::RecordSurface;
using record::RecordTexture;
using record::StateSnapshot;

namespace {

// Targets smaller than this are drawn: too little to win.
constexpr uint64_t kMinTargetBytes = 64 * 1024;
// Draws reading more memory than this are drawn.
constexpr uint64_t kMaxInputBytes = uint64_t{96} << 20;
constexpr size_t kMaxEntries = 16;
// Memory the kept copies may take before the least recently used go.
constexpr size_t kMaxKeptBytes = size_t{256} << 20;
// After this many changed draws in a row, a target's draws are left alone
// for a while: kFirstRestDraws draws, twice as many after each rest that
// ends on a changed draw, up to kLongestRestDraws. A repeated draw starts
// the count again, so that a scene that settles is remembered within a few
// frames, and one that keeps moving is compared and kept seldom.
constexpr uint32_t kMissesBeforeRest = 3;
constexpr uint32_t kFirstRestDraws = 2;
constexpr uint32_t kLongestRestDraws = 8;
// An entry no draw has used for this many calls is taken for a new draw
// before the cache grows: its memory is already mapped and written, and
// fresh memory costs far more than copying (page faults).
constexpr uint64_t kStaleCalls = 64;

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
    if (perPrimitive != 3 || lists.primitives.empty() || lists.primitives.size() > 2) return false;
    // Only passes over at least half the viewport: smaller draws (a
    // rectangle of the interface, say) cost less than comparing the target.
    double area = 0.0;
    for (const QueuedPrimitive& p : lists.primitives) {
        float x[3], y[3];
        for (uint32_t k = 0; k < 3; ++k) {
            if (p.v[k] >= lists.vertices.size()) return false;
            const float* c = lists.vertices[p.v[k]].position;
            if (!(c[3] > 0.0f)) return false;
            x[k] = c[0] / c[3], y[k] = c[1] / c[3];
        }
        area += std::fabs(double{x[1] - x[0]} * double{y[2] - y[0]} - double{x[2] - x[0]} * double{y[1] - y[0]}) / 2;
    }
    if (!(area >= 2.0)) return false;  // the viewport is 2 x 2 in these units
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

namespace {

// Memory is compared and copied in pieces of this size, spread over the
// workers.
constexpr size_t kPiece = size_t{256} << 10;

}  // namespace

bool DrawRepeats::Copy::SameShape(const Image& image) const {
    return format == image.GetFormat() && width == image.GetWidth() && height == image.GetHeight() &&
           pitch == image.GetPitch() && bits.size() == image.GetSize();
}

void DrawRepeats::Take(Copy& copy, const Image& image) {
    copy.format = image.GetFormat(), copy.width = image.GetWidth(), copy.height = image.GetHeight();
    copy.pitch = image.GetPitch();
    copy.bits.resize(image.GetSize());
    CopyBytes(copy.bits.data(), image.GetBits(), copy.bits.size());
}

void DrawRepeats::CopyBytes(uint8_t* to, const uint8_t* from, size_t bytes) {
    const auto pieces = static_cast<uint32_t>((bytes + kPiece - 1) / kPiece);
    const auto piece = [&](uint32_t, uint32_t i) {
        const size_t at = size_t{i} * kPiece;
        std::memcpy(to + at, from + at, std::min(kPiece, bytes - at));
    };
    if (m_queue && pieces > 1) m_queue->ForEach(pieces, piece);
    else
        for (uint32_t i = 0; i < pieces; ++i) piece(0, i);
}

bool DrawRepeats::Equal(const std::vector<const Copy*>& copies, const std::vector<const Image*>& images) {
    // Every image cut into pieces, numbered in one run.
    std::vector<uint32_t> first(images.size() + 1, 0);
    for (size_t k = 0; k < images.size(); ++k) {
        if (!copies[k]->SameShape(*images[k])) return false;
        first[k + 1] = first[k] + static_cast<uint32_t>((copies[k]->bits.size() + kPiece - 1) / kPiece);
    }
    std::atomic<bool> differ{false};
    const auto piece = [&](uint32_t, uint32_t i) {
        if (differ.load(std::memory_order_relaxed)) return;
        const size_t k = static_cast<size_t>(std::upper_bound(first.begin(), first.end(), i) - first.begin()) - 1;
        const size_t at = size_t{i - first[k]} * kPiece;
        const size_t n = std::min(kPiece, copies[k]->bits.size() - at);
        if (std::memcmp(copies[k]->bits.data() + at, images[k]->GetBits() + at, n) != 0)
            differ.store(true, std::memory_order_relaxed);
    };
    const uint32_t pieces = first.back();
    if (m_queue && pieces > 1) m_queue->ForEach(pieces, piece);
    else
        for (uint32_t i = 0; i < pieces; ++i) piece(0, i);
    return !differ.load();
}

DrawRepeats::Entry* DrawRepeats::Find(const RepeatKey& key) {
    for (Entry& e : m_entries)
        if (e.target == key.target && e.values == key.values) return &e;
    return nullptr;
}

DrawRepeats::Rest& DrawRepeats::RestOf(const Image* target) {
    for (Rest& r : m_rests)
        if (r.target == target) return r;
    if (m_rests.size() >= kMaxEntries) m_rests.erase(m_rests.begin());
    return m_rests.emplace_back(Rest{target, 0, 0, kFirstRestDraws, false});
}

bool DrawRepeats::Wanted(const RepeatKey& key) {
    ++m_calls;
    // An entry counts as used whenever a draw comes with its values, drawn
    // or resting: only entries no draw asks for any more go stale.
    Entry* e = Find(key);
    if (e) e->used = m_calls;
    Rest& r = RestOf(key.target);
    if (!r.wait) return true;
    // A target resting after a changed draw whose values no kept draw had
    // (a camera that moved, say) is looked at again as soon as a draw
    // comes with the values of a kept one: the scene may have settled.
    if (r.valuesMoved && e && e->complete) {
        r.wait = 0;
        return true;
    }
    --r.wait;
    return false;
}

bool DrawRepeats::Replay(const RepeatKey& key, uint64_t* pixels) {
    Entry* e = Find(key);
    bool same = e && e->complete && e->inputs.size() == key.images.size() && e->after.SameShape(*key.target);
    if (same) {
        e->used = m_calls;
        m_copies.assign(1, &e->before);
        m_images.assign(1, key.target);
        for (size_t i = 0; i < key.images.size(); ++i) m_copies.push_back(&e->inputs[i]), m_images.push_back(key.images[i]);
        same = Equal(m_copies, m_images);
    }
    Rest& r = RestOf(key.target);
    if (!same) {
        r.valuesMoved = !e || !e->complete;
        if (++r.misses >= kMissesBeforeRest) {
            r.wait = r.length;
            r.length = std::min(r.length * 2, kLongestRestDraws);
        }
        return false;
    }
    r.misses = 0;
    r.length = kFirstRestDraws;
    CopyBytes(key.target->GetBits(), e->after.bits.data(), e->after.bits.size());
    *pixels = e->pixels;
    return true;
}

void DrawRepeats::Begin(const RepeatKey& key) {
    Entry* e = Find(key);
    if (!e) {
        // A stale entry first, one kept for an image of this target's size
        // by preference (its copies need no new memory); then a new one
        // while there is room; then the least recently used.
        const auto fits = [&key](const Entry& x) { return x.before.bits.size() == key.target->GetSize(); };
        const auto better = [&fits](const Entry& x, const Entry& y) {
            return fits(x) != fits(y) ? fits(x) : x.used < y.used;
        };
        for (Entry& x : m_entries)
            if (m_calls - x.used >= kStaleCalls && (!e || better(x, *e))) e = &x;
        if (e) {
            // taken as it is; its copies are overwritten below
        } else if (m_entries.size() < kMaxEntries) {
            e = &m_entries.emplace_back();
        } else {
            e = &*std::min_element(m_entries.begin(), m_entries.end(),
                                   [](const Entry& a, const Entry& b) { return a.used < b.used; });
        }
        e->target = key.target;
        e->values = key.values;
    }
    e->used = m_calls;
    e->complete = false;
    e->inputs.resize(key.images.size());
    for (size_t i = 0; i < key.images.size(); ++i) Take(e->inputs[i], *key.images[i]);
    Take(e->before, *key.target);
    m_open = e;
}

void DrawRepeats::End(const Image* target, uint64_t pixels) {
    Entry* e = m_open;
    m_open = nullptr;
    if (!e || e->target != target) return;
    Take(e->after, *target);
    e->pixels = pixels;
    e->complete = true;
    // Past the memory bound, the least recently used others go.
    const auto bytes = [](const Entry& x) {
        size_t n = x.before.bits.size() + x.after.bits.size();
        for (const Copy& c : x.inputs) n += c.bits.size();
        return n;
    };
    size_t total = 0;
    for (const Entry& x : m_entries) total += bytes(x);
    while (total > kMaxKeptBytes && m_entries.size() > 1) {
        auto oldest = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (&*it != e && (oldest == m_entries.end() || it->used < oldest->used)) oldest = it;
        total -= bytes(*oldest);
        const bool before = oldest < m_entries.begin() + (e - m_entries.data());
        m_entries.erase(oldest);
        if (before) --e;
    }
}

}  // namespace platform::gpu::soft
