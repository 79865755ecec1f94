/*
 * Reports the module's errors under its tag. It also turns runtime allocations that fail into a
 * fatal report, after which ExitAfterFatalError ends the program.
 */
#include "anim/module/frAnimReport.h"

#include <csignal>

#include "core/debug/fReport.h"
#include "core/mem/fMemory.h"
#include "platform/sys/Debugger.h"

void frAnimFatal(const char* message, const char* file, int32_t line, const char* function) {
    const int32_t answer = ReportMessage(kReportFatalError, nullptr, message, kAnimReportTag, 0, file, line, function);
    // Either stop answer breaks into an attached debugger with SIGTRAP before the exit. Without a
    // debugger, or on any other answer, the program exits straight away.
    if ((answer == kReportResultStop || answer == kReportResultStop2) && plat::IsDebuggerAttached()) std::raise(SIGTRAP);
    ExitAfterFatalError();
}

void frAnimError(const char* message, const char* file, int32_t line, const char* function) {
    ReportMessage(kReportError, nullptr, message, kAnimReportTag, 0, file, line, function);
}

void* frAnimAllocOrDie(uint32_t size, const char* function) {
    void* p = MemAlloc(size);
    if (!p) frAnimFatal(TempFormat("Out of memory (%u bytes)", size), "frAnim", 0, function);
    return p;
}
