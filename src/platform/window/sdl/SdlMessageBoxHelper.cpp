#include "platform/window/MessageBoxHelper.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

// The helper's group ends as one: the box may be shown by a process that
// the window service forks for it, which a signal to the helper alone
// would leave behind.
void EndGroup(int) { kill(0, SIGKILL); }

void SleepMilliseconds(long ms) {
    timespec t{0, ms * 1000000L};
    nanosleep(&t, nullptr);
}

}  // namespace

bool IsMessageBoxHelperCall(int argc, char** argv) {
    return argc >= 2 && argv && argv[1] && std::strcmp(argv[1], kMessageBoxHelperSwitch) == 0;
}

void PrepareMessageBoxHelper() {
    struct sigaction action = {};
    action.sa_handler = &EndGroup;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    // Set before the exec as well; a program already gone by now gets no
    // signal to us, so the parent is looked at again.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) EndGroup(0);
}

int RunMessageBoxHelper(int argc, char** argv) {
    // argv: program, switch, icon, title, text, count, then per button
    // answer, return-default, escape-default, label.
    if (argc < 6) return kStatusNotShown;
    const int count = std::atoi(argv[5]);
    if (count < 0 || count > 8 || argc != 6 + 4 * count) return kStatusNotShown;
    MessageBoxButton buttons[8];
    for (int i = 0; i < count; ++i) {
        char** b = argv + 6 + 4 * i;
        buttons[i] = MessageBoxButton{std::atoi(b[0]), b[3], b[1][0] == '1', b[2][0] == '1'};
    }
    MessageBoxRequest request;
    request.icon = static_cast<MessageBoxIcon>(std::atoi(argv[2]));
    request.title = argv[3];
    request.text = argv[4];
    request.buttons = buttons;
    request.buttonCount = static_cast<uint32_t>(count);
    const int32_t answer = GetWindowSystem().ShowMessageBox(request);
    if (answer >= 0 && answer <= kMaxAnswer) return answer;
    return answer == kMessageBoxClosed ? kStatusClosed : kStatusNotShown;
}

int32_t ShowMessageBoxInHelper(const MessageBoxRequest& request) {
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
