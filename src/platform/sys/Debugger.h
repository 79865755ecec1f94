// Whether a debugger is attached to the process.
#pragma once

namespace plat {

// True while a tracer (a debugger) is attached.
bool IsDebuggerAttached();

}  // namespace plat
