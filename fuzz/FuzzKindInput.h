// The input of the harnesses that load one resource of a kind through an
// overlay: a list of records, each
//   u8 tag, u32 size (little-endian), [u32 chunk word when the tag is 2],
//   size bytes
// tag 0: the resource's block (a later one replaces it); tag 1: pointer
// fixups inside the block, pairs of u32 (slot offset, target offset); tag 2:
// one chunk of the resource's stream. A size past the input's end takes
// what is left; other tags are skipped. The seed writer and the harnesses
// share the encoding.
#pragma once
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace fuzz {

struct KindInput {
    std::vector<uint8_t> block;
    std::vector<std::pair<uint32_t, uint32_t>> pointers;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> chunks;  // (word, bytes)
};

enum : uint8_t { kKindBlock = 0, kKindPointers = 1, kKindChunk = 2 };

inline KindInput ParseKindInput(const uint8_t* data, size_t size) {
    KindInput in;
    size_t at = 0;
    auto u32 = [&](uint32_t* v) {
        if (size - at < 4) return false;
        std::memcpy(v, data + at, 4);
        at += 4;
        return true;
    };
    while (at < size) {
        const uint8_t tag = data[at++];
        uint32_t n = 0, word = 0;
        if (!u32(&n) || (tag == kKindChunk && !u32(&word))) break;
        const size_t take = n < size - at ? n : size - at;
        const uint8_t* p = data + at;
        at += take;
        if (tag == kKindBlock) {
            in.block.assign(p, p + take);
        } else if (tag == kKindPointers) {
            for (size_t i = 0; i + 8 <= take; i += 8) {
                uint32_t pair[2];
                std::memcpy(pair, p + i, 8);
                in.pointers.emplace_back(pair[0], pair[1]);
            }
        } else if (tag == kKindChunk) {
            in.chunks.emplace_back(word, std::vector<uint8_t>(p, p + take));
        }
    }
    return in;
}

inline void AppendKindRecord(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& bytes,
                             uint32_t word = 0) {
    out.push_back(tag);
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    const uint8_t* s = reinterpret_cast<const uint8_t*>(&n);
    out.insert(out.end(), s, s + 4);
    if (tag == kKindChunk) {
        const uint8_t* w = reinterpret_cast<const uint8_t*>(&word);
        out.insert(out.end(), w, w + 4);
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
}

inline std::vector<uint8_t> EncodeKindInput(const KindInput& in) {
    std::vector<uint8_t> out;
    AppendKindRecord(out, kKindBlock, in.block);
    if (!in.pointers.empty()) {
        std::vector<uint8_t> pairs(in.pointers.size() * 8);
        for (size_t i = 0; i < in.pointers.size(); ++i) {
            std::memcpy(&pairs[i * 8], &in.pointers[i].first, 4);
            std::memcpy(&pairs[i * 8 + 4], &in.pointers[i].second, 4);
        }
        AppendKindRecord(out, kKindPointers, pairs);
    }
    for (const auto& [word, bytes] : in.chunks) AppendKindRecord(out, kKindChunk, bytes, word);
    return out;
}

}  // namespace fuzz
