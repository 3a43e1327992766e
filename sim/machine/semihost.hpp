// ARM semihosting, as picolibc's semihosting support uses it. The guest
// reaches only the console and the feature file: opening any other name
// fails, so a program can never touch the host's files. Semihosting sees the
// system it serves only through SemihostHost (the machine implements it).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "time/time.hpp"

namespace varnok {

// What semihosting needs of the system that serves it.
class SemihostHost {
 public:
  // Guest memory, as a debugger reaches it (no access log, no watchpoint);
  // false when a byte of the range has nothing behind it.
  virtual bool read_memory(std::uint32_t address, void* into, std::uint32_t length) = 0;
  virtual bool write_memory(std::uint32_t address, const void* from, std::uint32_t length) = 0;
  virtual Picos simulated_time() = 0;
  // The program's console: text it writes, and its input (the next byte, or
  // -1 at the end of the input).
  virtual void console_write(std::string_view text) = 0;
  virtual int console_read() = 0;
  // What SYS_GET_CMDLINE reports.
  virtual const std::string& command_line() const = 0;
  // The program exited with `status`: the run ends.
  virtual void program_exit(int status) = 0;

 protected:
  ~SemihostHost() = default;
};

class Semihost {
 public:
  // Operation numbers (r0).
  enum Op : std::uint32_t {
    SYS_OPEN = 0x01,
    SYS_CLOSE = 0x02,
    SYS_WRITEC = 0x03,
    SYS_WRITE0 = 0x04,
    SYS_WRITE = 0x05,
    SYS_READ = 0x06,
    SYS_READC = 0x07,
    SYS_ISERROR = 0x08,
    SYS_ISTTY = 0x09,
    SYS_SEEK = 0x0A,
    SYS_FLEN = 0x0C,
    SYS_TMPNAM = 0x0D,
    SYS_REMOVE = 0x0E,
    SYS_RENAME = 0x0F,
    SYS_CLOCK = 0x10,
    SYS_TIME = 0x11,
    SYS_SYSTEM = 0x12,
    SYS_ERRNO = 0x13,
    SYS_GET_CMDLINE = 0x15,
    SYS_HEAPINFO = 0x16,
    SYS_EXIT = 0x18,
    SYS_EXIT_EXTENDED = 0x20,
    SYS_ELAPSED = 0x30,
    SYS_TICKFREQ = 0x31,
  };
  static constexpr std::uint32_t ADP_Stopped_ApplicationExit = 0x20026;
  // Feature file contents: magic and one byte of feature bits. Only
  // SH_EXT_EXIT_EXTENDED (bit 0) is offered: stdout and stderr share the console.
  static constexpr char kFeatures[] = {'S', 'H', 'F', 'B', 0x01};
  // errno values reported through SYS_ERRNO (newlib/picolibc numbering).
  static constexpr int kEBADF = 9, kEACCES = 13, kEFAULT = 14, kEINVAL = 22, kENOSYS = 88;
  // SYS_ELAPSED counts nanoseconds of simulated time.
  static constexpr std::uint32_t kTickHz = 1'000'000'000;

  explicit Semihost(SemihostHost& host) : host_(host) {}
  // Serves operation `op` (r0) with parameter `arg` (r1); the result is r0's.
  std::uint32_t serve(std::uint32_t op, std::uint32_t arg);
  // Closes every handle (the core was reset).
  void reset();

  template <class Archive>
  void state(Archive& ar) {
    ar(files_, next_handle_, errno_);
  }

 private:
  enum class Kind : std::uint8_t { ConsoleIn, ConsoleOut, Features };
  struct File {
    Kind kind;
    std::uint32_t position = 0;
    template <class Archive>
    void state(Archive& ar) {
      ar(kind, position);
    }
  };
  struct BadPointer {};

  std::uint32_t dispatch(std::uint32_t op, std::uint32_t arg);
  std::uint32_t fail(int error) {
    errno_ = error;
    return 0xFFFFFFFFu;
  }
  std::uint32_t word(std::uint32_t block, unsigned index);
  void put_word(std::uint32_t address, std::uint32_t value);
  std::string bytes(std::uint32_t address, std::uint32_t length);
  std::string c_string(std::uint32_t address);
  File* file(std::uint32_t handle);

  std::uint32_t open(std::uint32_t block);
  std::uint32_t write(std::uint32_t block);
  std::uint32_t read(std::uint32_t block);
  std::uint32_t get_cmdline(std::uint32_t block);
  std::uint32_t exit(std::uint32_t arg, bool extended);

  SemihostHost& host_;
  std::map<std::uint32_t, File> files_;
  std::uint32_t next_handle_ = 1;
  int errno_ = 0;
};

}  // namespace varnok
