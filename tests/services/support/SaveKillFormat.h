// The snapshots the kill test's child program saves: 8196 bytes holding a
// running number, bytes drawn from it, and a checksum of everything before
// the checksum, so a torn or mixed file is recognised.
#pragma once
#include <cstdint>
#include <cstring>

namespace savekill {

constexpr uint32_t kSnapshotSize = 8196;
constexpr const char* kGameFolder = "g";
constexpr const char* kSlotFolder = "s";
constexpr const char* kDataFile = "data";
constexpr int kReportFd = 3;  // the child writes each saved number here

inline uint32_t Checksum(const uint8_t* bytes, uint32_t size) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
    return h;
}

inline void MakeSnapshot(uint32_t number, uint8_t* out) {
    memcpy(out, &number, 4);
    uint32_t x = number * 2654435761u + 1;
    for (uint32_t i = 4; i < kSnapshotSize - 4; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = (uint8_t)x;
    }
    const uint32_t sum = Checksum(out, kSnapshotSize - 4);
    memcpy(out + kSnapshotSize - 4, &sum, 4);
}

inline uint32_t SnapshotNumber(const uint8_t* bytes) {
    uint32_t n;
    memcpy(&n, bytes, 4);
    return n;
}

inline bool CheckSnapshot(const uint8_t* bytes) {
    uint32_t sum;
    memcpy(&sum, bytes + kSnapshotSize - 4, 4);
    return sum == Checksum(bytes, kSnapshotSize - 4);
}

}  // namespace savekill
