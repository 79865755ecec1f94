// Settings file streams over fFile.
#include "services/settings/SettingsFileStream.h"

#include <new>

#include "core/debug/fReport.h"
#include "core/file/fFileSystem.h"
#include "platform/fs/ReplaceFile.h"
#include "services/settings/WorkingFolder.h"

namespace {
constexpr uint64_t kBufferSize = 65536;
}

SettingsFileStream::SettingsFileStream(const fString& target, const fString& openPath, uint32_t flags, bool writing)
    : m_file(openPath, flags, nullptr, kBufferSize), m_target(target), m_temp(writing ? openPath : fString()) {}

SettingsFileStream* SettingsFileStream::OpenRead(const char* name) {
    fString path(WorkingFolder::MakePath(name));
    return new (std::nothrow) SettingsFileStream(path, path, kFileFlagRead, false);
}

SettingsFileStream* SettingsFileStream::OpenWrite(const char* name) {
    fString path(WorkingFolder::MakePath(name));
    char suffix[48];
    plat::UniqueTempSuffix(suffix, sizeof suffix);
    fString temp = fString::ConcatCString(path, suffix);
    return new (std::nothrow) SettingsFileStream(path, temp, kFileFlagWrite | kFileFlagCreate, true);
}

SettingsFileStream::~SettingsFileStream() { Close(); }

bool SettingsFileStream::FileExists() const {
    fFileSystem* fs = fFileSystem::Get();
    return fs && fs->FileExists(m_target);
}

bool SettingsFileStream::Read(void* buffer, uint64_t size) { return m_file.Read(buffer, size) == (int64_t)size; }

bool SettingsFileStream::Write(const void* buffer, uint64_t size) {
    if (m_file.Write(buffer, size) == (int64_t)size) return true;
    m_writeFailed = true;
    return false;
}

bool SettingsFileStream::Close() {
    if (m_closed) return m_result;
    m_closed = true;
    const bool opened = m_file.IsOpen();
    m_result = m_file.Close() && !m_writeFailed;
    if (m_temp.IsEmpty() || !opened) return m_result;
    fFileSystem* fs = fFileSystem::Get();
    if (m_result && fs) {
        fString from = fs->GetResolvedPath(m_temp);
        fString to = fs->GetResolvedPath(m_target);
        m_result = !from.IsEmpty() && !to.IsEmpty() && plat::ReplaceFile(from.CStr(), to.CStr());
    } else {
        m_result = false;
    }
    if (!m_result && fs) fs->Delete(m_temp);
    // A write that did not reach the disk (a full disk, a folder that went
    // away) keeps the previous file; the user is told the change is lost.
    if (!m_result)
        ReportMessage(kReportError, nullptr,
                      TempFormat("%s could not be written; the file is left as it was", m_target.CStr()),
                      "Settings", 0, __FILE__, __LINE__, "SettingsFileStream::Close");
    return m_result;
}

uint32_t SettingsFileStream::RemoveStrayTemps(const char* name) {
    fFileSystem* fs = fFileSystem::Get();
    if (!fs || !name) return 0;
    fString path = fs->GetResolvedPath(fString(WorkingFolder::MakePath(name)));
    return path.IsEmpty() ? 0 : plat::RemoveStrayTempFiles(path.CStr());
}
