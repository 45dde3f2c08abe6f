// File helpers shared by every cache: bounded reads and whole-file writes that
// a concurrent reader never sees half done. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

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

}  // namespace pelora
