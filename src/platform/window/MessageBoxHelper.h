// The message-box helper: a copy of the program, started for one message box
// with the switch below, that shows the box and ends with the answer as its
// exit status. The program waits for it and can stop waiting (a quit signal)
// by ending it; the helper runs in a process group of its own, which ends
// when the helper ends or the program does (also when the program is killed),
// so no box outlives the program.
#pragma once
#include <cstdint>
#include <string>

#include "platform/window/Window.h"

namespace platform {

// The first argument that makes a program the helper.
constexpr const char* kMessageBoxHelperSwitch = "--message-box-helper";

// Whether the arguments ask for the helper.
bool IsMessageBoxHelperCall(int argc, char** argv);
// In the helper, as early as possible (before the shared libraries' start):
// a termination request, or the program's end, ends the helper's whole
// process group (the box, and any process the window service made for it)
// when the helper leads it, as the program starts it. Started in another's
// group (by a script), the helper ends alone, with the processes it forked.
void PrepareMessageBoxHelper();
// Shows the box the arguments describe and answers the exit status; with
// arguments that describe no box, says why on standard error and fails.
int RunMessageBoxHelper(int argc, char** argv);

constexpr int kMaxMessageBoxHelperButtons = 8;

// The box a helper's arguments describe; the request points into the
// arguments and into buttons, so the record stays where it was filled.
struct MessageBoxHelperCall {
    MessageBoxRequest request;
    MessageBoxButton  buttons[kMaxMessageBoxHelperButtons] = {};

    MessageBoxHelperCall() = default;
    MessageBoxHelperCall(const MessageBoxHelperCall&) = delete;
    MessageBoxHelperCall& operator=(const MessageBoxHelperCall&) = delete;
};
// Reads the helper's arguments: program, switch, icon (0 error, 1 warning,
// 2 information), title, text, button count (1 to 8), then per button its
// answer (0 to 99), whether Return and whether Escape choose it (0 or 1) and
// its label. False, with the reason in *error, when they describe no box
// that a user could answer.
bool ParseMessageBoxHelperCall(int argc, char** argv, MessageBoxHelperCall* out, std::string* error);

// The program's side: starts the helper for a box and waits for it, asking
// the abandon check meanwhile. Answers as WindowSystem::ShowMessageBox.
int32_t ShowMessageBoxInHelper(const MessageBoxRequest& request);

}  // namespace platform
