/*
 * Maps slots onto pthread keys created without a destructor, so nothing runs on a slot's value
 * when a thread ends. Each call rejects kTlsInvalid, giving null or false without reaching
 * pthread.
 */
#include "platform/sys/ThreadLocal.h"
#include <pthread.h>

namespace plat {
static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t), "slot ids are 32-bit");

uint32_t TlsAlloc() {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return kTlsInvalid;
    return (uint32_t)key;
}
bool TlsFree(uint32_t slot) { return slot != kTlsInvalid && pthread_key_delete((pthread_key_t)slot) == 0; }
void* TlsGetValue(uint32_t slot) { return slot == kTlsInvalid ? nullptr : pthread_getspecific((pthread_key_t)slot); }
bool TlsSetValue(uint32_t slot, void* value) {
    return slot != kTlsInvalid && pthread_setspecific((pthread_key_t)slot, value) == 0;
}
}  // namespace plat
