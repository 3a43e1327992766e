/*
 * Turns a guest's semihosting request into console traffic, reads of a small in-memory feature
 * file, simulated-time queries or the end of the run. serve wraps dispatch, which either answers
 * directly or hands the parameter block to a helper such as open, read or write. Guest memory is
 * reached through checked accessors that throw BadPointer, so handlers need no error path of their
 * own for bad addresses. Handles from open live in files_ until closed or reset, and failures
 * leave their reason in errno_ for SYS_ERRNO to fetch.
 */
#include "machine/semihost.hpp"

namespace varnok {

namespace {
constexpr std::uint32_t kMaxName = 1024;        // longest name SYS_OPEN accepts
constexpr std::uint32_t kMaxString = 1 << 20;   // longest SYS_WRITE0 string
constexpr std::uint32_t kMaxTransfer = 1 << 24; // longest SYS_READ / SYS_WRITE
}  // namespace

std::uint32_t Semihost::serve(std::uint32_t op, std::uint32_t arg) {
  try {
    // A BadPointer thrown at any depth ends the call here with -1 and EFAULT. Effects made before
    // the throw stay, such as a file position already advanced by read.
    return dispatch(op, arg);
  } catch (const BadPointer&) {
    return fail(kEFAULT);
  }
}

void Semihost::reset() {
  files_.clear();
  next_handle_ = 1;
  errno_ = 0;
}

std::uint32_t Semihost::word(std::uint32_t block, unsigned index) {
  std::uint32_t v = 0;
  if (!host_.read_memory(block + 4 * index, &v, 4)) throw BadPointer{};
  return v;
}

void Semihost::put_word(std::uint32_t address, std::uint32_t value) {
  if (!host_.write_memory(address, &value, 4)) throw BadPointer{};
}

std::string Semihost::bytes(std::uint32_t address, std::uint32_t length) {
  // The buffer is allocated before the guest address is checked, so callers must bound length
  // first.
  std::string out(length, '\0');
  if (length && !host_.read_memory(address, out.data(), length)) throw BadPointer{};
  return out;
}

std::string Semihost::c_string(std::uint32_t address) {
  std::string out;
  // Reading one byte at a time avoids touching memory past the terminator, which may be unmapped.
  // Without a NUL in the first kMaxString bytes the pointer counts as bad.
  for (std::uint32_t i = 0; i < kMaxString; ++i) {
    char c;
    if (!host_.read_memory(address + i, &c, 1)) throw BadPointer{};
    if (c == '\0') return out;
    out.push_back(c);
  }
  throw BadPointer{};
}

Semihost::File* Semihost::file(std::uint32_t handle) {
  const auto it = files_.find(handle);
  return it == files_.end() ? nullptr : &it->second;
}

std::uint32_t Semihost::dispatch(std::uint32_t op, std::uint32_t arg) {
  const Picos now = host_.simulated_time();
  switch (op) {
    case SYS_OPEN: return open(arg);
    // erase returns the number of entries removed, so closing a handle twice gives EBADF the
    // second time.
    case SYS_CLOSE: return files_.erase(word(arg, 0)) ? 0 : fail(kEBADF);
    case SYS_WRITEC: host_.console_write(bytes(arg, 1)); return 0;
    case SYS_WRITE0: host_.console_write(c_string(arg)); return 0;
    case SYS_WRITE: return write(arg);
    case SYS_READ: return read(arg);
    case SYS_READC: return static_cast<std::uint32_t>(host_.console_read());
    case SYS_ISERROR: return static_cast<std::int32_t>(word(arg, 0)) < 0 ? 1 : 0;
    case SYS_ISTTY: {
      const File* f = file(word(arg, 0));
      if (!f) return fail(kEBADF);
      return f->kind == Kind::Features ? 0 : 1;
    }
    case SYS_SEEK: {
      File* f = file(word(arg, 0));
      // Read before the handle is checked, so an unreadable block reports EFAULT even when the
      // handle is also unknown.
      const std::uint32_t to = word(arg, 1);
      if (!f) return fail(kEBADF);
      // Seeking to exactly the size (5) is allowed and means end of file. Refusing more keeps the
      // subtraction in read from wrapping below zero.
      if (f->kind != Kind::Features || to > sizeof kFeatures) return fail(kEINVAL);
      f->position = to;
      return 0;
    }
    case SYS_FLEN: {
      const File* f = file(word(arg, 0));
      if (!f) return fail(kEBADF);
      return f->kind == Kind::Features ? sizeof kFeatures : 0;
    }
    case SYS_TMPNAM:
    case SYS_REMOVE:
    case SYS_RENAME:
    case SYS_SYSTEM: return fail(kEACCES);  // no host files, no host commands
    case SYS_CLOCK: return static_cast<std::uint32_t>(now / 10_ms);
    case SYS_TIME: return static_cast<std::uint32_t>(now / 1_s);
    case SYS_ERRNO: return static_cast<std::uint32_t>(errno_);
    case SYS_GET_CMDLINE: return get_cmdline(arg);
    case SYS_HEAPINFO: {
      // Zeros: the program keeps the heap and stack of its own link map.
      const std::uint32_t block = word(arg, 0);
      // The argument points to a word that holds the block's address, hence the extra indirection
      // before the four writes.
      for (unsigned i = 0; i < 4; ++i) put_word(block + 4 * i, 0);
      return 0;
    }
    case SYS_EXIT: return exit(arg, false);
    case SYS_EXIT_EXTENDED: return exit(arg, true);
    case SYS_ELAPSED: {
      // The 64-bit count goes out low word first: 5 s is 5000000000 ns, stored as 705032704 and
      // then 1.
      const std::uint64_t ticks = now / 1_ns;
      put_word(arg, static_cast<std::uint32_t>(ticks));
      put_word(arg + 4, static_cast<std::uint32_t>(ticks >> 32));
      return 0;
    }
    case SYS_TICKFREQ: return kTickHz;
    default: return fail(kENOSYS);
  }
}

std::uint32_t Semihost::open(std::uint32_t block) {
  const std::uint32_t name_at = word(block, 0), mode = word(block, 1), length = word(block, 2);
  if (length > kMaxName || mode > 11) return fail(kEINVAL);
  const std::string name = bytes(name_at, length);
  // Modes 0-3 are the "r" forms, 4-7 "w", 8-11 "a".
  Kind kind;
  if (name == ":tt")
    kind = mode < 4 ? Kind::ConsoleIn : Kind::ConsoleOut;
  else if (name == ":semihosting-features" && mode < 4)
    kind = Kind::Features;
  else
    return fail(kEACCES);
  // Closing does not free a number for the next open, so a stale handle fails instead of reaching
  // a newer file.
  const std::uint32_t handle = next_handle_++;
  files_[handle] = File{kind};
  return handle;
}

std::uint32_t Semihost::write(std::uint32_t block) {
  File* f = file(word(block, 0));
  const std::uint32_t buffer = word(block, 1), length = word(block, 2);
  if (!f) return fail(kEBADF);
  if (length > kMaxTransfer) return fail(kEINVAL);
  if (f->kind != Kind::ConsoleOut) {
    errno_ = kEBADF;
    // The result counts bytes not written, so a full length means failure. That is why errno_ is
    // set directly rather than through fail, which would return -1.
    return length;  // nothing written
  }
  host_.console_write(bytes(buffer, length));
  return 0;
}

std::uint32_t Semihost::read(std::uint32_t block) {
  File* f = file(word(block, 0));
  const std::uint32_t buffer = word(block, 1), length = word(block, 2);
  if (!f) return fail(kEBADF);
  if (length > kMaxTransfer) return fail(kEINVAL);
  std::string got;
  if (f->kind == Kind::Features) {
    // With position 4 and a request for 10 bytes, left is 1, one byte is copied and the call
    // returns 9.
    const std::uint32_t left = sizeof kFeatures - f->position;
    got.assign(kFeatures + f->position, std::min(left, length));
    f->position += static_cast<std::uint32_t>(got.size());
  } else if (f->kind == Kind::ConsoleIn) {
    // Like a terminal: up to the end of a line or of the input.
    while (got.size() < length) {
      const int c = host_.console_read();
      if (c < 0) break;
      got.push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
  } else {
    errno_ = kEBADF;
  }
  if (!got.empty() && !host_.write_memory(buffer, got.data(), static_cast<std::uint32_t>(got.size())))
    throw BadPointer{};
  // Counts the bytes not delivered: 0 is a full read, and the whole length means end of input or a
  // handle that cannot be read.
  return length - static_cast<std::uint32_t>(got.size());
}

std::uint32_t Semihost::get_cmdline(std::uint32_t block) {
  const std::uint32_t buffer = word(block, 0), length = word(block, 1);
  const std::string& line = host_.command_line();
  // The terminating NUL must fit too: a 9-character line needs a buffer of 10.
  if (line.size() + 1 > length) return fail(kEINVAL);
  if (!host_.write_memory(buffer, line.c_str(), static_cast<std::uint32_t>(line.size() + 1))) throw BadPointer{};
  // The block's length word is overwritten with the line's length, without the NUL.
  put_word(block + 4, static_cast<std::uint32_t>(line.size()));
  return 0;
}

std::uint32_t Semihost::exit(std::uint32_t arg, bool extended) {
  // SYS_EXIT on a 32-bit core passes the reason itself; SYS_EXIT_EXTENDED a
  // block {reason, subcode}, whose subcode is the program's exit status.
  int status = 1;
  if (!extended) {
    status = arg == ADP_Stopped_ApplicationExit ? 0 : 1;
  } else {
    // Caught here rather than in serve so that an unreadable block still ends the run, with status
    // 1.
    try {
      if (word(arg, 0) == ADP_Stopped_ApplicationExit) status = static_cast<std::int32_t>(word(arg, 1));
    } catch (const BadPointer&) {
      status = 1;
    }
  }
  host_.program_exit(status);
  return 0;
}

}  // namespace varnok
