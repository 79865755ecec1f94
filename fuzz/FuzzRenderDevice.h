// The render device of the harnesses that load into one: a device of the
// recording backend, made once per process (with the settings home in the
// scratch folder) and kept, with its call log off so long runs stay small.
#pragma once

class f3dDevice;

namespace fuzz {

f3dDevice* RenderDevice();

}  // namespace fuzz
