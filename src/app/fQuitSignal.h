// Termination requests from outside (SIGINT, SIGTERM, and SIGHUP from a
// closed terminal) as quit requests: the program ends its frame loop as if
// its window had been closed, and exits normally. A script running at that
// moment (or later) that does not return within frLua::kInterruptCount
// instructions is stopped with an error.
#pragma once

// Installs the handlers; call before the window service starts, so it does
// not install handlers of its own. A message box that is up when a signal
// comes is taken down (its caller then ends the program).
void InstallQuitSignalHandlers();
bool IsQuitSignalled();
void ClearQuitSignal();
// Once a signal came: sends the window layer a quit message (once), which
// ends the frame loop after the current frame. Called from the frame loop.
void ForwardQuitSignal();
// A script that holds the main thread for more than about a second (no
// frame completes) looks now and then for a signal, a closed window or a
// quit message, and is interrupted when it finds one. Start on the main
// thread; NoteFrameProgress is called once a frame.
void StartScriptStallWatch();
void StopScriptStallWatch();
void NoteFrameProgress();
