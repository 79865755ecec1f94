// The fatal-error dialog of the "Default" channel's listener. Every report it
// handles (all kinds but traces and plain messages) writes one line to
// standard error, whatever the window; a run of the same report (one place in
// the code, one text) gives its first line and then one line saying how many
// followed.
// Only a fatal report may show a dialog, and only the first one of the run:
// where a desktop can answer it is the window service's message box, and
// the program ends once it is answered or taken down by a quit signal.
// Without a desktop (no display, CI, tests) or over a full-screen window
// no dialog shows; the answer comes from the installed provider or is the
// dialog's default button, so nothing ever blocks. A report that is not
// fatal never waits for anyone.
#include "core/debug/fReport.h"
#include "platform/sys/Debugger.h"
#include "platform/window/Window.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::atomic<ReportDialogProvider> g_provider{nullptr};

std::atomic<const ReportDialogWindow*> g_window{nullptr};

// A fatal dialog has been shown: no second one.
std::atomic<bool> g_fatalDialogShown{false};

// The last line written and how many of the same report came after it
// without a line of their own. Fixed storage, constant-initialised: a report
// may come while any heap is the current one (a resource heap that must be
// empty after its unload, say), and nothing here may be taken from it.
struct RepeatState {
    std::mutex lock;
    char       site[kReportTextSize + 512];  // kind, tag, file, line and text of the last line
    uint32_t   repeats;
    bool       flushAtExit;
};
RepeatState g_repeats{};
RepeatState& Repeats() { return g_repeats; }

void WriteRepeatCount(RepeatState& r) {
    if (r.repeats == 0) return;
    std::fprintf(stderr, "(the report above came %u more time%s)\n", r.repeats, r.repeats == 1 ? "" : "s");
    std::fflush(stderr);
    r.repeats = 0;
}

void FlushAtExit() { FlushRepeatedReportLines(); }

// One line on standard error: the dialog's title and the report's text as
// formatted (the dialog may break it over lines). A report from the place
// of the one before (a fault met again and again) is counted instead;
// fatal reports are always written.
bool IsFatalKind(int32_t kind) {
    return kind == kReportFatalAssert || kind == kReportFatalError || kind == kReportFatalError2;
}

void WriteReportLine(const char* title, const fReportRecord& record) {
    RepeatState& r = Repeats();
    std::lock_guard<std::mutex> guard(r.lock);
    // The same report again: same kind, tag and place in the code, same text.
    char site[sizeof r.site];
    std::snprintf(site, sizeof site, "%d|%s|%s|%d|%s", record.kind, record.tag ? record.tag : "",
                  record.file ? record.file : "", record.line, record.text ? record.text : "");
    const bool fatal = IsFatalKind(record.kind);
    if (!fatal && r.site[0] && std::strcmp(r.site, site) == 0) {
        ++r.repeats;
        if (!r.flushAtExit) {
            r.flushAtExit = true;
            std::atexit(&FlushAtExit);
        }
        return;
    }
    WriteRepeatCount(r);
    if (fatal) r.site[0] = 0;  // every fatal report is said
    else std::memcpy(r.site, site, sizeof site);
    std::fprintf(stderr, "%s: %s\n", title, record.text ? record.text : "");
    std::fflush(stderr);
}

int32_t ResultOf(int32_t answer) {
    switch (answer) {
    case kReportAnswerOk:
    case kReportAnswerRetry: return kReportResultContinue;
    case kReportAnswerCancel:
    case kReportAnswerAbort: return kReportResultStop;
    case kReportAnswerIgnore: return kReportResultIgnored;
    default: return kReportResultNone;
    }
}

// Shows the fatal dialog on the desktop and ends the program once it has
// been answered, or taken down by a quit signal. Under a debugger a stop
// answer goes back to the caller, which breaks there. Returns the dialog's
// answer only when no box could be shown.
int32_t ShowFatalDialogAndEnd(const ReportDialogWindow* window, const ReportDialogRequest& request) {
    g_fatalDialogShown.store(true);
    // The cursor is visible while the dialog is up.
    const bool focus = window->hasFocus();
    const bool wish = window->cursorWish();
    if (focus) window->showCursor(true);
    const int32_t answer = window->showMessageBox(request);
    if (focus) window->showCursor(wish);
    if (answer == platform::kMessageBoxNotShown) return request.defaultAnswer;
    if (answer != platform::kMessageBoxAbandoned && ResultOf(answer) == kReportResultStop &&
        plat::IsDebuggerAttached())
        return answer;
    ExitAfterFatalError();
}

}  // namespace

ReportDialogProvider SetReportDialogProvider(ReportDialogProvider provider) { return g_provider.exchange(provider); }

void SetReportDialogWindow(const ReportDialogWindow* window) { g_window.store(window); }

void FlushRepeatedReportLines() {
    RepeatState& r = Repeats();
    std::lock_guard<std::mutex> guard(r.lock);
    WriteRepeatCount(r);
    r.site[0] = 0;
}

void ShowFatalErrorDialog(fReportRecord& record) {
    if (record.result != kReportResultNone) return;
    const int32_t kind = record.kind;
    if (kind == kReportTrace || kind == kReportMessage) return;
    if (kind < 0 || kind >= kReportKindCount) return;

    ReportDialogRequest request{};
    switch (kind) {
    case kReportFatalAssert:
    case kReportFatalError:
    case kReportFatalError2:
        request.title = "Fatal Error";
        request.buttons = kReportButtonsOkCancel;
        request.icon = kReportIconError;
        request.defaultAnswer = kReportAnswerOk;
        break;
    case kReportDebugMetrics:
        request.title = "ReportDebugMetrics";
        request.buttons = kReportButtonsOk;
        request.icon = kReportIconInformation;
        request.defaultAnswer = kReportAnswerOk;
        break;
    default:  // 0, 2, 3, 5
        request.title = kind == kReportVerifyReturn ? "**VERIFY RETURN**" : "Runtime Error";
        request.buttons = kReportButtonsAbortRetryIgnore;
        request.icon = kReportIconExclamation;
        request.defaultAnswer = plat::IsDebuggerAttached() ? kReportAnswerAbort : kReportAnswerIgnore;
        break;
    }
    WriteReportLine(request.title, record);

    const ReportDialogWindow* window = g_window.load();
    if (window && window->isFullscreen()) {
        record.result = kReportResultIgnored;  // no dialog over a full-screen window
        return;
    }
    if (!IsFatalKind(kind)) {
        // No dialog: the default button answers, or the provider (a test's
        // stand-in, which never waits).
        const ReportDialogProvider provider = g_provider.load();
        request.text = record.text ? record.text : "";
        record.result = ResultOf(provider ? provider(request) : request.defaultAnswer);
        return;
    }

    // A fatal assert shows its expression on a line of its own.
    char text[kReportTextSize];
    std::snprintf(text, sizeof text, "%s", record.text ? record.text : "");
    if (kind == kReportFatalAssert) {
        if (char* p = std::strstr(text, " Expression: '")) *p = '\n';
    }
    request.text = text;

    int32_t answer = request.defaultAnswer;
    if (ReportDialogProvider provider = g_provider.load()) {
        answer = provider(request);
    } else if (window && platform::HasInteractiveDesktop() && !g_fatalDialogShown.load()) {
        FlushRepeatedReportLines();
        answer = ShowFatalDialogAndEnd(window, request);
    }
    record.result = ResultOf(answer);
}
