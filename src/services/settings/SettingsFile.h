// SettingsFile: the engine's key/value text file. One entry per line: the
// key, ": ", the escaped value and CR LF. The whole file is read into a
// table sorted by key (compared without regard to ASCII letter case) when it
// is opened, queried and changed in memory, and written back as a whole on
// request. Files live in the working folder (WorkingFolder::MakePath).
//
// Value escapes: '\' is written "\\", a byte below 0x20 as '\' followed by
// the byte plus 0x60, a byte 0x80 or above as "\0x" and two lowercase
// hexadecimal digits. The reader also takes CR, LF or both as line ends,
// skips empty lines, needs no final line end, splits at the first ':' that
// is not the line's first character, skips white space after it, and keeps
// any other backslash sequence as it stands.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

class SettingsFileStream;

struct SettingsPair {
    fString key;
    fString value;
};

// Results of SettingsFile::ParseLine.
enum : int32_t {
    kSettingsLinePair  = 0,  // key and value returned
    kSettingsLineEnd   = 1,  // end of the file: nothing returned
    kSettingsLineNoKey = 2,  // a line without a key: skip it
};

// Results of SettingsFile::WriteEntry.
enum : int32_t {
    kSettingsWriteOk       = 0,
    kSettingsWriteBadState = 1,  // the stream is not (or no longer) in a good state
    kSettingsWriteNoKey    = 2,  // empty key: nothing written
};

class SettingsFile {
public:
    // Loads the named file; a missing or unreadable file, or one longer than
    // any settings file (IsTooLarge), gives an empty table (IsReadFailed
    // tells them from a missing one). Null only when memory ran out.
    static SettingsFile* Open(const char* name);
    virtual ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // True with the value when the key is present with a non-empty value.
    virtual bool Get(const char* key, fString& value) const;
    // Stores the value, inserting the key at its sorted place when new; the
    // changed flag is set when the stored value really changes. False only
    // when memory ran out (nothing changed then).
    virtual bool Set(const char* key, const char* value);
    // Nothing unless the changed flag is set; otherwise writes every pair
    // with a non-empty value, in table order, replacing the file's content.
    // True when there was nothing to do or the file now holds the table;
    // false leaves the previous file as it was. A file that exists but could
    // not be read whole is never replaced (false): its pairs are unknown.
    virtual bool Save();

    // Get, then the kit's number readers; the out value is left alone when
    // the key is absent or empty.
    bool GetInt(const char* key, int32_t& value) const;
    bool GetUInt(const char* key, uint32_t& value) const;
    bool GetFloat(const char* key, float& value) const;
    // Sets the value written with "%d".
    bool SetInt(const char* key, int32_t value);

    // Reads the next line with a key: kSettingsLinePair, kSettingsLineEnd
    // or kSettingsLineNoKey. line, when given, receives the number (from 1)
    // of the line returned.
    static int32_t ParseLine(SettingsFileStream* stream, fString& key, fString& value, uint32_t* line = nullptr);
    // Writes one line: kSettingsWriteOk, kSettingsWriteBadState or
    // kSettingsWriteNoKey.
    static int32_t WriteEntry(SettingsFileStream* stream, const fString& key, const fString& value);

    uint32_t GetCount() const { return m_count; }
    uint32_t GetCapacity() const { return m_capacity; }
    const SettingsPair& GetPair(uint32_t index) const { return m_pairs[index]; }
    bool IsChanged() const { return m_changed != 0; }
    // The file exists but could not be opened or read to its end.
    bool IsReadFailed() const { return m_readFailed; }
    // Of those: the file is longer than SettingsFileStream::kMaxReadBytes.
    bool IsTooLarge() const { return m_tooLarge; }
    const fString& GetFileName() const { return m_fileName; }

private:
    SettingsFile() = default;
    void Load(const char* name);
    bool Reserve(uint32_t capacity);
    // Index of the key, or where it would be inserted (*found false).
    uint32_t Find(const char* key, bool* found) const;

    SettingsPair* m_pairs = nullptr;
    uint32_t      m_capacity = 0;
    uint32_t      m_count = 0;
    fString       m_fileName;
    uint8_t       m_changed = 0;
    bool          m_readFailed = false;
    bool          m_tooLarge = false;
};
