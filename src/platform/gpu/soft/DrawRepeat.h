// Draws that give the same pixels as last time. A full-target pass (one or
// two triangles over at least half the viewport, into one colour target of
// some size, no depth surface) is remembered per target: everything its pixels
// depend on (the transformed vertices and attributes it rasterises, the
// viewport, scissor and clip planes, every render state, the pixel shader's
// code, the constants it reads, the states and every level's memory of the
// textures it samples, and the target's memory it starts from), and the
// target's memory it left. When the same draw comes again with all of these
// equal byte for byte, the remembered result is copied into the target
// instead of drawing. Nothing is guessed from a digest: every input is
// compared in full against a kept copy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/gpu/record/RecordResources.h"
#include "platform/gpu/record/RecordState.h"
#include "platform/gpu/soft/PixelDraw.h"
#include "platform/gpu/soft/ShaderProgram.h"
#include "platform/gpu/soft/TileQueue.h"

namespace platform::gpu::soft {

// What one draw reads: small values by value, images by reference (copied
// only when the draw is remembered).
struct RepeatKey {
    std::vector<uint8_t> values;
    std::vector<const record::Image*> images;
    record::Image* target = nullptr;

    void Add(const void* data, size_t bytes);
    template <class T>
    void AddValue(const T& v) {
        Add(&v, sizeof(v));
    }
};

// Fills key for a draw the cache takes (see above); false for any other.
// lists are the draw's vertex stage results, perPrimitive its vertices per
// primitive.
bool MakeRepeatKey(const record::StateSnapshot& st, const ShaderProgram& vs, const ShaderProgram& ps,
                   uint32_t perPrimitive, const DrawLists& lists, RepeatKey* key);

// Several draws may be remembered per target (one per set of small
// values), up to a bound on entries and on kept memory.
class DrawRepeats {
public:
    // Memory is compared and copied over queue's workers (none: on the
    // calling thread).
    void SetQueue(TileQueue* queue) { m_queue = queue; }
    // False while a target whose draws keep changing is left alone for a
    // while (its draws run without being compared or kept).
    bool Wanted(const RepeatKey& key);
    // With the queued draws finished: true when the target's remembered draw
    // had key's inputs and the target holds what that draw started from; the
    // target then holds what the draw left, and *pixels is the count of
    // pixels it wrote.
    bool Replay(const RepeatKey& key, uint64_t* pixels);
    // With the queued draws finished, before the draw: keeps key's inputs
    // and the target's memory.
    void Begin(const RepeatKey& key);
    // After the draw begun for key.target has run: keeps what it left.
    void End(const record::Image* target, uint64_t pixels);

private:
    // A kept copy's memory, from the images' allocator (whole huge pages
    // for large ones): a new copy's pages are first written by the copy
    // itself, spread over the workers, and are not filled with zeros first
    // on the calling thread (hundreds of MB in the first frames, when every
    // pass is kept for the first time).
    // A copy's block is kept when the copy shrinks, and is made anew only
    // to grow: mapping and unmapping large blocks costs (page faults, and
    // every processor's address cache flushed on unmapping).
    class Bytes {
    public:
        Bytes() = default;
        Bytes(Bytes&& other) noexcept
            : m_bytes(other.m_bytes), m_size(other.m_size), m_capacity(other.m_capacity) {
            other.m_bytes = nullptr, other.m_size = other.m_capacity = 0;
        }
        Bytes& operator=(Bytes&& other) noexcept {
            std::swap(m_bytes, other.m_bytes), std::swap(m_size, other.m_size);
            std::swap(m_capacity, other.m_capacity);
            return *this;
        }
        ~Bytes() { record::FreeImageMemory(m_bytes, m_capacity); }
        uint8_t* data() { return m_bytes; }
        const uint8_t* data() const { return m_bytes; }
        size_t size() const { return m_size; }
        // False when out of memory (the copy is then empty).
        bool resize(size_t bytes) {
            if (bytes > m_capacity) {
                record::FreeImageMemory(m_bytes, m_capacity);
                m_bytes = record::AllocateImageMemory(bytes);
                m_capacity = m_bytes ? bytes : 0;
            }
            m_size = bytes <= m_capacity ? bytes : 0;
            return m_size == bytes;
        }

    private:
        uint8_t* m_bytes = nullptr;
        size_t m_size = 0, m_capacity = 0;
    };
    struct Copy {
        uint32_t format = 0, width = 0, height = 0, pitch = 0;
        Bytes bits;
        bool SameShape(const record::Image& image) const;
    };
    // Copies image into copy; true when the bytes are equal.
    void Take(Copy& copy, const record::Image& image);
    // Copies bytes from one buffer to another, in pieces over the workers.
    void CopyBytes(uint8_t* to, const uint8_t* from, size_t bytes);
    // Whether each image holds its copy's bytes.
    bool Equal(const std::vector<const Copy*>& copies, const std::vector<const record::Image*>& images);
    struct Entry {
        const record::Image* target = nullptr;
        std::vector<uint8_t> values;
        std::vector<Copy> inputs;
        Copy before, after;
        uint64_t pixels = 0;
        uint64_t used = 0;  // the call count when last used
        bool complete = false;
    };
    // A target's changed draws in a row, its draws left alone from now on,
    // how long its next rest is, and whether its last changed draw had
    // values no kept draw had (rather than the same values over changed
    // memory).
    struct Rest {
        const record::Image* target;
        uint32_t misses, wait, length;
        bool valuesMoved;
    };
    // The entry of key's target and values.
    Entry* Find(const RepeatKey& key);
    Rest& RestOf(const record::Image* target);

    std::vector<Entry> m_entries;
    std::vector<Rest> m_rests;
    Entry* m_open = nullptr;  // begun, not yet ended
    TileQueue* m_queue = nullptr;
    std::vector<const Copy*> m_copies;
    std::vector<const record::Image*> m_images;
    uint64_t m_calls = 0;
};

}  // namespace platform::gpu::soft
