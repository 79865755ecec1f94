// What a file device reports about a path (fFileDevice::GetFileInfo).
#pragma once
#include <cstdint>

// A calendar instant (UTC).
struct fFileDate {
    uint16_t year;
    uint8_t  month;
    uint8_t  day;
    uint8_t  hour;
    uint8_t  minute;
    uint8_t  second;
};

// Types of fFileInfo::type and of directory entries.
enum : uint32_t {
    kFileTypeFile      = 1,
    kFileTypeDirectory = 2,
};

// Attribute bits of fFileInfo::attributes.
enum : uint32_t {
    kFileAttrArchive    = 0x01,
    kFileAttrCompressed = 0x02,
    kFileAttrEncrypted  = 0x04,
    kFileAttrHidden     = 0x08,
    kFileAttrReadOnly   = 0x10,
    kFileAttrSystem     = 0x20,
    kFileAttrTemporary  = 0x40,
    kFileAttrNormal     = 0x80,
};

// Times are file times: 100 ns units since 1601-01-01 UTC. A zeroed record
// is the starting state callers pass in.
struct fFileInfo {
    uint64_t  creationTime;
    fFileDate creationDate;
    uint64_t  lastWriteTime;
    fFileDate lastWriteDate;
    uint64_t  lastAccessTime;
    fFileDate lastAccessDate;
    uint64_t  size;
    uint32_t  type;        // kFileTypeFile or kFileTypeDirectory
    uint32_t  attributes;  // kFileAttr* bits
    uint32_t  valid;       // 1 after a successful GetFileInfo
};
