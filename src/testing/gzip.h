// gzip packing for tests and the simulated world (the program itself only
// unpacks). Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace pelora::testing {

std::string gzip(std::string_view plain);

}  // namespace pelora::testing
