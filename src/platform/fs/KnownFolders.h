// The user's folders that the save store keeps its files in.
#pragma once
#include <string>

namespace plat {

// The user's saved-games folder: $XDG_DATA_HOME when it is an absolute path,
// else $HOME/.local/share (the home folder of the user database when HOME
// is unset or relative). Empty when there is no home folder at all.
std::string SavedGamesFolder();
// The saved-games folder joined with the maker folder "Corvane
// Developments"; empty when there is no saved-games folder.
std::string SaveRootFolder();

}  // namespace plat
