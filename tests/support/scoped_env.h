#pragma once
// An environment variable set for a scope, and put back as it was after it.
//
//   test::ScopedEnv cache("XDG_CACHE_HOME", home.filePath("cache"));

#include <QByteArray>
#include <QString>

namespace mirelvoss::test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QString& value)
      : name_(name), was_(qgetenv(name)), wasSet_(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value.toLocal8Bit());
  }
  ~ScopedEnv() {
    if (wasSet_) {
      qputenv(name_, was_);
    } else {
      qunsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  QByteArray was_;
  bool wasSet_;
};

}  // namespace mirelvoss::test
