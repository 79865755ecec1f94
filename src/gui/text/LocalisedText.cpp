/*
 * Finds localised text by symbol in the game resource scope and decodes it to UTF-16. A symbol
 * that starts with a backtick is literal text, and a missing entry gives a placeholder string.
 * ReadTextEntry holds the resource lock while it passes the raw entry and its readable byte count
 * to a reader callback. DecodeSymbol runs that reader with DecodeTextEntry, and GetText then
 * substitutes parameters.
 */
#include "gui/text/LocalisedText.h"

#include <emmintrin.h>

#include <cstring>
#include <string>

#include "core/res/fGameResourceScope.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResRef.h"
#include "core/res/fResScopeSet.h"
#include "gui/text/Text.h"
#include "gui/text/TextEntry.h"
#include "gui/text/TextParameters.h"

namespace {

// A symbol starting with this character is itself the text, taken after the mark.
constexpr char kLiteralMark = '`';

// Reader callback for ReadTextEntry, where context is the fWString to fill.
void Decode(const TextEntry* entry, uint32_t available, void* out) {
    DecodeTextEntry(entry, available, *static_cast<fWString*>(out));
}

// Decodes the symbol's entry; false when none is loaded.
bool DecodeSymbol(const char* symbol, fWString& out) {
    // Cleared first, so out stays empty when no entry is loaded, because read is then never
    // called.
    out = fWString();
    return ReadTextEntry(symbol, &Decode, &out);
}

}  // namespace

bool ReadTextEntry(const char* symbol, TextEntryReader read, void* context) {
    if (!symbol || !Text::GetResType()) return false;
    fResLockGuard lock;  // the overlay cannot go while the entry is read
    fResRef<Text> ref(symbol, GetGameResourceScope(), true);
    const fResEntry* entry = ref.GetEntry();
    const void* data = entry ? entry->GetData() : nullptr;
    if (!data) return false;
    // The entry is read no further than its overlay block goes.
    const uint32_t available = entry->owner ? entry->owner->BlockBytesFrom(data) : 0;
    read(static_cast<const TextEntry*>(data), available, context);
    return true;
}

void GetText(fWString& out, const char* symbol, TextParameters* parameters) {
    if (!symbol) {
        out = fWString();
        return;
    }
    if (symbol[0] == kLiteralMark) {
        out = fWString(symbol + 1);
    } else if (!DecodeSymbol(symbol, out)) {
        fWString::Format(out, "<missing text: %s>", symbol);
    }
    if (parameters) {
        // The copy lets substitution read the text while it writes into out.
        const fWString text = out;
        SubstituteTextParameters(text, parameters, out);
    }
}

bool GetLiteralText(const char* symbol, fWChar* buffer, uint32_t capacity) {
    if (!symbol || symbol[0] != kLiteralMark || !buffer) return false;
    const char* text = symbol + 1;
    const size_t length = std::strlen(text);
    // The buffer must also hold the terminator, so a length of 10 needs a capacity of at least 11.
    if (length >= capacity) return false;
    // Sixteen bytes at a time, each zero-extended to a unit.
    size_t k = 0;
    const __m128i zero = _mm_setzero_si128();
    // With a length of 20, one vector pass fills units 0 to 15, the scalar loop fills 16 to 19,
    // and buffer[20] is 0.
    for (; k + 16 <= length; k += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + k), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + k + 8), _mm_unpackhi_epi8(bytes, zero));
    }
    for (; k < length; ++k) buffer[k] = fWChar(static_cast<unsigned char>(text[k]));
    buffer[length] = 0;
    return true;
}

void GetTextLength(uint32_t* out, const char* symbol, TextParameters* parameters) {
    fWString text;
    GetText(text, symbol, parameters);
    *out = text.Length();
}

// A missing symbol leaves out empty, with no placeholder as GetText gives.
void GetTextByName(fWString& out, const fString& symbol) { DecodeSymbol(symbol.CStr(), out); }

void GetTextByCName(fWString& out, const char* symbol) { DecodeSymbol(symbol, out); }

void GetJoinedText(fWString& out, const char* prefix, const char* suffix) {
    // A null prefix or suffix counts as empty.
    std::string name = prefix ? prefix : "";
    name += suffix ? suffix : "";
    GetTextByCName(out, name.c_str());
}

void FindTextResource(const char* symbol, fResHandle* handle) {
    if (!handle) return;
    *handle = fResRef<Text>(symbol, GetGameResourceScope(), true);
}
