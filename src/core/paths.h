// Where the program keeps its files. Pure functions of the environment.
#pragma once

#include <string>

namespace pelora {

// The data folder: $LOCALAPPDATA/PeloraNews when LOCALAPPDATA is set; else
// $XDG_DATA_HOME/PeloraNews (default ~/.local/share/PeloraNews); the system's
// temporary folder joined with PeloraNews only when there is no home.
std::string dataFolder();

// The web view's own folder inside the data folder.
std::string webViewFolder();

// `folder` joined with `name` by one "/".
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace pelora
