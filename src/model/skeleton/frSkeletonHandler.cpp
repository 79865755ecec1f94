/*
 * Forwards model-side calls to a skeleton handler. LinkHandler refuses with false when the model
 * has no skeleton record, and the other two calls pass straight through.
 */
#include "model/skeleton/frSkeletonHandler.h"

#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"

bool frModelData::LinkHandler(frSkeletonHandler& handler) const {
    const frSkeletonData* data = skeleton.Get();
    return data && handler.Link(*data);
}

void frModelData::UnlinkHandlers(frSkeletonHandler& handler) { handler.Unlink(); }

bool frModelData::BuildVertexTable(frSkeletonHandler& handler, const uint8_t* itemBytes, uint32_t itemCount,
                                   void* out) {
    return handler.BuildVertexTable(itemBytes, itemCount, out);
}
