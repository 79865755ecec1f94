// The cloth of one model instance: made when the instance's part has cloth
// meshes and it joins a pose source (or none), with its per-record states.
#pragma once
#include <cstdint>

struct frModelData;
class frAnimPoseSource;
class frModelRenderNode;
class frModelInstance;
struct frClothVertex;

// One cloth record's state: two simulation blocks, then its frame stamp and
// its first vertex in the node's cloth buffer.
struct frClothRecordState {
    void* blockA;
    void* blockB;
    uint32_t frameStamp;
    uint32_t firstVertex;
};

struct frClothInstance {
    const frModelData* part;
    frAnimPoseSource* manager;
    frModelRenderNode* node;
    frModelInstance* instance;
    uint32_t refCount;
    uint32_t flags;
    float restLengthScale;
    float tensionGain;
    uint32_t frameStamp;  // of the frame it was last submitted in
    uint16_t itemMask;    // render items submitted in that frame
    uint16_t stateCount;
    frClothRecordState* states;

    frClothInstance(const frModelData* part, frAnimPoseSource* manager, frModelRenderNode* node,
                    frModelInstance* instance)
        : part(part), manager(manager), node(node), instance(instance), refCount(1), flags(5),
          restLengthScale(1.0f), tensionGain(1.0f), frameStamp(0), itemMask(0), stateCount(0), states(nullptr) {}
    // Steps and writes every cloth record the item mask selects, into the
    // frame's range of the node's cloth buffer (output: its first vertex).
    void Update(frClothVertex* output, uint32_t stepCount);
    // Frees each state's two blocks, then the state array.
    ~frClothInstance();
    frClothInstance(const frClothInstance&) = delete;
    frClothInstance& operator=(const frClothInstance&) = delete;
};
