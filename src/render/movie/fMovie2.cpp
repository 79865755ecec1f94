/*
 * Builds the only player type through nothrow new, so a failed allocation returns null rather than
 * throwing.
 */
#include "render/movie/fMovie2.h"

#include <new>

#include "render/movie/fMovie2Player.h"

fMovie2PlayerBase* fMovie2::CreatePlayer(const fString& fileName, f3dDevice* device, fMovie2Auxiliary* auxiliary,
                                         f3dxEffectPool* pool) {
    return new (std::nothrow) fMovie2Player(fileName, device, auxiliary, pool);
}
