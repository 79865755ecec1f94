#include "platform/window/MessageBoxHelper.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

namespace {

// Exit statuses of the helper besides the answers 0..99.
constexpr int kStatusClosed = 100;
constexpr int kStatusNotShown = 101;
constexpr int kMaxAnswer = 99;

// The helper's process id, set at its start.
pid_t g_helper = 0;

// A termination request, or the program's end. When the helper leads its
// group (the program starts it so) the group ends as one: the box may be
// shown by a process that the window service forks for it, which a signal to
// the helper alone would leave behind. Started otherwise (by a script
// without job control) the group is the caller's, which must go on: the
// helper ends alone, and the processes it forked end with it (below).
void EndHelper(int sig) {
    if (getpgrp() == getpid()) kill(0, SIGKILL);
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(sig, &standard, nullptr);
    kill(getpid(), sig);  // delivered once the handler returns
}

// In a process the helper forks (the window service's box): it ends when the
// helper does, whichever group they are in.
void EndWithHelper() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != g_helper) _exit(kStatusNotShown);
}

// A whole decimal number from lo to hi.
bool ParseWhole(const char* text, int lo, int hi, int* out) {
    if (!text || !*text || std::isspace(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != 0 || value < lo || value > hi) return false;
    *out = static_cast<int>(value);
    return true;
}

void SleepMilliseconds(long ms) {
    timespec t{0, ms * 1000000L};
    nanosleep(&t, nullptr);
}

}  // namespace

bool IsMessageBoxHelperCall(int argc, char** argv) {
    return argc >= 2 && argv && argv[1] && std::strcmp(argv[1], kMessageBoxHelperSwitch) == 0;
}

void PrepareMessageBoxHelper() {
    g_helper = getpid();
    pthread_atfork(nullptr, nullptr, &EndWithHelper);
    struct sigaction action = {};
    action.sa_handler = &EndHelper;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    // Set before the exec as well; a program already gone by now gets no
    // signal to us, so the parent is looked at again.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) EndHelper(SIGTERM);
}

bool ParseMessageBoxHelperCall(int argc, char** argv, MessageBoxHelperCall* out, std::string* error) {
    auto fail = [error](std::string reason) {
        *error = std::move(reason);
        return false;
    };
    if (argc < 6) return fail("expected an icon, a title, a text and a button count");
    int icon = 0, count = 0;
    if (!ParseWhole(argv[2], 0, 2, &icon)) return fail("the icon '" + std::string(argv[2]) + "' is not 0, 1 or 2");
    if (!ParseWhole(argv[5], 1, kMaxMessageBoxHelperButtons, &count))
        return fail("the button count '" + std::string(argv[5]) + "' is not a number from 1 to " +
                    std::to_string(kMaxMessageBoxHelperButtons));
    if (argc != 6 + 4 * count)
        return fail(std::to_string(count) + " button(s) need " + std::to_string(4 * count) +
                    " arguments after the count (answer, Return default, Escape default, label each), not " +
                    std::to_string(argc - 6));
    for (int i = 0; i < count; ++i) {
        char** b = argv + 6 + 4 * i;
        const std::string which = "button " + std::to_string(i + 1) + ": ";
        int answer = 0, onReturn = 0, onEscape = 0;
        if (!ParseWhole(b[0], 0, kMaxAnswer, &answer))
            return fail(which + "the answer '" + b[0] + "' is not a number from 0 to " + std::to_string(kMaxAnswer));
        if (!ParseWhole(b[1], 0, 1, &onReturn) || !ParseWhole(b[2], 0, 1, &onEscape))
            return fail(which + "the Return and Escape defaults must be 0 or 1, not '" + b[1] + "' and '" + b[2] + "'");
        out->buttons[i] = MessageBoxButton{answer, b[3], onReturn == 1, onEscape == 1};
    }
    out->request.icon = static_cast<MessageBoxIcon>(icon);
    out->request.title = argv[3];
    out->request.text = argv[4];
    out->request.buttons = out->buttons;
    out->request.buttonCount = static_cast<uint32_t>(count);
    return true;
}

int RunMessageBoxHelper(int argc, char** argv) {
    MessageBoxHelperCall call;
    std::string error;
    if (!ParseMessageBoxHelperCall(argc, argv, &call, &error)) {
        std::fprintf(stderr,
                     "%s %s: %s\nusage: %s %s ICON TITLE TEXT COUNT {ANSWER RETURN-DEFAULT ESCAPE-DEFAULT LABEL}...\n",
                     argv[0], kMessageBoxHelperSwitch, error.c_str(), argv[0], kMessageBoxHelperSwitch);
        return kStatusNotShown;
    }
    const int32_t answer = GetWindowSystem().ShowMessageBox(call.request);
    if (answer >= 0 && answer <= kMaxAnswer) return answer;
    return answer == kMessageBoxClosed ? kStatusClosed : kStatusNotShown;
}

int32_t ShowMessageBoxInHelper(const MessageBoxRequest& request) {
    // A box without a button could be taken down only by a signal.
    if (request.buttonCount == 0 || request.buttonCount > kMaxMessageBoxHelperButtons) return kMessageBoxNotShown;
    for (uint32_t i = 0; i < request.buttonCount; ++i)
        if (request.buttons[i].answer < 0 || request.buttons[i].answer > kMaxAnswer) return kMessageBoxNotShown;
    // Everything the child needs is made before the fork: between fork and
    // exec it calls only what is safe in a copy of a threaded process.
    std::vector<std::string> args = {"/proc/self/exe", kMessageBoxHelperSwitch,
                                     std::to_string(static_cast<int>(request.icon)),
                                     request.title ? request.title : "", request.text ? request.text : "",
                                     std::to_string(request.buttonCount)};
    for (uint32_t i = 0; i < request.buttonCount; ++i) {
        const MessageBoxButton& b = request.buttons[i];
        args.push_back(std::to_string(b.answer));
        args.push_back(b.returnDefault ? "1" : "0");
        args.push_back(b.escapeDefault ? "1" : "0");
        args.push_back(b.label ? b.label : "");
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) return kMessageBoxNotShown;
    if (pid == 0) {
        // A group of its own first: what ends the group must never reach
        // the program's.
        if (setpgid(0, 0) != 0) _exit(kStatusNotShown);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(kStatusNotShown);
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        syscall(SYS_close_range, 3u, ~0u, 0u);
        execv("/proc/self/exe", argv.data());
        _exit(kStatusNotShown);
    }
    setpgid(pid, pid);  // whichever of the two runs first

    const MessageBoxAbandonCheck abandon = GetMessageBoxAbandonCheck();
    bool abandoned = false;
    for (;;) {
        // Seen ended but not reaped yet, so that the group's number stays
        // taken until the rest of the group has been ended below.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            break;
        if (abandon && abandon()) {
            abandoned = true;
            break;
        }
        SleepMilliseconds(20);
    }
    // The box, and whatever the window service left in its group, go.
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (abandoned) return kMessageBoxAbandoned;
    if (!WIFEXITED(status)) return kMessageBoxNotShown;
    const int code = WEXITSTATUS(status);
    if (code <= kMaxAnswer) return code;
    return code == kStatusClosed ? kMessageBoxClosed : kMessageBoxNotShown;
}

}  // namespace platform
