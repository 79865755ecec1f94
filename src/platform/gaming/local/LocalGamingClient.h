// The gaming-platform client of this machine: the user is always logged on,
// the app id is fixed and nothing leaves the machine. Unlocked achievements
// are kept in "achievements.txt" in the save root, one line per achievement
// holding its name byte for byte and ending in LF. Names compare byte-wise;
// a name holding a byte below 0x20 cannot be kept (a line cannot hold it).
#pragma once
#include <set>
#include <string>
#include <vector>

#include "platform/gaming/GamingClient.h"

namespace plat {

class LocalGamingClient : public GamingClient {
public:
    static constexpr uint32_t kAppId = 4242;
    static constexpr const char* kFileName = "achievements.txt";
    // The largest file read (a thousandfold more than any game keeps).
    static constexpr size_t kMaxFileSize = 1 << 20;

    // The file's folder: the save root when empty.
    explicit LocalGamingClient(std::string folder = std::string());

    bool Init() override { return true; }
    void Shutdown() override {}
    bool IsLoggedOn() override { return true; }
    uint32_t GetAppID() override { return kAppId; }

    // Reads the file (a missing file holds nothing) and posts
    // kGamingStatsReceived: OK, or Fail when the file could not be read
    // (not a regular file, larger than kMaxFileSize, a read error). A file
    // that failed, or held a line that is no name, is kept: StoreStats then
    // fails without writing.
    bool RequestCurrentStats() override;
    uint32_t GetNumAchievements() override { return static_cast<uint32_t>(m_order.size()); }
    const char* GetAchievementName(uint32_t index) override;
    bool GetAchievement(const char* name, bool* achieved) override;
    // Adds a name not yet unlocked; false (nothing kept) for a null or empty
    // name or one holding a byte below 0x20.
    bool SetAchievement(const char* name) override;
    // Writes the whole file through a temporary and plat::ReplaceFile, then
    // posts kGamingStatsStored: OK, or Fail when the file was not replaced
    // (it then keeps its old content).
    bool StoreStats() override;

    // The file's lines that can be names, in file order, without repeats:
    // lines end at LF or CR LF (a last line may lack it); empty lines and
    // lines holding a byte below 0x20 are skipped (whole, optional, is then
    // false for a skipped line that was not empty).
    static std::vector<std::string> ParseLines(const std::string& bytes, bool* whole = nullptr);
    std::string FilePath() const;

private:
    void Add(const std::string& name);

    std::string m_folder;
    bool m_fileKept = false;  // the file was not read whole: never replaced
    std::vector<std::string> m_order;
    std::set<std::string> m_unlocked;
};

}  // namespace plat
