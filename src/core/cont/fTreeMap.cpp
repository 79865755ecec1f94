/*
 * Fills a string map from '|'-separated key=value items; each item splits at its first '=', so a
 * value may contain '=', and a key given twice keeps its last value.
 */
#include "core/cont/fTreeMap.h"

#include <cstring>

void ParseKeyValueList(const char* text, StringTreeMap& map) {
    if (!text) return;
    const char* item = text;
    for (;;) {
        const char* end = strchr(item, '|');
        const size_t length = end ? (size_t)(end - item) : strlen(item);
        // The search is bounded by the item's length, so an '=' in a later item never counts.
        const char* eq = static_cast<const char*>(memchr(item, '=', length));
        if (eq) {
            const fString key = fString::FromTwoRanges(item, (uint32_t)(eq - item), "", 0);
            const fString value = fString::FromTwoRanges(eq + 1, (uint32_t)(item + length - eq - 1), "", 0);
            if (fString* slot = map.FindOrInsert(key)) *slot = value;
        }
        if (!end) break;
        item = end + 1;
    }
}
