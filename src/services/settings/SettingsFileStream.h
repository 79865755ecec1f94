// SettingsFileStream: one engine file opened on a name in the working folder,
// for the settings file and the control-set files, which read and write
// whole files line by line.
//
// A writing stream never touches the file it was opened on until it is
// closed: the lines go to a temporary file beside it whose name no other
// writer uses ("<name>.<process>-<count>.tmp", held by the stream so that
// no other program's clean-up takes it), which replaces the file in
// one step only when every write and the close succeeded. A failed or
// interrupted save therefore leaves the previous file whole, a reader sees
// either the old or the new file, and of several writers (threads or
// processes) the last complete write wins. A file that is a symbolic link
// stays one: the temporary lies beside the file the link ends at and
// replaces that. No stream writes more than a reading stream reads.
#pragma once
#include <cstdint>

#include "core/file/fFile.h"
#include "core/str/fString.h"

class SettingsFileStream {
public:
    // The most a reading stream reads (4 MiB): settings and control files
    // are a few kilobytes and a line is kept up to 1 MiB, so a longer file
    // is none of them. A file known to be longer is not read at all, and a
    // read past the bound fails; IsTooLarge says why.
    static constexpr uint64_t kMaxReadBytes = 4u << 20;

    // Open for reading, buffer 65536 bytes. Null only when memory ran out;
    // a file that could not be opened gives a stream that is not IsOk.
    static SettingsFileStream* OpenRead(const char* name);
    // True when the file the stream stands for exists (whether or not it
    // could be opened). A symbolic link whose target is missing in a folder
    // that is there is no file; one whose target's folder is missing is.
    bool FileExists() const;
    // Open for writing, created when missing; the content written replaces
    // the previous content when the stream is closed.
    static SettingsFileStream* OpenWrite(const char* name);
    // Deletes the temporary files that writes of the named file left when
    // their program was killed (see plat::RemoveStrayTempFiles).
    static uint32_t RemoveStrayTemps(const char* name);
    // Closes the file (see Close).
    virtual ~SettingsFileStream();
    SettingsFileStream(const SettingsFileStream&) = delete;
    SettingsFileStream& operator=(const SettingsFileStream&) = delete;

    // Every operation so far succeeded (a write that moved fewer bytes than
    // asked counts as a failure; reading to the end of the file does not).
    bool IsOk() const { return m_file.IsOk() && !m_writeFailed && !m_tooLarge; }
    // True only when exactly size bytes were read (never more than
    // kMaxReadBytes in all).
    bool Read(void* buffer, uint64_t size);
    // A read stopped at kMaxReadBytes: the file is longer (the stream is
    // then not IsOk).
    bool IsTooLarge() const { return m_tooLarge; }
    // True only when exactly size bytes were accepted. Writes past
    // kMaxReadBytes in all fail: the file would be too large to read back.
    bool Write(const void* buffer, uint64_t size);
    // Closes the file. A writing stream then puts its content in place when
    // nothing failed and otherwise removes the temporary file. True when the
    // stream was in a good state to the end (for writing: the file now
    // holds exactly what was written). A write that fails is reported with
    // its cause, also when the temporary could not be made (a read-only
    // folder) or the file is read-only (see plat::ReplaceFile), and the
    // file is left as it was. A second call answers the first's result.
    bool Close();

    // Line numbers for the line reader: it tells the stream each line-end
    // byte it reads (CR, LF, and CR LF counting once), and the number of
    // the line the next byte belongs to is 1 + the ends seen.
    void CountLineEnd(char c) {
        if (c == '\n' && m_lastWasCR) {
            m_lastWasCR = false;
            return;
        }
        m_lastWasCR = c == '\r';
        ++m_lineEnds;
    }
    void CountLineByte() { m_lastWasCR = false; }
    uint32_t CurrentLine() const { return m_lineEnds + 1; }

    // The path of the file in the kit's spelling.
    const fString& GetPath() const { return m_target; }

private:
    SettingsFileStream(const fString& target, const fString& openPath, uint32_t flags, bool writing);

    fFile   m_file;
    fString m_target;   // the file the stream stands for
    fString m_temp;     // writing: the file the lines go to; empty for reading
    fString m_replaced; // writing: the file the temporary replaces (m_target or its link's target)
    uint64_t m_writtenBytes = 0;
    bool     m_writeTooLarge = false;
    uint64_t m_readBytes = 0;
    uint32_t m_lineEnds = 0;
    bool     m_lastWasCR = false;
    int      m_openError = 0;  // writing: errno of the temporary's failed open
    int      m_writeError = 0; // writing: errno of the first failed write or of the close
    int      m_tempLock = -1;  // writing: held while the temporary is written (see plat::CreateTempFile)
    bool    m_tooLarge = false;
    bool    m_writeFailed = false;
    bool    m_closed = false;
    bool    m_result = false;
};
