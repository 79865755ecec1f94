// Loaded into the engine with LD_PRELOAD by early_signal_check.sh: its
// initialiser runs with those of the other shared libraries, before the
// program's own static constructors and main, and says on standard error
// whether SIGINT, SIGTERM and SIGHUP already have handlers then.
#include <signal.h>
#include <stdio.h>

namespace {

bool Handled(int sig) {
    struct sigaction old = {};
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN;
}

__attribute__((constructor)) void Probe() {
    fprintf(stderr, "early signal probe: SIGINT %s, SIGTERM %s, SIGHUP %s\n",
            Handled(SIGINT) ? "handled" : "not handled", Handled(SIGTERM) ? "handled" : "not handled",
            Handled(SIGHUP) ? "handled" : "not handled");
}

}  // namespace
