// Shared part of every file device: path forms and the I/O queue hook.
#include "core/file/fFileDevice.h"

#include <atomic>
#include "core/file/fFileSystem.h"
#include "core/file/fPath.h"

namespace {

std::atomic<fFileDevice::IOQueueFactory> sQueueFactory{nullptr};

// The path starts with the root: letter case ignored, '\' equal to '/'.
bool StartsWithRoot(const char* path, const fString& root) {
    const char* r = root.CStr();
    for (uint32_t i = 0; r[i]; ++i) {
        char a = path[i], b = r[i];
        if (!a) return false;
        if (fPath::IsSeparator(a) && fPath::IsSeparator(b)) continue;
        if (a >= 'A' && a <= 'Z') a = (char)(a + 32);
        if (b >= 'A' && b <= 'Z') b = (char)(b + 32);
        if (a != b) return false;
    }
    return true;
}

}  // namespace

fString& fFileDevice::GetDevicePath(fString& out, const fString& path) {
    if (fPath::IsAbsolute(path.CStr())) {
        if (StartsWithRoot(path.CStr(), m_root)) out = fPath::CanonicaliseStrict(path);
        else out = fString();
        return out;
    }
    fFileSystem* fs = fFileSystem::Get();
    const fString& base = fs ? fs->GetBaseDirectory() : m_root;
    fString joined = fPath::Combine(base, path, fPath::kCombineStrict | fPath::kCombineLenient);
    joined.ReplaceChar('/', '\\', 0, joined.Length());
    out = joined;
    return out;
}

fString& fFileDevice::GetFullPath(fString& out, const fString& path) {
    if (fPath::IsAbsolute(path.CStr())) out = path;
    else out = fPath::Combine(m_root, path, fPath::kCombinePlain);
    return out;
}

void fFileDevice::SetIOQueueFactory(IOQueueFactory factory) { sQueueFactory.store(factory); }
fFileDevice::IOQueueFactory fFileDevice::GetIOQueueFactory() { return sQueueFactory.load(); }
