#include "frontend/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frontend/run.hpp"

namespace varnok::frontend {

namespace {

[[noreturn]] void cannot_write(const char* option, const std::string& path) {
  throw UsageError(std::string(option) + ": cannot write '" + path + "': " + std::strerror(errno));
}

}  // namespace

void OutputPaths::claim(const char* option, const std::string& path) { claimed_.emplace_back(option, path); }

WholeFile::WholeFile(const char* option, std::string path) : option_(option), path_(std::move(path)) {
  std::string probe = temp_name();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) cannot_write(option_, path_);
  ::close(fd);
  ::unlink(probe.c_str());
}

void WholeFile::commit(std::string_view contents) {
  std::string temp = temp_name();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) cannot_write(option_, path_);
  bool ok = true;
  for (std::size_t done = 0; ok && done < contents.size();) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file 0600; give it the permissions a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ok = ok && ::fchmod(fd, 0666 & ~mask) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && std::rename(temp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    cannot_write(option_, path_);
  }
}

}  // namespace varnok::frontend
