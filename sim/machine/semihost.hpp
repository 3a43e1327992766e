// ARM semihosting for the machine, as picolibc's semihosting support uses it.
// The guest reaches only the console and the feature file: opening any
// other name fails, so a program can never touch the host's files.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "machine/machine.hpp"

namespace varnok {

struct Machine::Semihost {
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

  explicit Semihost(Machine& m) : machine(m) {}
  // Serves the request in r0/r1 and sets r0; true (the core goes on).
  bool handle();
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

  Machine& machine;
  std::map<std::uint32_t, File> files_;
  std::uint32_t next_handle_ = 1;
  int errno_ = 0;
};

}  // namespace varnok
