// The base of every device object (buffers, textures, surfaces, shaders,
// queries): a 16-bit reference count starting at 1, the links of its
// device's list for its kind, and the device. Objects live in fixed-size
// pools, one per class; the last Release destroys the object and returns
// its element to the pool.
#pragma once
#include <cstdint>
#include <new>

#include "core/pool/fAllocator.h"
#include "core/pool/fBlockPool.h"

class f3dDevice;

class f3dDeviceObject {
public:
    f3dDeviceObject(const f3dDeviceObject&) = delete;
    f3dDeviceObject& operator=(const f3dDeviceObject&) = delete;

    void AddRef() { ++m_refs; }
    void Release() {
        if (--m_refs == 0) Destroy();
    }
    uint16_t GetRefCount() const { return m_refs; }
    // Null once the device has gone.
    f3dDevice* GetDevice() const { return m_device; }

    // Releases the Direct3D object.
    virtual void ReleaseNative() = 0;
    // Releases what a device reset needs gone (default-pool objects only).
    virtual void ReleaseForReset() {}
    // Bytes the Direct3D object takes; 0 without one.
    virtual uint32_t GetMemorySize() const { return 0; }
    virtual bool HasNative() const = 0;

protected:
    explicit f3dDeviceObject(f3dDevice* device) : m_device(device) {}
    virtual ~f3dDeviceObject() = default;
    // Runs the destructor and frees the pool element.
    virtual void Destroy() = 0;

private:
    friend class f3dDevice;
    friend class f3dDeviceObjectList;
    f3dDevice*       m_device;
    f3dDeviceObject* m_prev = nullptr;
    f3dDeviceObject* m_next = nullptr;
    uint16_t         m_refs = 1;
};

// A device's list of its objects of one kind.
class f3dDeviceObjectList {
public:
    void Add(f3dDeviceObject* object) {
        object->m_prev = nullptr;
        object->m_next = m_head;
        if (m_head) m_head->m_prev = object;
        m_head = object;
        ++m_count;
    }
    void Remove(f3dDeviceObject* object) {
        if (object->m_prev) object->m_prev->m_next = object->m_next;
        else if (m_head == object) m_head = object->m_next;
        else return;  // not in this list
        if (object->m_next) object->m_next->m_prev = object->m_prev;
        object->m_prev = object->m_next = nullptr;
        --m_count;
    }
    // Calls f on every object; f may remove the object it is given.
    template <class F>
    void ForEach(F f) {
        for (f3dDeviceObject* o = m_head; o;) {
            f3dDeviceObject* next = o->m_next;
            f(o);
            o = next;
        }
    }
    f3dDeviceObject* GetHead() const { return m_head; }
    uint32_t GetCount() const { return m_count; }

private:
    f3dDeviceObject* m_head = nullptr;
    uint32_t         m_count = 0;
};

// The fixed-size pool of one class: grown a block at a time when empty.
template <class T>
class f3dObjectPool {
public:
    static constexpr uint32_t kBlockBytes = 16384;

    template <class... A>
    static T* New(A&&... args) {
        fBlockPool* pool = Get();
        void* memory = PoolAlloc(pool);
        if (!memory && PoolGrow(pool, kBlockBytes)) memory = PoolAlloc(pool);
        return memory ? new (memory) T(static_cast<A&&>(args)...) : nullptr;
    }
    static void Delete(T* object) {
        object->~T();
        PoolFree(Get(), object);
    }

private:
    static fBlockPool* Get() {
        struct Holder {
            fDefaultAllocator allocator;
            fBlockPool pool;
            Holder() { PoolInit(&pool, &allocator, sizeof(T), 0); }
        };
        static Holder holder;  // never cleared: objects may outlive their device
        return &holder.pool;
    }
};
