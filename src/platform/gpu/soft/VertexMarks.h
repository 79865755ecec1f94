// Marks of the vertices a draw uses, set by several workers at once: each
// worker sets bits of its own, so that no two write the same memory, and
// the marks are their union once every worker is done.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::gpu::soft {

class VertexMarks {
public:
    // count unmarked vertices, for workers workers.
    void Reset(uint32_t workers, size_t count) {
        constexpr size_t kLineWords = 8;  // each worker's bits on cache lines of their own
        m_stride = ((count + 63) / 64 + kLineWords - 1) / kLineWords * kLineWords;
        m_count = count;
        m_workers = workers;
        m_words.assign(size_t{workers} * m_stride, 0);
    }
    void Mark(uint32_t worker, size_t vertex) { m_words[worker * m_stride + (vertex >> 6)] |= uint64_t{1} << (vertex & 63); }
    size_t Count() const { return m_count; }
    bool Marked(size_t vertex) const { return Union(vertex >> 6) >> (vertex & 63) & 1; }
    // Whether every vertex from first to before end is marked.
    bool AllMarked(size_t first, size_t end) const {
        for (size_t v = first; v < end;) {
            const size_t w = v >> 6, from = v & 63, to = end - w * 64 < 64 ? end - w * 64 : 64;
            const uint64_t wanted = (to == 64 ? ~uint64_t{0} : (uint64_t{1} << to) - 1) & ~((uint64_t{1} << from) - 1);
            if ((Union(w) & wanted) != wanted) return false;
            v = (w + 1) * 64;
        }
        return true;
    }
    // Calls f(vertex) for every vertex some worker marked, in order.
    template <typename F>
    void ForEachMarked(F&& f) const {
        for (size_t w = 0; w < m_stride; ++w)
            for (uint64_t bits = Union(w); bits; bits &= bits - 1) f(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
    }

private:
    // Word w of every worker's bits together.
    uint64_t Union(size_t w) const {
        uint64_t bits = 0;
        for (uint32_t worker = 0; worker < m_workers; ++worker) bits |= m_words[worker * m_stride + w];
        return bits;
    }

    std::vector<uint64_t> m_words;  // per worker, m_stride words
    size_t m_stride = 0, m_count = 0;
    uint32_t m_workers = 0;
};

}  // namespace platform::gpu::soft
