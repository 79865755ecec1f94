// The game's one subgame setup record and the descriptions made from it.
// The record is built on first use, refilled each time a description is
// made and released at program exit. A description carries the data the
// subgame is made from (SubgameDescription) and answers the game state
// machine's queries about it.
#pragma once
#include <cstdint>

#include "core/str/fString.h"
#include "game/subgame/SubgameDescription.h"

class SubGame;

// One rule of a name entry: the first rule whose condition holds picks its text.
struct SubgameNameRule {
    enum Condition : uint8_t { kNever = 0, kAlways = 1, kFlagWordSet = 2, kFlagByte = 3 };
    enum Compare : uint8_t { kByRange = 0, kByTruth = 1, kByEquality = 2 };
    uint8_t     condition = kNever;
    uint8_t     compare = kByTruth;
    uint16_t    value = 0;
    uint16_t    high = 0;
    const char* text = nullptr;
};

// What a name query is asked with.
struct SubgameNameQuery {
    uint32_t flagWord = 0;
    uint8_t  flagByte = 0;
};

struct SubgameNameEntry {
    const char*            text = nullptr;  // the text when no rule matches
    const SubgameNameRule* rules = nullptr;
    uint32_t               ruleCount = 0;

    const char* Select(const SubgameNameQuery& query) const;
};

struct SubgameSetup {
    static constexpr uint32_t kByteCount = 8;

    SubgameNameEntry name;
    const char*      moduleList = nullptr;
    const char*      extra = nullptr;
    uint32_t         flags = 0;
    int32_t          number1 = 0;
    int32_t          number2 = 0;
    uint16_t         controlContext = 0;
    uint8_t          bytes[kByteCount] = {};
    uint8_t          presentMask = 0;

    // The game's record, built on first use and refilled on every call.
    static SubgameSetup* Acquire();
    // Fills the record with the game's values.
    void Fill();
};

class SubgameDescriptionBase {
public:
    virtual ~SubgameDescriptionBase() = default;

    virtual fString GetName() const = 0;
    virtual bool IsAvailable() const { return true; }
    virtual bool HasFlag6() const = 0;
    virtual int32_t GetNumber1() const = 0;
    virtual int32_t GetNumber2() const = 0;
    virtual bool HasSeveralLocalPlayers() const { return false; }
    virtual int32_t GetQuery1() const { return 0; }
    virtual int32_t GetQuery2() const { return 0; }
    virtual uint32_t GetTrailingWord() const { return m_trailing; }
    // The control context of the running game.
    virtual uint16_t GetKind() const = 0;
    // Makes the subgame; null when it cannot be made.
    virtual SubGame* Create() = 0;
    // Copies another description's contents over this one.
    virtual void CopyFrom(const SubgameDescriptionBase& other) {
        m_data = other.m_data;
        m_trailing = other.m_trailing;
    }

    // The data the subgame is made from.
    const SubgameDescription& GetData() const { return m_data; }

protected:
    SubgameDescription m_data;
    uint32_t           m_trailing = 0;
};

class SetupSubgameDescription : public SubgameDescriptionBase {
public:
    // Over the game's setup record (refilled).
    SetupSubgameDescription();
    // Over a given record; null attaches none.
    explicit SetupSubgameDescription(const SubgameSetup* setup);

    fString GetName() const override;
    bool HasFlag6() const override;
    int32_t GetNumber1() const override { return m_setup ? m_setup->number1 : 50; }
    int32_t GetNumber2() const override { return m_setup ? m_setup->number2 : 100; }
    uint16_t GetKind() const override { return m_data.controlContext; }
    SubGame* Create() override;

    const SubgameSetup* GetSetup() const { return m_setup; }
    uint8_t GetSetupByte(uint32_t i) const { return i < SubgameSetup::kByteCount ? m_bytes[i] : 0; }
    void CopyFrom(const SubgameDescriptionBase& other) override;

private:
    void Build(const SubgameSetup* setup);

    const SubgameSetup* m_setup = nullptr;
    uint8_t             m_bytes[SubgameSetup::kByteCount] = {};
};
