#pragma once
// The one error of a refused request or event: an HTTP status and the code that the answer
// carries as {"error": code}. The realtime side turns it into its own refusal events.

#include <stdexcept>
#include <string>

namespace mirelvoss::localservice {

class ApiError : public std::runtime_error {
 public:
  ApiError(int status, std::string code)
      : std::runtime_error(code), status_(status), code_(std::move(code)) {}
  int status() const { return status_; }
  const std::string& code() const { return code_; }

 private:
  int status_;
  std::string code_;
};

}  // namespace mirelvoss::localservice
