// Chained hash table with fString keys (fHashChainTable.h): keys hash with
// djb2 (fString::Hash) and compare byte for byte.
#pragma once
#include <cstdint>
#include <cstring>
#include "core/cont/fHashChainTable.h"
#include "core/str/fHash.h"
#include "core/str/fString.h"

// The node is the table's hash link with the key and value after it; [[no_unique_address]] lets an
// empty value type such as fNoValue add no size to the node.
template <class V>
struct fStringHashNode : fHashLink {
    explicit fStringHashNode(const fString& k) : fHashLink{nullptr}, key(k), value() {}
    fString key;
    [[no_unique_address]] V value;
};

struct fStringHashKeys {
    typedef fString Key;
    static uint32_t Hash(const fString& key) { return key.Hash(); }
    // Lengths are compared first, so memcmp reads b.Length() bytes only when both keys have that
    // many.
    static bool Equal(const fString& a, const fString& b) {
        return a.Length() == b.Length() && memcmp(a.CStr(), b.CStr(), b.Length()) == 0;
    }
};

template <class V = fNoValue>
class fStringHashTable : public fHashChainTable<fStringHashNode<V>, fStringHashKeys> {
    typedef fHashChainTable<fStringHashNode<V>, fStringHashKeys> Base;

public:
    typedef fStringHashNode<V> Node;

    using Base::Base;
    using Base::Find;
    // Looks a key up from plain text without building an fString: null counts as empty text,
    // HashBytes picks the bucket, and a node matches when its length and bytes equal the text's,
    // so the lookup agrees with Find(fString) only where HashBytes gives fString::Hash's value for
    // the same bytes.
    Node* Find(const char* text) {
        if (!text) text = "";
        const uint32_t length = (uint32_t)strlen(text);
        return this->FindHashed(HashBytes(text, length), [text, length](const Node& n) {
            return n.key.Length() == length && memcmp(n.key.CStr(), text, length) == 0;
        });
    }
};
