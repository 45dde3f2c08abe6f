// A folder of the program's that no other local user can enter or plant
// files in: the session's runtime folder joined with "PeloraNews" when the
// session has one ($XDG_RUNTIME_DIR), else "private" inside the data folder.
// The folder is made with mode 0700 and refused when it is a link, belongs
// to someone else or lets others in. Functions of the environment and the
// file system; safe from any thread.
#pragma once

#include <string>

#include "core/error.h"

namespace pelora {

// Where the private folder is for this environment (not created).
std::string privateFolderPath();

// Makes `path` (its parents as needed) a private folder of the current user
// and answers it; fails when an existing entry there is not a folder of this
// user's, or is a symbolic link. A folder of ours that lets others in is
// closed to them.
Result<std::string> makePrivateFolder(const std::string& path);

// makePrivateFolder(privateFolderPath()).
Result<std::string> privateFolder();

}  // namespace pelora
