// ReportMessage, report channels and listeners, TempFormat.
#include "core/debug/fReport.h"
#include "core/debug/fReportLock.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The installed output handler; while it is null, debug text goes to standard error.
DebugOutputHandler g_debugOutput = nullptr;

// Busy: a report is being dispatched. Only touched under the report lock.
bool g_busy = false;

// The default channel and its fatal-error listener are built by placement new in static storage,
// so making them needs no allocation; the pointer stays null until the first report.
fReportChannel* g_defaultChannel = nullptr;
alignas(fReportChannel) unsigned char g_defaultChannelStorage[sizeof(fReportChannel)];
alignas(fFatalErrorListener) unsigned char g_fatalListenerStorage[sizeof(fFatalErrorListener)];

// Registered with atexit; the channel's destructor calls Detach on its listeners, so the listener
// must still be alive then and is destroyed only afterwards.
void DestroyDefaultChannel() {
    if (!g_defaultChannel) return;
    auto* listener = reinterpret_cast<fFatalErrorListener*>(g_fatalListenerStorage);
    g_defaultChannel->~fReportChannel();  // detaches the listener
    listener->~fFatalErrorListener();
    g_defaultChannel = nullptr;
}

// Runs inside ReportMessage while the lock is held and g_busy is set. A record that no listener
// answers gets the channel's default result, continue.
void CreateDefaultChannel() {
    g_defaultChannel = new (g_defaultChannelStorage) fReportChannel("Default", kReportResultContinue);
    auto* listener = new (g_fatalListenerStorage) fFatalErrorListener();
    listener->Attach(g_defaultChannel);
    std::atexit(DestroyDefaultChannel);
}

// Formats and writes a report that cannot go through a channel.
void ReportDirect(int32_t kind, const char* message, const char* tag, const char* file, int32_t line,
                  const char* function) {
    char text[kReportTextSize];
    FormatReportText(text, sizeof text, kind, message, tag, file, line, function);
    WriteDebugOutput(text);
}

const char* Str(const char* s) { return s ? s : ""; }

}  // namespace

// ---- Debug output -----------------------------------------------------------

void WriteDebugText(const char* text) {
    // Text of another kind ends a run of repeated reports: their count goes
    // above it, beside the report it counts.
    FlushRepeatedReportLines();
    // The handler is read once into a local, so the null check and the call use the same value.
    DebugOutputHandler h = g_debugOutput;
    if (h) {
        h(Str(text));
        return;
    }
    std::fputs(Str(text), stderr);
    std::fflush(stderr);
}

void WriteDebugOutput(const char* text) {
    WriteDebugText(text);
    WriteDebugText("\n");
}

DebugOutputHandler SetDebugOutputHandler(DebugOutputHandler handler) {
    DebugOutputHandler old = g_debugOutput;
    g_debugOutput = handler;
    return old;
}

// ---- Texts ------------------------------------------------------------------

void FormatReportText(char* buffer, uint32_t bufferSize, int32_t kind, const char* message, const char* tag,
                      const char* file, int32_t line, const char* function) {
    // Nothing is written when there is no room for even the terminator.
    if (!buffer || bufferSize == 0) return;
    const char* m = Str(message);
    const char* t = Str(tag);
    const char* f = Str(file);
    const char* fn = Str(function);
    // The layout depends on the kind; for example, kind 3 with tag "IO", function "Load" and
    // message "bad" gives "[IO] Error: Load : bad".
    switch (kind) {
    case kReportAssert:
        std::snprintf(buffer, bufferSize, "[%s] Assert failure at %s, Line %d.   Expression: '%s'.", t, f, line, m);
        break;
    case kReportFatalAssert:
        std::snprintf(buffer, bufferSize,
                      "[%s] Fatal Assert failure at %s, Line %d.   Expression: '%s'.  The application will now "
                      "terminate.",
                      t, f, line, m);
        break;
    case kReportVerifyReturn:
        std::snprintf(buffer, bufferSize, "[%s] Verify return: %s : %s.  Possible profile only crash introduced?", t,
                      fn, m);
        break;
    case kReportError:
    case kReportError2:
        std::snprintf(buffer, bufferSize, "[%s] Error: %s : %s", t, fn, m);
        break;
    case kReportFatalError:
    case kReportFatalError2:
        std::snprintf(buffer, bufferSize, "[%s] Fatal Error: %s.  The application will now terminate.", t, m);
        break;
    case kReportTrace:
        std::snprintf(buffer, bufferSize, "[%s] Trace: %s, Line %d", t, f, line);
        break;
    case kReportDebugMetrics:
        std::snprintf(buffer, bufferSize, "ReportDebugMetrics: Not Enabled for this build.");
        break;
    case kReportMessage:
    default:  // no other kinds exist; show an unknown one as a plain message
        std::snprintf(buffer, bufferSize, "[%s] %s", t, m);
        break;
    }
    // snprintf already terminates its output; this keeps the last byte zero whatever the branch
    // wrote.
    buffer[bufferSize - 1] = '\0';
}

const char* TempFormat(const char* format, ...) {
    static thread_local char buffer[kReportTextSize];
    va_list args;
    va_start(args, format);
    // A null format, an empty result or a negative vsnprintf result leaves an empty string; a text
    // too long is cut to 16383 characters and still terminated.
    int n = format ? std::vsnprintf(buffer, sizeof buffer, format, args) : 0;
    va_end(args);
    if (n <= 0) buffer[0] = '\0';
    return buffer;
}

// ---- Channels ---------------------------------------------------------------

fReportChannel::fReportChannel(const char* name, int32_t defaultResult) : m_defaultResult(defaultResult) {
    // Zeroing the buffer and copying at most kNameSize - 1 characters keeps the name terminated; a
    // longer name is cut to 31 characters.
    std::memset(m_name, 0, sizeof m_name);
    if (name) std::strncpy(m_name, name, kNameSize - 1);
}

fReportChannel::~fReportChannel() { RemoveAllListeners(); }

void fReportChannel::RemoveAllListeners() {
    while (m_head) m_head->listener->Detach(this);
}

uint32_t fReportChannel::GetListenerCount() const {
    uint32_t n = 0;
    for (const fReportConnection* c = m_head; c; c = c->channelNext) ++n;
    return n;
}

// Appending at the tail makes dispatch order the order of attachment.
void fReportChannel::Link(fReportConnection* c) {
    c->channelNext = nullptr;
    c->channelPrev = m_tail;
    if (m_tail) m_tail->channelNext = c;
    else m_head = c;
    m_tail = c;
}

void fReportChannel::Unlink(fReportConnection* c) {
    if (c->channelPrev) c->channelPrev->channelNext = c->channelNext;
    else m_head = c->channelNext;
    if (c->channelNext) c->channelNext->channelPrev = c->channelPrev;
    else m_tail = c->channelPrev;
    c->channelNext = c->channelPrev = nullptr;
}

void fReportChannel::Dispatch(fReportRecord& record) {
    for (fReportConnection* c = m_head; c;) {
        fReportConnection* next = c->channelNext;  // a listener may detach itself
        c->listener->OnReport(record);
        c = next;
    }
    // The default applies only when every listener left the result at 0.
    if (record.result == kReportResultNone) record.result = m_defaultResult;
}

// ---- Listeners --------------------------------------------------------------

fReportListener::fReportListener() {
    // Every slot points back to this listener and starts unused; Attach claims the first free one.
    for (fReportConnection& c : m_connections) c = fReportConnection{this, nullptr, nullptr, nullptr, false};
}

fReportListener::~fReportListener() {
    for (fReportConnection& c : m_connections)
        if (c.inUse) Detach(c.channel);
}

bool fReportListener::IsAttached(const fReportChannel* channel) const {
    for (const fReportConnection& c : m_connections)
        if (c.inUse && c.channel == channel) return true;
    return false;
}

int32_t fReportListener::Attach(fReportChannel* channel) {
    if (!channel) return -3;
    ReportLockGuard guard;
    if (IsAttached(channel)) return -1;
    for (fReportConnection& c : m_connections) {
        if (c.inUse) continue;
        c.inUse = true;
        c.channel = channel;
        channel->Link(&c);
        return 0;
    }
    return -1;
}

int32_t fReportListener::Detach(fReportChannel* channel) {
    if (!channel) return -3;
    ReportLockGuard guard;
    for (fReportConnection& c : m_connections) {
        if (!c.inUse || c.channel != channel) continue;
        channel->Unlink(&c);
        c.inUse = false;
        c.channel = nullptr;
        return 0;
    }
    return -3;
}

void fFatalErrorListener::OnReport(fReportRecord& record) {
    if (record.result == kReportResultNone) ShowFatalErrorDialog(record);
}

// ---- ReportMessage ----------------------------------------------------------

void ExitAfterFatalError() {
    // fflush(nullptr) flushes every output stream; _Exit then skips atexit handlers, so
    // DestroyDefaultChannel never runs on this path.
    FlushRepeatedReportLines();
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

fReportChannel* GetDefaultReportChannel() { return g_defaultChannel; }

int32_t ReportMessage(int32_t kind, fReportChannel* channel, const char* message, const char* tag, uint32_t flags,
                      const char* file, int32_t line, const char* function) {
    if (!ReportLockEnter()) {  // before start-up or after exit
        ReportDirect(kind, message, tag, file, line, function);
        return kReportResultContinue;
    }
    // The report is written directly instead of being dispatched again, so a listener's own report
    // cannot recurse into a channel; the lock is released first because no dispatch follows.
    if (g_busy) {  // reported again from inside a listener
        ReportLockLeave();
        ReportDirect(kind, message, tag, file, line, function);
        return kReportResultContinue;
    }
    g_busy = true;
    if (!g_defaultChannel) CreateDefaultChannel();
    if (!channel) channel = g_defaultChannel;

    // The record points at this stack text, which is valid only until ReportMessage returns, so a
    // listener must copy it to keep it.
    char text[kReportTextSize];
    FormatReportText(text, sizeof text, kind, message, tag, file, line, function);
    fReportRecord record{channel, kind, text, tag, file, line, flags, kReportResultNone};
    channel->Dispatch(record);

    g_busy = false;
    ReportLockLeave();
    // This is the value a listener set, or else the channel's default result.
    return record.result;
}
