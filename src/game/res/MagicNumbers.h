// Named tuning numbers of the game, from a compiled-in table.
#pragma once

// The value of the first row whose name matches without regard to case;
// 0.0 for a name that is not in the table (or null).
float GetMagicNumber(const char* name);
