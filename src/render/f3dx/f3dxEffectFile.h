// f3dxEffectFile: loads an f3dx effect file held in memory into a pool: its
// names, its global parameters (placed in the pool's global block or
// shared with an earlier file), its definition and the first effect. All
// values are little-endian; offsets marked self-relative count from the
// offset field itself. Header (112 bytes):
//   0 magic 0x6678010A   4 magic 0x66336478   8 total size (not read)
//   12 version (1)  14 strings  16 records  18 local records
//   20 listed parameters with globals  22 without  24 techniques
//   26 key values  28 program words  30 global relocations
//   32 shaders (0xFFFF: the archive's shared list)  34 (not read)
//   36-42 entry counts of the four object lists  44 technique table position
//   46-52 positions of the four object lists
//   54/56 effect data initial/total bytes  58/60 definition data initial/total
//   62 1 = list globals
//   64 strings  68 records  72 effect data  76 definition data  80 global data
//   84 key values  88 program  92 relocations  96 source name (not read)
//   100 (not read)  104 shader chunks: self-relative offsets   108 (not read)
#pragma once
#include <cstdint>

class f3dShaderList;
class f3dxEffect;
class f3dxEffectPool;

constexpr uint32_t kf3dxFileMagic0 = 0x6678010Au;
constexpr uint32_t kf3dxFileMagic1 = 0x66336478u;
constexpr uint32_t kf3dxFileHeaderSize = 112;
constexpr uint16_t kf3dxSharedShaders = 0xFFFF;

class f3dxEffectFile {
public:
    // The first effect of the file (reference count 1), or null with a
    // report when the file is damaged or memory runs out. Every offset,
    // count and descriptor is checked against the size; the file is not
    // kept. Global parameters placed before a failure stay in the pool.
    // listGlobals (or header field 62 = 1) lists the global parameters
    // among the effect's parameters; shared is the archive's shader list,
    // used by a file whose shader count is 0xFFFF.
    static f3dxEffect* Load(f3dxEffectPool* pool, const void* file, uint32_t size, bool listGlobals,
                            f3dShaderList* shared);
};

// The shader chunks of effect files (the device layer reads their header).
class f3dxShaderChunk {
public:
    // The chunk's size (byte-swapped for a chunk of the other byte order);
    // 0 for a null pointer or a foreign tag.
    static uint32_t Size(const void* chunk);
};
