// The escaping of named preference names for the settings key. The key's
// store cannot hold a value name with "=", CR or LF, so those characters
// (and the escape character "%" itself) are written as "%" and two hex
// digits; every other name is stored as it is.
#pragma once
#include <string>

std::string EscapePreferenceName(const char* name);
