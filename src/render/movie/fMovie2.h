// fMovie2: the movie module's factory.
#pragma once
#include "render/movie/fMovie2PlayerBase.h"

class fMovie2 {
public:
    // A player for the file in state Closed with nothing else made; null
    // when memory runs out. The player owns the auxiliary object (may be null).
    static fMovie2PlayerBase* CreatePlayer(const fString& fileName, f3dDevice* device, fMovie2Auxiliary* auxiliary,
                                           f3dxEffectPool* pool);
};
