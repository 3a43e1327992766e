/*
 * Writes through a uniquely named temporary file beside the target, which commit() renames into
 * place and the destructor otherwise deletes.
 */
#include "trace/output_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varnok::trace {

OutputFile::OutputFile(std::string option, std::string path)
    : option_(std::move(option)), path_(std::move(path)), temp_(path_ + ".tmp-XXXXXX") {
  const int fd = ::mkstemp(temp_.data());
  if (fd < 0) fail(errno);
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    // Saved because close and unlink may change errno; the cleanup is done here since a throwing
    // constructor runs no destructor.
    const int error = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    fail(error);
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
}

OutputFile::~OutputFile() {
  if (!file_) return;
  std::fclose(file_);
  ::unlink(temp_.c_str());
}

void OutputFile::commit() {
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  // mkstemp makes the file 0600; give it the permissions a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ok = ::fchmod(::fileno(file_), 0666 & ~mask) == 0 && ok;
  // The call stands before "&& ok" so the stream is closed even after an earlier failure.
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  ok = ok && std::rename(temp_.c_str(), path_.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    ::unlink(temp_.c_str());
    fail(error);
  }
}

void OutputFile::fail(int error) {
  throw OutputError(option_ + ": cannot write '" + path_ + "': " + std::strerror(error));
}

}  // namespace varnok::trace
