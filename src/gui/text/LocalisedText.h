// Lookups of localised texts: the Text resource of a symbol in the game's
// resource scope, decoded anew on every call (nothing is cached).
#pragma once
#include <cstdint>

#include "core/str/fString.h"
#include "core/str/fWString.h"

class fResHandle;
class TextParameters;
struct TextEntry;

// The text of a symbol: null gives ""; "`rest" gives rest literally; else
// the symbol's Text resource, or "<missing text: SYMBOL>" when none is
// loaded. With parameters, their markers are then substituted.
void GetText(fWString& out, const char* symbol, TextParameters* parameters = nullptr);
// What GetText gives for a literal symbol ("`rest") without parameters,
// widened into buffer with its terminator, without allocating; false (the
// buffer unused) for any other symbol or a text of capacity units or more.
bool GetLiteralText(const char* symbol, fWChar* buffer, uint32_t capacity);
// The length in UTF-16 units of what GetText gives.
void GetTextLength(uint32_t* out, const char* symbol, TextParameters* parameters = nullptr);
// The symbol's Text resource decoded, or "" when none is loaded.
void GetTextByName(fWString& out, const fString& symbol);
void GetTextByCName(fWString& out, const char* symbol);
// GetTextByCName of prefix + suffix (of any length).
void GetJoinedText(fWString& out, const char* prefix, const char* suffix);
// Binds the handle to the symbol's Text resource in the game's resource scope.
void FindTextResource(const char* symbol, fResHandle* handle);

// Calls read with the symbol's loaded entry and the bytes readable from its
// start, under the resource lock; false (read not called) when none is loaded.
using TextEntryReader = void (*)(const TextEntry* entry, uint32_t available, void* context);
bool ReadTextEntry(const char* symbol, TextEntryReader read, void* context);
