// The local user as the game shows it: the login name from the user
// database, else the user id in decimal. Used both as the player's unique id
// and as the display name; nothing else of the account is read.
#pragma once
#include <string>

namespace plat {

// Never empty.
std::string LocalUserName();

}  // namespace plat
