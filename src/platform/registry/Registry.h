// Per-user settings values standing in for registry keys: each key is one
// text file under the XDG config folder ($XDG_CONFIG_HOME, else ~/.config),
// holding one "name=dword:xxxxxxxx" line per value. Value names compare
// without regard to case.
#pragma once
#include <cstdint>

namespace platform::registry {

// The file that holds a key ("software\maker\product" becomes
// <config>/maker/product.values). False when the key is not usable.
bool GetKeyFilePath(const char* key, char* out, uint32_t outSize);

// True with the value when the key holds a 32-bit value of that name.
bool ReadDword(const char* key, const char* name, uint32_t* outValue);
// 0 on success, else the system's error number.
int32_t WriteDword(const char* key, const char* name, uint32_t value);

}  // namespace platform::registry
