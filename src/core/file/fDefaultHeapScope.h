// Pushes the default heap on the calling thread while it lives. The file
// layer makes what it keeps past a call under it (the file system, its
// devices and queues, pool blocks, file states' paths and tables, decoders):
// a heap the caller has pushed for its own data may be gone before the file
// system or its I/O threads release them.
#pragma once

class fDefaultHeapScope {
public:
    fDefaultHeapScope();
    ~fDefaultHeapScope();
    fDefaultHeapScope(const fDefaultHeapScope&) = delete;
    fDefaultHeapScope& operator=(const fDefaultHeapScope&) = delete;

private:
    bool m_pushed = false;
};
