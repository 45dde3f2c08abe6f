// Failures as values: an `Error` carries the text shown to users (a source's
// status error, a log line) and, for HTTP status failures, the status code.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace pelora {

struct Error {
  std::string message;
  int httpStatus = 0;  // set when the failure is an HTTP status outside 2xx

  Error() = default;
  explicit Error(std::string text, int status = 0) : message(std::move(text)), httpStatus(status) {}
};

template <class T>
using Result = tl::expected<T, Error>;

// A failed Result: `return fail("not a feed");`
inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(Error e) {
  return tl::unexpected<Error>(std::move(e));
}

}  // namespace pelora
