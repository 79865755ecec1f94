// Debug reporting: every assert, failed verification, error, fatal error,
// trace and plain message of the program goes through ReportMessage. A report
// is formatted by its kind, handed to a named channel, and each listener
// attached to that channel sees it. Reports that cannot go through a channel
// (before start-up, after shutdown, from inside another report) go to the
// debug output instead. ReportMessage never ends the program: it answers
// with a result and the caller decides.
#pragma once
#include <cstddef>
#include <cstdint>

enum ReportKind : int32_t {
    kReportAssert        = 0,
    kReportFatalAssert   = 1,
    kReportVerifyReturn  = 2,
    kReportError         = 3,
    kReportFatalError    = 4,
    kReportError2        = 5,  // behaves as kReportError
    kReportFatalError2   = 6,  // behaves as kReportFatalError; the kind every report of the game uses
    kReportTrace         = 7,
    kReportMessage       = 8,
    kReportDebugMetrics  = 9,
    kReportKindCount     = 10,
};

// Results of ReportMessage.
enum : int32_t {
    kReportResultNone     = 0,  // no listener answered yet
    kReportResultStop     = 1,  // the caller should stop in the debugger
    kReportResultStop2    = 2,  // same meaning to callers
    kReportResultContinue = 3,
    kReportResultIgnored  = 4,  // continue; the report was ignored or could not be shown
};

// Size of every report text buffer (and of TempFormat's per-thread buffer).
constexpr uint32_t kReportTextSize = 16384;

class fReportChannel;
class fReportListener;

// What a listener sees of one report.
struct fReportRecord {
    fReportChannel* channel;
    int32_t         kind;
    const char*     text;     // the formatted text
    const char*     tag;
    const char*     file;
    int32_t         line;
    uint32_t        flags;    // the caller's flags word, passed through
    int32_t         result;   // 0 on entry; a listener sets it to answer
};

// One link between a listener and a channel; it sits in both their lists.
struct fReportConnection {
    fReportListener*   listener;
    fReportChannel*    channel;
    fReportConnection* channelNext;
    fReportConnection* channelPrev;
    bool               inUse;
};

class fReportChannel {
public:
    static constexpr uint32_t kNameSize = 32;

    fReportChannel(const char* name, int32_t defaultResult);
    ~fReportChannel();  // detaches every listener
    fReportChannel(const fReportChannel&) = delete;
    fReportChannel& operator=(const fReportChannel&) = delete;

    void RemoveAllListeners();

    const char* GetName() const { return m_name; }
    int32_t GetDefaultResult() const { return m_defaultResult; }
    uint32_t GetListenerCount() const;

    // Gives the record to every listener in order of attachment; a result
    // still 0 afterwards becomes the channel's default result.
    void Dispatch(fReportRecord& record);

private:
    friend class fReportListener;
    void Link(fReportConnection* c);
    void Unlink(fReportConnection* c);

    char               m_name[kNameSize];
    int32_t            m_defaultResult;
    fReportConnection* m_head = nullptr;
    fReportConnection* m_tail = nullptr;
};

class fReportListener {
public:
    static constexpr uint32_t kMaxConnections = 10;

    fReportListener();
    virtual ~fReportListener();  // detaches from every channel
    fReportListener(const fReportListener&) = delete;
    fReportListener& operator=(const fReportListener&) = delete;

    virtual void OnReport(fReportRecord& record) = 0;

    // 0 when attached; -1 when already attached to that channel or out of
    // connection records; -3 for a null channel.
    int32_t Attach(fReportChannel* channel);
    // 0 when detached; -3 when the channel is null or not attached.
    int32_t Detach(fReportChannel* channel);
    bool IsAttached(const fReportChannel* channel) const;

private:
    friend class fReportChannel;
    fReportConnection m_connections[kMaxConnections];
};

// The kit's listener on the "Default" channel: shows the fatal-error dialog.
class fFatalErrorListener : public fReportListener {
public:
    void OnReport(fReportRecord& record) override;
};

// Ends the program with status 1 after a fatal report (the count of held
// back repeated reports is written first). Other threads (the
// I/O thread, job threads) may still be working in kit memory, so nothing is
// torn down: the C streams are flushed and the process leaves at once,
// without exit handlers or static destructors.
[[noreturn]] void ExitAfterFatalError();

// Reports a message. channel null means the "Default" channel (made on the
// first report). Returns one of the kReportResult values.
int32_t ReportMessage(int32_t kind, fReportChannel* channel, const char* message, const char* tag,
                      uint32_t flags, const char* file, int32_t line, const char* function);

// Formats the text of a report kind (printf rules), cut to bufferSize - 1
// characters and always terminated. Null strings format as empty text.
void FormatReportText(char* buffer, uint32_t bufferSize, int32_t kind, const char* message,
                      const char* tag, const char* file, int32_t line, const char* function);

// printf into the calling thread's 16384-byte scratch buffer; the next call
// on the same thread overwrites it.
const char* TempFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The fatal-error dialog logic for one record (sets record.result when it
// was still 0). Every kind but traces and plain messages writes its line to
// standard error; only a fatal kind may show a dialog (the first one only),
// and the program ends when that dialog is answered or taken down by a quit
// signal.
void ShowFatalErrorDialog(fReportRecord& record);

// Writes the count of reports held back as repeats of the last line, if
// any, and forgets that line: the run of repeats has ended, and the same
// report again gets a line of its own. Run before debug text goes to
// standard error, at exit, before a fatal end, and by a module whose fault
// has cleared (a save that succeeds after failed ones).
void FlushRepeatedReportLines();

// Called by the memory system's start-up and exit: prepare the report lock,
// and tear it down (from then on reporting is suppressed and every report
// takes the direct debug-output path).
void ReportSystemStartup();
void ReportSystemShutdown();

// The channel reports go to when none is given; null before the first report.
fReportChannel* GetDefaultReportChannel();

// ---- Debug output and dialog answers --------------------------------------

// Writes one line of text to the debug output (standard error unless a
// handler is installed).
void WriteDebugOutput(const char* text);
// Writes text to the debug output exactly as it stands (no line end added).
void WriteDebugText(const char* text);
using DebugOutputHandler = void (*)(const char* text);
// Installs a handler that receives every debug-output text (null restores
// standard error). Returns the previous handler.
DebugOutputHandler SetDebugOutputHandler(DebugOutputHandler handler);

// Buttons and answers of the report dialog.
enum ReportDialogButtons : int32_t {
    kReportButtonsOk               = 0,
    kReportButtonsOkCancel         = 1,
    kReportButtonsAbortRetryIgnore = 2,
};
enum ReportDialogIcon : int32_t {
    kReportIconError       = 0,
    kReportIconExclamation = 1,
    kReportIconInformation = 2,
};
enum ReportDialogAnswer : int32_t {
    kReportAnswerNone   = 0,
    kReportAnswerOk     = 1,
    kReportAnswerCancel = 2,
    kReportAnswerAbort  = 3,
    kReportAnswerRetry  = 4,
    kReportAnswerIgnore = 5,
};

struct ReportDialogRequest {
    const char* title;
    const char* text;
    int32_t     buttons;        // ReportDialogButtons
    int32_t     icon;           // ReportDialogIcon
    int32_t     defaultAnswer;  // the answer of the default button
};

// Answers a dialog that nobody can see (tests). When one is installed it is
// always used, for every report that would otherwise take its default
// answer or show a box (no message box is shown and the program does not
// end); the text still goes to standard error.
using ReportDialogProvider = int32_t (*)(const ReportDialogRequest& request);
ReportDialogProvider SetReportDialogProvider(ReportDialogProvider provider);

// The window side of the dialog: whether a full-screen window hides it,
// the cursor while it is up, and the window service's message box. The
// window utilities install it when a program links them; a program without
// them (the script runner, the writers) has no window, answers every dialog
// on standard error and loads no window service.
struct ReportDialogWindow {
    bool (*isFullscreen)();
    bool (*hasFocus)();
    bool (*cursorWish)();
    void (*showCursor)(bool show);
    // The answer, or the window service's negative results: the box could
    // not be shown, was closed without an answer, or was taken down by a
    // quit signal.
    int32_t (*showMessageBox)(const ReportDialogRequest& request);
};
void SetReportDialogWindow(const ReportDialogWindow* window);
