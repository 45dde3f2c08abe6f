// File helpers shared by every cache: bounded reads, whole-file writes that
// a concurrent reader never sees half done, keeping an unreadable file aside,
// and removing the temporary files of writes that a kill cut short.
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace pelora {

// Reads at most `limit` bytes of the file; anything beyond is left unread.
Result<std::string> readFileLimited(const std::string& path, size_t limit);

// Writes `bytes` to a uniquely named temporary file beside `path` (its name
// followed by ".tmp-" and a random suffix) and renames it over `path`. When no
// unique file can be created, falls back to writeFileViaTmp and reports the
// creation error only if that fall-back fails too.
Result<void> writeFileAtomic(const std::string& path, std::string_view bytes);

// Writes `bytes` to `path` + ".tmp" (created or emptied) and renames it over
// `path`; the fixed temporary name is what the preference and desk files use.
// On failure the temporary file is removed.
Result<void> writeFileViaTmp(const std::string& path, std::string_view bytes);

// Creates the folder and its parents; true when it exists afterwards.
bool makeFolders(const std::string& path);

// How many unreadable versions of one file are kept beside it.
inline constexpr size_t kSetAsideCopies = 5;

// The names under which unreadable versions of `path` are kept, in the
// order they are taken: `path` + ".corrupt", then ".corrupt-2" and so on up
// to kSetAsideCopies names.
std::vector<std::string> setAsideNames(const std::string& path);

// Moves the unreadable file `path` to the first free name of setAsideNames,
// never over an earlier copy; the name it went to. Fails when every name is
// taken (the file then stays where it is) or the move fails.
Result<std::string> moveAside(const std::string& path);

// Keeps `bytes`, an unreadable version of `path` that stays in place, under
// the first free name of setAsideNames, written whole and never over an
// earlier copy; a copy that already holds exactly these bytes is kept as it
// is and named. Fails when every name is taken or the write fails.
Result<std::string> copyAside(const std::string& path, std::string_view bytes);

// True for the names of writeFileAtomic's temporary files: a name, ".tmp-"
// and six letters or digits.
bool isUniqueTemporaryName(std::string_view name);

// Removes from `folder` (not from folders inside it) the temporary files that
// writes cut short by a crash or a kill left behind: regular files, never
// symbolic links, whose names isUniqueTemporaryName accepts and that were
// last changed before `before`. Returns how many were removed; a folder that
// cannot be read removes nothing.
size_t removeLeftoverTemporaries(const std::string& folder, Time before);

}  // namespace pelora
