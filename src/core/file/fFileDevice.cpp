// Shared part of every file device: path forms and the I/O queue hook.
#include "core/file/fFileDevice.h"

#include <atomic>
#include "core/file/fFileSystem.h"
#include "core/file/fPath.h"
#include "core/file/fDefaultHeapScope.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemoryManager.h"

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

fDefaultHeapScope::fDefaultHeapScope() {
    fMemoryManager* m = GetMemoryManager();
    fLockedHeap* heap = m ? m->GetDefaultHeap() : nullptr;
    if (!heap) return;
    PushHeap(heap);
    m_pushed = true;
}

fDefaultHeapScope::~fDefaultHeapScope() {
    if (m_pushed) PopHeap();
}

fFileDevice::fFileDevice(const fString& root) {
    // A private copy: the caller's string may share a buffer of its own heap.
    fDefaultHeapScope heap;
    m_root = fString::FromBuffer(root.CStr(), root.Length());
}

void* fFileDevice::operator new(size_t size) {
    fDefaultHeapScope heap;
    return ::operator new(size);
}

// Freed as the global delete frees (blocks know their heap).
void fFileDevice::operator delete(void* p) { MemFree(p); }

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
