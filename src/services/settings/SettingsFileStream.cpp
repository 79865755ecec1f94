// Settings file streams over fFile.
#include "services/settings/SettingsFileStream.h"

#include <errno.h>
#include <string.h>

#include <new>
#include <string>

#include "core/debug/fReport.h"
#include "core/file/fFileInfo.h"
#include "core/file/fFileSystem.h"
#include "platform/fs/PosixFs.h"
#include "platform/fs/ReplaceFile.h"
#include "services/settings/WorkingFolder.h"

namespace {
constexpr uint64_t kBufferSize = 65536;
}

SettingsFileStream::SettingsFileStream(const fString& target, const fString& openPath, uint32_t flags, bool writing)
    : m_file(openPath, flags, nullptr, kBufferSize), m_target(target), m_temp(writing ? openPath : fString()) {
    if (writing && !m_file.IsOpen()) m_openError = errno;
}

SettingsFileStream* SettingsFileStream::OpenRead(const char* name) {
    fString path(WorkingFolder::MakePath(name));
    SettingsFileStream* stream = new (std::nothrow) SettingsFileStream(path, path, kFileFlagRead, false);
    fFileSystem* fs = fFileSystem::Get();
    fFileInfo info = {};
    if (stream && fs && fs->GetFileInfo(path, &info) && info.type == kFileTypeFile && info.size > kMaxReadBytes)
        stream->m_tooLarge = true;
    return stream;
}

namespace {

// The file a write of path replaces: the file itself, or the one its
// symbolic link ends at (the link stays a link). path when it cannot be
// told.
fString ReplacedFile(const fString& path) {
    fFileSystem* fs = fFileSystem::Get();
    const fString resolved = fs ? fs->GetResolvedPath(path) : fString();
    const std::string target = resolved.IsEmpty() ? std::string() : plat::ReplacementTarget(resolved.CStr());
    return target.empty() ? path : fString(target.c_str());
}

// A path as reports show it: one separator between names, always '/'.
fString ShownPath(const fString& path) {
    std::string shown;
    for (const char* p = path.CStr(); *p; ++p) {
        const char c = *p == '\\' ? '/' : *p;
        if (c != '/' || shown.empty() || shown.back() != '/') shown += c;
    }
    return fString(shown.c_str());
}

}  // namespace

SettingsFileStream* SettingsFileStream::OpenWrite(const char* name) {
    fString path(WorkingFolder::MakePath(name));
    const fString replaced = ReplacedFile(path);
    // The temporary is made and held here; where it cannot be made the
    // stream's own open of it fails and names the cause.
    std::string made;
    const int lock = plat::CreateTempFile(replaced.CStr(), ".tmp", &made);
    fString temp;
    if (lock >= 0) {
        temp = fString(made.c_str());
    } else {
        char suffix[48];
        plat::UniqueTempSuffix(suffix, sizeof suffix);
        temp = fString::ConcatCString(replaced, suffix);
    }
    SettingsFileStream* stream =
        new (std::nothrow) SettingsFileStream(path, temp, kFileFlagWrite | kFileFlagCreate, true);
    if (!stream) {
        if (lock >= 0) plat::RemoveFile(made.c_str());
        plat::ReleaseTempFile(lock);
        return nullptr;
    }
    stream->m_replaced = replaced;
    stream->m_tempLock = lock;
    return stream;
}

SettingsFileStream::~SettingsFileStream() { Close(); }

bool SettingsFileStream::FileExists() const {
    fFileSystem* fs = fFileSystem::Get();
    if (!fs || !fs->FileExists(m_target)) return false;
    // A link to a file not yet made is no file: a save makes it.
    const fString resolved = fs->GetResolvedPath(m_target);
    return resolved.IsEmpty() || !plat::IsDanglingLink(resolved.CStr());
}

bool SettingsFileStream::Read(void* buffer, uint64_t size) {
    // A file longer than any settings file is not read on: it was not
    // written by the game, and reading it whole could take minutes.
    // One byte past the bound is read to tell a file of exactly that
    // length from a longer one.
    if (m_tooLarge || size > kMaxReadBytes + 1 - m_readBytes) {
        m_tooLarge = true;
        return false;
    }
    const int64_t got = m_file.Read(buffer, size);
    if (got > 0) m_readBytes += (uint64_t)got;
    if (m_readBytes > kMaxReadBytes) {
        m_tooLarge = true;
        return false;
    }
    return got == (int64_t)size;
}

bool SettingsFileStream::Write(const void* buffer, uint64_t size) {
    // A file longer than a reading stream reads would be refused by every
    // later start: it is not written.
    if (m_writeTooLarge || size > kMaxReadBytes - m_writtenBytes) {
        m_writeTooLarge = true;
        m_writeFailed = true;
        return false;
    }
    m_writtenBytes += size;
    errno = 0;
    if (m_file.Write(buffer, size) == (int64_t)size) return true;
    if (m_writeError == 0) m_writeError = errno;
    m_writeFailed = true;
    return false;
}

bool SettingsFileStream::Close() {
    if (m_closed) return m_result;
    m_closed = true;
    const bool opened = m_file.IsOpen();
    errno = 0;
    const bool closed = m_file.Close();
    if (!closed && m_writeError == 0) m_writeError = errno;
    m_result = closed && !m_writeFailed;
    if (m_temp.IsEmpty()) return m_result;
    fFileSystem* fs = fFileSystem::Get();
    // The first failure's cause: a write that did not fit (a full disk)
    // says so rather than the close after it.
    int cause = opened ? m_writeError : m_openError;
    if (m_result && opened && fs) {
        fString from = fs->GetResolvedPath(m_temp);
        fString to = fs->GetResolvedPath(m_replaced.IsEmpty() ? m_target : m_replaced);
        errno = 0;
        m_result = !from.IsEmpty() && !to.IsEmpty() && plat::ReplaceFile(from.CStr(), to.CStr());
        if (!m_result) cause = errno;
    } else {
        m_result = false;
    }
    if (!m_result && (opened || m_tempLock >= 0)) plat::RemoveFile(m_temp.CStr());
    plat::ReleaseTempFile(m_tempLock);
    m_tempLock = -1;
    // A write that did not reach the disk (a full disk, a read-only file or
    // folder, a folder that went away) keeps the previous file, or makes
    // none; the user is told the change is lost.
    if (!m_result) {
        const fString resolved = fs ? fs->GetResolvedPath(m_target) : fString();
        const char* reason = m_writeTooLarge ? "it would be larger than 4 MiB, more than the game reads back"
                             : !resolved.IsEmpty() && plat::IsReadOnlyFile(resolved.CStr()) ? "the file is read-only"
                             : cause != 0                                                 ? strerror(cause)
                                                                                          : nullptr;
        ReportMessage(kReportError, nullptr,
                      TempFormat(reason ? "%s could not be written; the file is left as it was (%s)"
                                        : "%s could not be written; the file is left as it was",
                                 ShownPath(m_target).CStr(), reason),
                      "Settings", 0, __FILE__, __LINE__, "SettingsFileStream::Close");
    }
    return m_result;
}

uint32_t SettingsFileStream::RemoveStrayTemps(const char* name) {
    fFileSystem* fs = fFileSystem::Get();
    if (!fs || !name) return 0;
    // Beside the file writes replace (a link's target).
    const fString path = ReplacedFile(fString(WorkingFolder::MakePath(name)));
    return path.IsEmpty() ? 0 : plat::RemoveStrayTempFiles(path.CStr());
}
