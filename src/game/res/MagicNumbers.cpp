/*
 * Looks up named tuning values for the interface colours, audio damping and font sizes in a fixed
 * table compiled into the program.
 */
#include "game/res/MagicNumbers.h"

#include <strings.h>

namespace {

struct MagicRow {
    const char* name;
    float       value;
};

constexpr MagicRow kMagicNumbers[] = {
    {"GUI_BaseLightR", 227.0f},
    {"GUI_BaseLightG", 201.0f},
    {"GUI_BaseLightB", 161.0f},
    {"GUI_BaseDarkR", 200.0f},
    {"GUI_BaseDarkG", 157.0f},
    {"GUI_BaseDarkB", 130.0f},
    {"GUI_UserLightR", 199.0f},
    {"GUI_UserLightG", 160.0f},
    {"GUI_UserLightB", 113.0f},
    {"GUI_UserDarkR", 227.0f},
    {"GUI_UserDarkG", 201.0f},
    {"GUI_UserDarkB", 161.0f},
    {"GUI_TRCTextR", 0.0f},
    {"GUI_TRCTextG", 0.0f},
    {"GUI_TRCTextB", 0.0f},
    {"Audio_MinigameSFXDamping", 0.55f},
    {"Audio_MinigameMusicDamping", 0.6f},
    {"Audio_MinigameMusicLevel", 0.75f},
    {"Audio_ConversationDamping", 0.4f},
    {"Audio_MovieVolumeMultiplier", 1.0f},
    {"StandardFontSize", 32.0f},
    {"SmallFontSize", 22.0f},
};

}  // namespace

float GetMagicNumber(const char* name) {
    if (!name) return 0.0f;
    for (const MagicRow& row : kMagicNumbers)
        if (strcasecmp(row.name, name) == 0) return row.value;
    return 0.0f;
}
