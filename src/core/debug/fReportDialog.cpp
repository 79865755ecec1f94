// The fatal-error dialog of the "Default" channel's listener. Where a desktop
// can answer it is the window service's message box; otherwise (no display,
// CI, tests) the text goes to standard error and the answer comes from the
// installed provider, or is the dialog's default button, so nothing ever
// blocks. Over a full-screen window no dialog shows; a fatal report still
// writes its line to standard error.
#include "core/debug/fReport.h"
#include "platform/sys/Debugger.h"
#include "platform/window/Window.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<ReportDialogProvider> g_provider{nullptr};

std::atomic<const ReportDialogWindow*> g_window{nullptr};


// One line on standard error: the dialog's title and the report's text as
// formatted (the dialog may break it over lines).
void WriteReportLine(const char* title, const fReportRecord& record) {
    std::fprintf(stderr, "%s: %s\n", title, record.text ? record.text : "");
    std::fflush(stderr);
}

int32_t AskNobody(const ReportDialogRequest& request, const fReportRecord& record, ReportDialogProvider provider) {
    WriteReportLine(request.title, record);
    return provider ? provider(request) : request.defaultAnswer;
}

bool IsFatalKind(int32_t kind) {
    return kind == kReportFatalAssert || kind == kReportFatalError || kind == kReportFatalError2;
}

}  // namespace

ReportDialogProvider SetReportDialogProvider(ReportDialogProvider provider) { return g_provider.exchange(provider); }

void SetReportDialogWindow(const ReportDialogWindow* window) { g_window.store(window); }

void ShowFatalErrorDialog(fReportRecord& record) {
    if (record.result != kReportResultNone) return;
    const int32_t kind = record.kind;
    if (kind == kReportTrace || kind == kReportMessage) return;
    const ReportDialogWindow* window = g_window.load();
    if (window && window->isFullscreen()) {
        // No dialog over a full-screen window; a fatal report still leaves
        // its line, so an ending program never ends silently.
        if (IsFatalKind(kind)) WriteReportLine("Fatal Error", record);
        record.result = kReportResultIgnored;
        return;
    }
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

    // Asserts show their expression on a line of its own.
    char text[kReportTextSize];
    std::snprintf(text, sizeof text, "%s", record.text ? record.text : "");
    if (kind == kReportAssert || kind == kReportFatalAssert) {
        if (char* p = std::strstr(text, " Expression: '")) *p = '\n';
    }
    request.text = text;

    // The cursor is visible while the dialog is up.
    const bool focus = window && window->hasFocus();
    const bool wish = window && window->cursorWish();
    if (focus) window->showCursor(true);

    int32_t answer;
    ReportDialogProvider provider = g_provider.load();
    if (!provider && window && platform::HasInteractiveDesktop()) {
        answer = window->showMessageBox(request);
        if (answer < 0) answer = AskNobody(request, record, nullptr);
    } else {
        answer = AskNobody(request, record, provider);
    }

    if (focus) window->showCursor(wish);

    switch (answer) {
    case kReportAnswerOk:
    case kReportAnswerRetry: record.result = kReportResultContinue; break;
    case kReportAnswerCancel:
    case kReportAnswerAbort: record.result = kReportResultStop; break;
    case kReportAnswerIgnore: record.result = kReportResultIgnored; break;
    default: break;
    }
}
