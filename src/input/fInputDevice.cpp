/*
 * Implements device value storage, the acquire and release handling of buffered devices, and the
 * fixed event list that message hooks fill. ReadEvents decides each frame whether a device reads
 * its buffered events or forgets its state.
 */
#include "input/fInputDevice.h"

#include <cstring>

fInputDevice::fInputDevice(uint32_t classBits, uint32_t instance, uint32_t valueCount)
    : m_classBits(classBits), m_instance(instance), m_valueCount(valueCount < kMaxValues ? valueCount : kMaxValues) {}

fInputDevice::~fInputDevice() = default;

void fInputDevice::ClearValues() {
    for (uint32_t i = 0; i < m_valueCount; ++i) m_values[i] = 0.0f;
}

fDIDevice::fDIDevice(platform::input::InputBackend* backend, uint32_t classBits, uint32_t instance,
                     uint32_t valueCount, const platform::input::DeviceDesc& desc)
    : fInputDevice(classBits, instance, valueCount), m_backend(backend) {
    std::memcpy(m_name, desc.name, sizeof m_name);
    std::memcpy(m_product, desc.product, sizeof m_product);
    // Forces termination even if the description's name fills the whole buffer.
    m_name[sizeof m_name - 1] = 0;
    m_product[sizeof m_product - 1] = 0;
}

uint32_t fDIDevice::ReadEvents(Event* buffer) {
    if (!acquireWanted) {
        // Clears values only on the transition to released, not on every unwanted frame.
        if (m_acquired) {
            m_acquired = false;
            ClearValues();
        }
        DropBuffered();
        return 0;
    }
    m_acquired = true;
    return ReadBuffered(buffer, kMaxEvents);
}

bool fDIEventList::Add(const platform::input::DeviceEvent& e) {
    if (m_count >= kCapacity) return false;
    m_events[m_count++] = e;
    return true;
}

uint32_t fDIEventList::Take(platform::input::DeviceEvent* out, uint32_t max) {
    // With 100 events waiting and max 64, this hands out the oldest 64 and shifts the other 36 to
    // the front.
    const uint32_t n = m_count < max ? m_count : max;
    std::memcpy(out, m_events, n * sizeof *out);
    std::memmove(m_events, m_events + n, (m_count - n) * sizeof *out);
    m_count -= n;
    return n;
}
