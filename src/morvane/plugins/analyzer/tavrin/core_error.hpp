// The one exception of tavrin's plain C++ core: an input it cannot take.
#pragma once

#include <exception>

namespace morvane::tavrin {

// Not one of the standard exceptions with a message: their constructors belong to C++
// runtimes newer (GCC 5) than the oldest the wheels run on.
class CoreError : public std::exception {
 public:
  explicit CoreError(const char* message) noexcept : message_(message) {}
  const char* what() const noexcept override { return message_; }

 private:
  const char* message_;
};

}  // namespace morvane::tavrin
