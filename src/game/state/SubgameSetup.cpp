/*
 * Holds the game's single subgame setup record and builds descriptions from it. Acquire creates
 * the record on its first call and refills it on every call. A SetupSubgameDescription keeps a
 * pointer to that record and copies the module list, flags and control context into its
 * SubgameDescription. It makes subgames through CreateLuaSubgame, and picks its name by running
 * the record's rule list against a query.
 */
#include "game/state/SubgameSetup.h"

#include <memory>

#include "game/subgame/LuaSubgame.h"

namespace {

// Released at program exit.
std::unique_ptr<SubgameSetup> g_setup;

// A kFlagByte rule with kByRange, value 2 and high 4 holds for a flag byte of 3. Conditions kNever
// or unknown never hold.
bool RuleHolds(const SubgameNameRule& rule, const SubgameNameQuery& query) {
    uint32_t v = 0;
    switch (rule.condition) {
    case SubgameNameRule::kAlways: return true;
    case SubgameNameRule::kFlagWordSet: v = query.flagWord != 0 ? 1 : 0; break;
    case SubgameNameRule::kFlagByte: v = query.flagByte; break;
    default: return false;
    }
    switch (rule.compare) {
    case SubgameNameRule::kByRange: return v >= rule.value && v <= rule.high;
    case SubgameNameRule::kByTruth: return (v != 0) == (rule.value != 0);
    default: return v == rule.value;
    }
}

}  // namespace

// Rules are tried in order, and the first that holds wins. With no rules, or none holding, the
// entry's own text is returned.
const char* SubgameNameEntry::Select(const SubgameNameQuery& query) const {
    for (uint32_t i = 0; i < ruleCount; ++i)
        if (RuleHolds(rules[i], query)) return rules[i].text;
    return text;
}

void SubgameSetup::Fill() {
    *this = SubgameSetup();
    name.text = "Production\\Brisvell";
    moduleList = "#lua/Production/_brisvellModule";
    extra = "";
    flags = 0x03240040u;
    number1 = 100;
    number2 = 3000;
    controlContext = 11;
    presentMask = 0;
}

SubgameSetup* SubgameSetup::Acquire() {
    if (!g_setup) g_setup = std::make_unique<SubgameSetup>();
    g_setup->Fill();
    return g_setup.get();
}

SetupSubgameDescription::SetupSubgameDescription() { Build(SubgameSetup::Acquire()); }

SetupSubgameDescription::SetupSubgameDescription(const SubgameSetup* setup) { Build(setup); }

void SetupSubgameDescription::Build(const SubgameSetup* setup) {
    m_setup = setup;
    m_data.create = &CreateLuaSubgame;
    if (!setup) return;
    m_data.moduleList = setup->moduleList;
    m_data.flags = setup->flags;
    m_data.controlContext = setup->controlContext;
    // Bit i of presentMask decides whether byte i is copied or zeroed. Fill sets a mask of 0,
    // which zeroes all eight.
    for (uint32_t i = 0; i < SubgameSetup::kByteCount; ++i)
        m_bytes[i] = (setup->presentMask >> i) & 1u ? setup->bytes[i] : 0;
}

fString SetupSubgameDescription::GetName() const {
    if (!m_setup) return fString();
    // The query is default-constructed, so rules based on the flag word or flag byte see zeros.
    const char* text = m_setup->name.Select(SubgameNameQuery());
    return fString(text ? text : "");
}

bool SetupSubgameDescription::HasFlag6() const { return (m_data.flags >> 6) & 1u; }

SubGame* SetupSubgameDescription::Create() { return m_data.create ? m_data.create(m_data) : nullptr; }

void SetupSubgameDescription::CopyFrom(const SubgameDescriptionBase& other) {
    SubgameDescriptionBase::CopyFrom(other);
    // With a source of another subclass, the base data is still copied but the setup pointer
    // becomes null and the bytes are zeroed.
    const auto* same = dynamic_cast<const SetupSubgameDescription*>(&other);
    m_setup = same ? same->m_setup : nullptr;
    for (uint32_t i = 0; i < SubgameSetup::kByteCount; ++i) m_bytes[i] = same ? same->m_bytes[i] : 0;
}
