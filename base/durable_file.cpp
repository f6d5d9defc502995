#include "base/durable_file.h"

#include <system_error>
#include <utility>
#include <vector>

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mirelvoss {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& from, const fs::path& to, int code) {
  throw fs::filesystem_error(what, from, to, std::error_code(code, std::generic_category()));
}

#ifdef Q_OS_UNIX

// Closes on every way out; close() is checked where it matters by taking the descriptor.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int take() { return std::exchange(fd, -1); }
};

// 0, or the errno of the read or write that failed.
int copyBytes(int in, int out) {
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
}

#endif

}  // namespace

void syncFolder(const fs::path& folder) {
#ifdef Q_OS_UNIX
  Descriptor dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) fail("cannot open the folder to sync it", folder, {}, errno);
  // EINVAL: a file system that has nothing to sync for a folder.
  if (::fsync(dir.fd) != 0 && errno != EINVAL) fail("cannot sync the folder", folder, {}, errno);
#else
  (void)folder;
#endif
}

void copyFileDurably(const fs::path& from, const fs::path& partial, const fs::path& to) {
#ifdef Q_OS_UNIX
  int error = 0;
  {
    Descriptor in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) fail("cannot open the file to copy", from, {}, errno);
    Descriptor out{::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (out.fd < 0) {
      error = errno;
    } else {
      error = copyBytes(in.fd, out.fd);
      // A left-over file of that name kept its own mode.
      if (!error && ::fchmod(out.fd, 0600) != 0) error = errno;
      if (!error && ::fsync(out.fd) != 0) error = errno;
      if (!error && ::close(out.take()) != 0) error = errno;
    }
  }
  if (!error && ::rename(partial.c_str(), to.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(partial.c_str());
    fail("cannot copy the file", from, to, error);
  }
  syncFolder(to.parent_path());
#else
  fs::copy_file(from, partial, fs::copy_options::overwrite_existing);
  fs::rename(partial, to);
#endif
}

void linkOrCopyFile(const fs::path& from, const fs::path& partial, const fs::path& to) {
#ifdef Q_OS_UNIX
  std::error_code ignored;
  fs::remove(partial, ignored);
  // Already linked by an earlier run (a rename onto the same file would do nothing).
  if (fs::exists(to, ignored) && fs::equivalent(from, to, ignored)) {
    if (::chmod(to.c_str(), 0600) != 0) fail("cannot make the file private", to, {}, errno);
    return;
  }
  if (::link(from.c_str(), partial.c_str()) == 0) {
    int error = 0;
    if (::chmod(partial.c_str(), 0600) != 0) error = errno;
    if (!error && ::rename(partial.c_str(), to.c_str()) != 0) error = errno;
    if (error) {
      ::unlink(partial.c_str());
      fail("cannot link the file", from, to, error);
    }
    syncFolder(to.parent_path());
    return;
  }
  // Another file system, or one without hard links.
#endif
  copyFileDurably(from, partial, to);
}

}  // namespace mirelvoss
