// One block's bytes as the sample writers build them: the data, references
// to places in the block itself (local pointers) and references to other
// symbols (imports), for the overlay writer to fix up.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace smp {

struct BlockBytes {
    std::vector<uint8_t> data;
    std::vector<std::pair<uint32_t, uint32_t>> refs;        // (slot offset, target offset)
    std::vector<std::pair<uint32_t, std::string>> imports;  // (slot offset, "name:ext")

    uint32_t Add(uint32_t size, uint32_t align = 4) {
        while (data.size() % align) data.push_back(0);
        const uint32_t at = (uint32_t)data.size();
        data.resize(data.size() + size, 0);
        return at;
    }
    template <class T>
    void Put(uint32_t at, T value) {
        std::memcpy(&data[at], &value, sizeof value);
    }
    uint32_t AddName(const std::string& name) {
        const uint32_t at = Add((uint32_t)name.size() + 1, 1);
        std::memcpy(&data[at], name.c_str(), name.size() + 1);
        return at;
    }
    void Ref(uint32_t slot, uint32_t target) { refs.push_back({slot, target}); }
    void Import(uint32_t slot, const std::string& key) { imports.push_back({slot, key}); }
};

}  // namespace smp
