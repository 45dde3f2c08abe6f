// Diagnostics: one line each on standard error, prefixed with the local date
// and time ("2026/12/15 03:18:12 "). Safe to call from any thread.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace pelora {

void logLine(std::string_view message);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace pelora
