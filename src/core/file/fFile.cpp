// fFile: the buffered synchronous file.
#include "core/file/fFile.h"

#include <cstring>
#include "core/file/fFileSystem.h"
#include "core/mem/fMemory.h"

namespace {
constexpr uint32_t kWindowAlignment = 65536;
}

fFile::fFile(const char* path, uint32_t flags, fStreamDecoder*, uint64_t bufferSize)
    : m_path(path), m_givenPath(m_path), m_bufferSize(bufferSize), m_flags(flags) {
    Open();
}

fFile::fFile(const fString& path, uint32_t flags, fStreamDecoder*, uint64_t bufferSize)
    : m_path(path), m_givenPath(path), m_bufferSize(bufferSize), m_flags(flags) {
    Open();
}

fFile::~fFile() {
    Close();
    if (m_buffer) MemFree(m_buffer);  // the read-ahead buffer is part of the same block
}

bool fFile::Open() {
    if (m_open) return true;
    if (!m_device) {
        fFileSystem* fs = fFileSystem::Get();
        m_device = fs ? fs->ResolvePath(m_path) : nullptr;
        if (!m_device) {
            m_ok = 0;
            return false;
        }
    }
    m_flags &= ~(uint32_t)kFileFlagFilter;
    fFileDevice* owner = nullptr;
    m_handle = m_device->Open(m_path.CStr(), &m_flags, nullptr, nullptr, this, &owner);
    m_open = m_handle != 0;
    if (m_open && m_capacity == 0) {
        // Both windows in one block, aligned to 64 KiB. Not cleared: only
        // the bytes a window holds (read or written) are ever read.
        if (m_bufferSize == 0 || m_bufferSize > 0x7FFF0000ull / 2) {
            m_buffer = nullptr;
        } else {
            m_buffer = static_cast<uint8_t*>(MemAllocAligned(kWindowAlignment, (uint32_t)(2 * m_bufferSize), 0));
        }
        if (!m_buffer) {
            m_device->Close(m_handle);
            m_handle = 0;
            m_open = 0;
        } else {
            m_readAhead = m_buffer + m_bufferSize;
            m_capacity = m_bufferSize;
        }
    }
    if (m_open && !(m_flags & kFileFlagWrite)) {
        int64_t size = m_device->GetSize(m_handle, m_path);
        m_storedSize = size < 0 ? 0 : (uint64_t)size;
    }
    m_ok = m_open;
    return m_open != 0;
}

uint64_t fFile::GetSize() {
    if (!(m_flags & kFileFlagWrite)) return m_storedSize;
    if (!m_device || !m_open) return 0;
    int64_t size = m_device->GetSize(m_handle, m_path);
    return size < 0 ? 0 : (uint64_t)size;
}

// ---- reading ---------------------------------------------------------------

int64_t fFile::Read(void* destination, uint64_t size) {
    if (!(m_flags & kFileFlagRead)) return -1;
    if (size == 0) return 0;
    if (m_capacity == 0 || (size > m_capacity && !(m_flags & kFileFlagNoBuffering)))
        return ReadUnbuffered(destination, size);
    if (!destination) return -1;
    uint8_t* dst = static_cast<uint8_t*>(destination);
    uint64_t total = 0;
    while (total < size) {
        uint64_t piece = size - total < m_capacity ? size - total : m_capacity;
        int64_t r = ReadBuffered(dst + total, piece, m_position);
        if (r < 0) return total ? (int64_t)total : -1;
        m_position += (uint64_t)r;
        total += (uint64_t)r;
        if ((uint64_t)r < piece) break;  // the end of the file: later pieces would read nothing
    }
    return (int64_t)total;
}

int64_t fFile::ReadBuffered(uint8_t* dst, uint64_t n, uint64_t offset) {
    if (m_windowMode == kWindowWrite) {
        if (!FlushWindow()) return -1;
        m_windowMode = kWindowRead;
        m_windowValid = 0;
        if (!Fill(offset, GetSize())) return -1;
    }
    uint64_t end = GetSize();
    for (bool filled = false;; filled = true) {
        if (offset >= m_windowStart && offset < m_windowStart + m_windowValid) {
            uint64_t at = offset - m_windowStart;
            uint64_t available = m_windowValid - at;
            if (n <= available) {
                memcpy(dst, m_buffer + at, (size_t)n);
                m_windowOffset = at + n;
                return (int64_t)n;
            }
            memcpy(dst, m_buffer + at, (size_t)available);
            m_windowOffset = m_windowValid;
            if (!Fill(m_windowStart + m_windowValid, end)) return (int64_t)available;
            int64_t more = ReadBuffered(dst + available, n - available, offset + available);
            return (int64_t)available + (more < 0 ? 0 : more);
        }
        // Outside the window. A fill that still leaves the offset outside
        // means the file is shorter than its recorded size: the end.
        if (offset >= end || filled) return 0;
        if (!Fill(offset, end)) return -1;
    }
}

bool fFile::Fill(uint64_t offset, uint64_t end) {
    m_windowStart = offset - offset % m_capacity;
    m_windowOffset = offset - m_windowStart;
    uint64_t valid = end > m_windowStart ? end - m_windowStart : 0;
    if (valid > m_capacity) valid = m_capacity;
    m_windowValid = 0;
    if (valid == 0) return true;
    uint64_t want = valid;
    if (m_flags & kFileFlagNoBuffering) want = m_capacity;  // whole windows only
    int64_t r = m_device && m_open ? m_device->Read(m_handle, m_flags, m_windowStart, want, m_buffer) : -1;
    if (r < 0) {
        // Nothing of this window counts as data.
        m_ok = 0;
        return false;
    }
    m_windowValid = (uint64_t)r < valid ? (uint64_t)r : valid;
    return true;
}

int64_t fFile::ReadUnbuffered(void* dst, uint64_t n) {
    if (n == 0 || !dst || !m_open || !m_ok) return -1;
    // Bytes still held for writing go out first, so the read sees them.
    if (m_windowMode == kWindowWrite && !FlushWindow()) return -1;
    uint64_t end = (m_flags & kFileFlagWrite) ? GetSize() : m_storedSize;
    if (m_position >= end) return 0;
    if (n > end - m_position) n = end - m_position;
    int64_t r = m_device->Read(m_handle, m_flags, m_position, n, dst);
    m_ok = r != -1;
    if (r > 0) m_position += (uint64_t)r;
    return r;
}

// ---- writing ---------------------------------------------------------------

void fFile::StartWriteWindow(uint64_t offset) {
    m_windowMode = kWindowWrite;
    m_windowStart = offset;
    m_windowOffset = 0;
    m_windowValid = 0;
}

int64_t fFile::Write(const void* source, uint64_t size) {
    if (!(m_flags & kFileFlagWrite) || !m_ok) return -1;
    if (m_capacity != 0 && size <= m_capacity) {
        int64_t r = WriteBuffered(static_cast<const uint8_t*>(source), size, m_position);
        if (r > 0) m_position += (uint64_t)r;
        return r;
    }
    if (m_windowMode == kWindowWrite) {
        if (!FlushWindow()) return -1;
    } else {
        m_windowValid = 0;  // the read window may hold bytes this write replaces
    }
    if (size == 0 || !source || !m_open || !m_ok) return -1;
    int64_t r = m_device->Write(m_handle, m_flags, m_position, size, source);
    m_ok = r >= 0 && (uint64_t)r == size;
    if (r > 0) m_position += (uint64_t)r;
    return r;
}

int64_t fFile::WriteBuffered(const uint8_t* src, uint64_t n, uint64_t offset) {
    if (n == 0) return 0;
    if (!src) return -1;
    if (m_windowMode == kWindowRead) StartWriteWindow(offset);
    uint64_t held = m_windowOffset;
    if (offset == m_windowStart + held && n <= m_capacity - held) {
        memcpy(m_buffer + held, src, (size_t)n);
        m_windowOffset = m_windowValid = held + n;
        return (int64_t)n;
    }
    if (!FlushWindow()) return -1;
    StartWriteWindow(offset);
    memcpy(m_buffer, src, (size_t)n);
    m_windowOffset = m_windowValid = n;
    return (int64_t)n;
}

bool fFile::FlushWindow() {
    if (m_windowMode != kWindowWrite) return true;
    uint64_t held = m_windowOffset;
    if (held == 0) return true;
    m_windowOffset = m_windowValid = 0;
    if (!m_open || !m_ok) {
        m_ok = 0;
        return false;
    }
    int64_t r = m_device->Write(m_handle, m_flags, m_windowStart, held, m_buffer);
    if (r < 0 || (uint64_t)r != held) {
        m_ok = 0;
        return false;
    }
    m_windowStart += held;
    return true;
}

// ---- positioning and closing -----------------------------------------------

int64_t fFile::Seek(uint64_t offset, uint32_t origin) {
    if (m_capacity == 0) return -1;
    uint64_t target;
    switch (origin) {
        case 0: target = offset; break;
        case 1: target = m_position + offset; break;
        case 2: {
            // The end counts the bytes still held in the write window: the
            // device's size leaves them out, and a write positioned from it
            // would land on them.
            uint64_t end = GetSize();
            if (m_windowMode == kWindowWrite && m_windowStart + m_windowOffset > end)
                end = m_windowStart + m_windowOffset;
            target = end + offset;
            break;
        }
        default: return -1;
    }
    // A move to before the start wraps to a huge value: refused, as is any
    // position a device could not address.
    if ((int64_t)target < 0) return -1;
    if ((m_flags & kFileFlagRead) && m_windowMode == kWindowWrite) {
        if (!FlushWindow()) return -1;
        m_windowMode = kWindowRead;
        m_windowValid = 0;
        Fill(target, GetSize());
    } else if (!(m_flags & kFileFlagRead) && m_windowMode == kWindowRead) {
        StartWriteWindow(target);
    }
    if (target >= GetSize() && !(m_flags & kFileFlagWrite)) return -1;
    m_position = target;
    return (int64_t)target;
}

bool fFile::Close() {
    if (m_open) {
        if (m_windowMode == kWindowWrite) FlushWindow();  // a failure clears ok
        bool closed = m_device->Close(m_handle);
        // The device releases the handle even when it reports an error.
        m_handle = 0;
        m_open = 0;
        if (!closed) m_ok = 0;
    }
    return !m_open && m_ok;
}
