// The key/value settings file: loading, the sorted table, line reading and
// writing with the value escapes.
#include "services/settings/SettingsFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "core/mem/fMemory.h"
#include "core/str/fTextUtil.h"
#include "services/settings/SettingsFileStream.h"

namespace {

constexpr uint32_t kLoadCapacity = 32;      // capacity made when a file is loaded
constexpr uint32_t kLoadGrowth = 33;        // a full table grows to count + 33 while loading
constexpr uint32_t kSetGrowth = 32;         // and to count + 32 when Set inserts
constexpr uint32_t kMaxLine = 0x100000;     // longest line kept (1 MiB); longer ones are skipped
constexpr int kOpenRetries = 2;           // opens again of a file that appeared after a failed open

// The capacity a full table grows to: at least count + step, and by half
// again for long tables, so that loading stays linear in the file.
uint32_t GrownCapacity(uint32_t count, uint32_t step) {
    const uint64_t byStep = (uint64_t)count + step;
    const uint64_t byHalf = (uint64_t)count + count / 2;
    const uint64_t n = byStep > byHalf ? byStep : byHalf;
    return n > UINT32_MAX ? UINT32_MAX : (uint32_t)n;
}

const char kHexDigits[] = "0123456789abcdef";

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsLowerHex(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
uint8_t HexValue(uint8_t c) { return (uint8_t)(c <= '9' ? c - '0' : c - 'a' + 10); }

// The bytes of one line, grown as it is read.
class LineBuffer {
public:
    LineBuffer() = default;
    ~LineBuffer() { MemFree(m_data); }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    bool Push(char c) {
        if (m_size == m_capacity && !Grow()) return false;
        m_data[m_size++] = c;
        return true;
    }
    char* Data() { return m_data; }
    uint32_t Size() const { return m_size; }

private:
    bool Grow() {
        if (m_capacity >= kMaxLine) return false;
        uint32_t capacity = m_capacity < 128 ? 128 : m_capacity + m_capacity / 2;
        if (capacity > kMaxLine || capacity < m_capacity) capacity = kMaxLine;
        void* block = m_data ? MemRealloc(m_data, 16, capacity, 0) : MemAlloc(capacity);
        if (!block) return false;
        m_data = static_cast<char*>(block);
        m_capacity = capacity;
        return true;
    }

    char*    m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
};

// Undoes the value escapes of text[0, n) in place; the new length.
uint32_t Unescape(char* text, uint32_t n) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < n;) {
        const uint8_t c = (uint8_t)text[i];
        if (c == '\\' && i + 1 < n) {
            const uint8_t next = (uint8_t)text[i + 1];
            if (next == '\\') {
                text[out++] = '\\';
                i += 2;
                continue;
            }
            if (next >= 0x60 && next <= 0x7F) {
                text[out++] = (char)(next - 0x60);
                i += 2;
                continue;
            }
            // "\0x" and two digits, both inside the line, the first a
            // lowercase hexadecimal digit; a second character that is no
            // such digit adds nothing.
            if (next == '0' && i + 4 < n && text[i + 2] == 'x' && IsLowerHex((uint8_t)text[i + 3])) {
                uint8_t b = (uint8_t)(HexValue((uint8_t)text[i + 3]) << 4);
                if (IsLowerHex((uint8_t)text[i + 4])) b = (uint8_t)(b | HexValue((uint8_t)text[i + 4]));
                text[out++] = (char)b;
                i += 5;
                continue;
            }
        }
        text[out++] = (char)c;
        ++i;
    }
    return out;
}

void AppendEscaped(fString& line, const fString& value) {
    const char* text = value.CStr();
    const uint32_t n = value.Length();
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t c = (uint8_t)text[i];
        if (c == '\\') {
            line.AppendCStr("\\\\");
        } else if (c == ' ' && i == 0) {
            // The reader skips the blanks after the colon: a value that
            // starts with one keeps it only as an escape.
            line.AppendCStr("\\0x20");
        } else if (c < 0x20) {
            line.AppendChar('\\');
            line.AppendChar((char)(c + 0x60));
        } else if (c >= 0x80) {
            line.AppendCStr("\\0x");
            line.AppendChar(kHexDigits[c >> 4]);
            line.AppendChar(kHexDigits[c & 15]);
        } else {
            line.AppendChar((char)c);
        }
    }
}

bool KeyLess(const SettingsPair& a, const SettingsPair& b) { return StrICmp(a.key.CStr(), b.key.CStr()) < 0; }

}  // namespace

// ---- the table --------------------------------------------------------------

SettingsFile* SettingsFile::Open(const char* name) {
    SettingsFile* file = new (std::nothrow) SettingsFile();
    if (file) file->Load(name);
    return file;
}

SettingsFile::~SettingsFile() {
    for (uint32_t i = 0; i < m_count; ++i) m_pairs[i].~SettingsPair();
    MemFree(m_pairs);
}

bool SettingsFile::Reserve(uint32_t capacity) {
    if (capacity <= m_capacity) return true;
    if (capacity > UINT32_MAX / sizeof(SettingsPair)) return false;
    SettingsPair* pairs = static_cast<SettingsPair*>(MemAlloc(capacity * (uint32_t)sizeof(SettingsPair)));
    if (!pairs) return false;
    for (uint32_t i = 0; i < m_count; ++i) {
        new (&pairs[i]) SettingsPair(std::move(m_pairs[i]));
        m_pairs[i].~SettingsPair();
    }
    MemFree(m_pairs);
    m_pairs = pairs;
    m_capacity = capacity;
    return true;
}

void SettingsFile::Load(const char* name) {
    m_count = 0;
    m_fileName = name;
    m_changed = 0;
    m_readFailed = false;
    m_tooLarge = false;
    SettingsFileStream* stream = SettingsFileStream::OpenRead(name ? name : "");
    // Another process may put the file in place between the failed open and
    // the look at whether it exists (its save renames a whole file onto the
    // name): a file that appeared meanwhile is opened again before the read
    // counts as failed. Once there, the name never goes away by a save.
    for (int retry = 0; retry < kOpenRetries && stream && !stream->IsOk() && stream->FileExists(); ++retry) {
        delete stream;
        stream = SettingsFileStream::OpenRead(name ? name : "");
    }
    if (!stream) return;
    if (!stream->IsOk()) {
        // Missing is fine (a save makes the file); present but unopenable is
        // not an empty file.
        m_readFailed = stream->FileExists();
        m_tooLarge = stream->IsTooLarge();
    } else if (!Reserve(kLoadCapacity)) {
        m_readFailed = true;
    } else {
        fString key, value;
        for (;;) {
            const int32_t r = ParseLine(stream, key, value);
            if (r == kSettingsLineEnd) break;
            if (r == kSettingsLineNoKey) continue;
            if (m_count == m_capacity && !Reserve(GrownCapacity(m_count, kLoadGrowth))) {
                m_readFailed = true;
                break;
            }
            new (&m_pairs[m_count]) SettingsPair{std::move(key), std::move(value)};
            ++m_count;
        }
        // A read error looks like the end of the file to the line reader.
        if (!stream->IsOk()) m_readFailed = true;
        // Nothing of a file too long to be one is used.
        if (stream->IsTooLarge()) {
            m_tooLarge = true;
            for (uint32_t i = 0; i < m_count; ++i) m_pairs[i].~SettingsPair();
            m_count = 0;
        }
        if (m_count > 1) std::sort(m_pairs, m_pairs + m_count, KeyLess);
    }
    delete stream;
}

uint32_t SettingsFile::Find(const char* key, bool* found) const {
    uint32_t lo = 0, hi = m_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const int c = StrICmp(m_pairs[mid].key.CStr(), key);
        if (c == 0) {
            *found = true;
            return mid;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    *found = false;
    return lo;
}

bool SettingsFile::Get(const char* key, fString& value) const {
    bool found;
    const uint32_t i = Find(key ? key : "", &found);
    if (!found || m_pairs[i].value.IsEmpty()) return false;
    value = m_pairs[i].value;
    return true;
}

bool SettingsFile::Set(const char* key, const char* value) {
    // Copies first: either text may point into the table.
    fString newKey(key), newValue(value);
    bool found;
    const uint32_t i = Find(newKey.CStr(), &found);
    if (!found) {
        if (m_count == m_capacity && !Reserve(GrownCapacity(m_count, kSetGrowth))) return false;
        new (&m_pairs[m_count]) SettingsPair();
        for (uint32_t j = m_count; j > i; --j) m_pairs[j] = std::move(m_pairs[j - 1]);
        m_pairs[i].key = std::move(newKey);
        m_pairs[i].value = fString();
        ++m_count;
    }
    if (m_pairs[i].value.Compare(newValue) != 0) {
        m_pairs[i].value = std::move(newValue);
        m_changed = 1;
    }
    return true;
}

bool SettingsFile::GetInt(const char* key, int32_t& value) const {
    fString text;
    if (!Get(key, text)) return false;
    value = ParseInt(text.CStr(), nullptr);
    return true;
}

bool SettingsFile::GetUInt(const char* key, uint32_t& value) const {
    fString text;
    if (!Get(key, text)) return false;
    value = ParseUInt(text.CStr(), nullptr);
    return true;
}

bool SettingsFile::GetFloat(const char* key, float& value) const {
    fString text;
    if (!Get(key, text)) return false;
    value = ParseFloat(text.CStr(), nullptr);
    return true;
}

bool SettingsFile::SetInt(const char* key, int32_t value) {
    fString text;
    fString::Format(text, "%d", value);
    return Set(key, text.CStr());
}

bool SettingsFile::Save() {
    if (!m_changed) return true;
    if (m_readFailed) return false;
    SettingsFileStream* stream = SettingsFileStream::OpenWrite(m_fileName.CStr());
    if (!stream) return false;
    for (uint32_t i = 0; i < m_count && stream->IsOk(); ++i) {
        if (m_pairs[i].value.IsEmpty()) continue;
        if (WriteEntry(stream, m_pairs[i].key, m_pairs[i].value) == kSettingsWriteBadState) break;
    }
    const bool ok = stream->Close();
    delete stream;
    return ok;
}

// ---- lines ------------------------------------------------------------------

int32_t SettingsFile::ParseLine(SettingsFileStream* stream, fString& key, fString& value, uint32_t* lineNumber) {
    if (!stream) return kSettingsLineEnd;
    LineBuffer line;
    bool tooLong = false;
    for (;;) {
        char c;
        if (!stream->Read(&c, 1)) {
            if (line.Size() == 0 && !tooLong) return kSettingsLineEnd;
            break;
        }
        if (c == '\r' || c == '\n') {
            const bool empty = line.Size() == 0 && !tooLong;
            stream->CountLineEnd(c);
            if (empty) continue;
            break;
        }
        if (line.Size() == 0 && !tooLong && lineNumber) *lineNumber = stream->CurrentLine();
        stream->CountLineByte();
        if (!tooLong && !line.Push(c)) tooLong = true;
    }
    if (tooLong) return kSettingsLineNoKey;

    char* data = line.Data();
    const uint32_t n = line.Size();
    const void* colon = n > 1 ? memchr(data + 1, ':', n - 1) : nullptr;
    if (!colon) return kSettingsLineNoKey;
    const uint32_t keyLength = (uint32_t)(static_cast<const char*>(colon) - data);
    key = fString::FromBuffer(data, keyLength);
    uint32_t start = keyLength + 1;
    while (start < n && IsSpace((uint8_t)data[start])) ++start;
    const uint32_t length = Unescape(data + start, n - start);
    value = fString::FromBuffer(data + start, length);
    return kSettingsLinePair;
}

int32_t SettingsFile::WriteEntry(SettingsFileStream* stream, const fString& key, const fString& value) {
    if (!stream || !stream->IsOk()) return kSettingsWriteBadState;
    if (key.IsEmpty()) return kSettingsWriteNoKey;
    fString line(key);
    line.AppendCStr(": ");
    AppendEscaped(line, value);
    line.AppendCStr("\r\n");
    return stream->Write(line.CStr(), line.Length()) ? kSettingsWriteOk : kSettingsWriteBadState;
}
