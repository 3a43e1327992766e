// The framing of the GDB remote serial protocol: "$payload#cs" packets with
// a two-digit checksum, '+' / '-' acknowledgements, the interrupt byte 0x03,
// and the hex and binary encodings of packet fields. No I/O here: bytes go
// in, events come out, so the parser can be fed anything (and fuzzed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::gdb {

// Longest payload accepted; qSupported announces it as PacketSize.
constexpr std::size_t kMaxPayload = 0x4000;

struct RspEvent {
  enum class Kind : std::uint8_t {
    Packet,       // a complete packet with a good checksum (payload still escaped)
    BadChecksum,  // a complete packet whose checksum is wrong: answer '-'
    Overlong,     // a packet longer than kMaxPayload (payload dropped): answer with an error
    Ack,          // '+'
    Nak,          // '-': resend the last packet
    Interrupt,    // 0x03 outside a packet
  };
  Kind kind;
  std::string payload;  // for Packet
};

// Splits a byte stream into events. Bytes outside packets other than '+',
// '-' and 0x03 are ignored, as is a '$' that starts over an unfinished packet.
class RspReader {
 public:
  void feed(std::string_view bytes, std::vector<RspEvent>& out);

 private:
  enum class State : std::uint8_t { Idle, Payload, Check1, Check2 };
  State state_ = State::Idle;
  std::string payload_;
  bool overlong_ = false;
  std::uint8_t sum_ = 0;
  int check_ = 0;
};

// "$payload#cs" with the payload's special characters escaped.
std::string frame(std::string_view payload);
// Escapes '$', '#', '}' and '*' of binary data as '}' followed by the byte xor 0x20.
std::string escape_binary(std::string_view data);
// The reverse; nullopt when the data ends inside an escape.
std::optional<std::string> unescape_binary(std::string_view data);

std::string to_hex(std::string_view bytes);
std::string hex32_le(std::uint32_t value);  // a register as gdb wants it: 8 digits, target byte order
std::optional<std::string> from_hex(std::string_view hex);
// A whole hexadecimal field (at most 8 digits for 32 bits); nullopt otherwise.
std::optional<std::uint32_t> parse_hex32(std::string_view text);
std::optional<std::uint32_t> parse_hex32_le(std::string_view text);  // 8 digits, target byte order

}  // namespace varnok::gdb
