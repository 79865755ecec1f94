// The message-box helper: a copy of the program, started for one message box
// with the switch below, that shows the box and ends with the answer as its
// exit status. The program waits for it and can stop waiting (a quit signal)
// by ending it; the helper runs in a process group of its own, which ends
// when the helper ends or the program does (also when the program is killed),
// so no box outlives the program.
#pragma once
#include <cstdint>

#include "platform/window/Window.h"

namespace platform {

// The first argument that makes a program the helper.
constexpr const char* kMessageBoxHelperSwitch = "--message-box-helper";

// Whether the arguments ask for the helper.
bool IsMessageBoxHelperCall(int argc, char** argv);
// In the helper, as early as possible (before the shared libraries' start):
// a termination request, or the program's end, ends the helper's whole
// process group (the box, and any process the window service made for it).
void PrepareMessageBoxHelper();
// Shows the box the arguments describe and answers the exit status.
int RunMessageBoxHelper(int argc, char** argv);

// The program's side: starts the helper for a box and waits for it, asking
// the abandon check meanwhile. Answers as WindowSystem::ShowMessageBox.
int32_t ShowMessageBoxInHelper(const MessageBoxRequest& request);

}  // namespace platform
