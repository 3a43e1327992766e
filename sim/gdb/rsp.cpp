#include "gdb/rsp.hpp"

namespace varnok::gdb {

namespace {
constexpr char kDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool needs_escape(char c) { return c == '$' || c == '#' || c == '}' || c == '*'; }
}  // namespace

void RspReader::feed(std::string_view bytes, std::vector<RspEvent>& out) {
  for (const char c : bytes) {
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          state_ = State::Payload;
          payload_.clear();
          overlong_ = false;
          sum_ = 0;
        } else if (c == '+') {
          out.push_back({RspEvent::Kind::Ack, {}});
        } else if (c == '-') {
          out.push_back({RspEvent::Kind::Nak, {}});
        } else if (c == '\x03') {
          out.push_back({RspEvent::Kind::Interrupt, {}});
        }
        break;
      case State::Payload:
        if (c == '#') {
          state_ = State::Check1;
        } else if (c == '$') {
          payload_.clear();  // a new packet starts over the unfinished one
          overlong_ = false;
          sum_ = 0;
        } else {
          sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
          if (payload_.size() < kMaxPayload)
            payload_.push_back(c);
          else
            overlong_ = true;
        }
        break;
      case State::Check1:
        check_ = hex_value(c);
        state_ = State::Check2;
        break;
      case State::Check2: {
        const int low = hex_value(c);
        state_ = State::Idle;
        if (check_ < 0 || low < 0 || ((check_ << 4) | low) != sum_) {
          out.push_back({RspEvent::Kind::BadChecksum, {}});
        } else if (overlong_) {
          out.push_back({RspEvent::Kind::Overlong, {}});
        } else {
          out.push_back({RspEvent::Kind::Packet, std::move(payload_)});
        }
        payload_.clear();
        break;
      }
    }
  }
}

std::string escape_binary(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (const char c : data) {
    if (needs_escape(c)) {
      out.push_back('}');
      out.push_back(static_cast<char>(c ^ 0x20));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> unescape_binary(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '}') {
      out.push_back(data[i]);
      continue;
    }
    if (++i == data.size()) return std::nullopt;
    out.push_back(static_cast<char>(data[i] ^ 0x20));
  }
  return out;
}

std::string frame(std::string_view payload) {
  const std::string body = escape_binary(payload);
  std::uint8_t sum = 0;
  for (const char c : body) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  std::string out = "$" + body + "#";
  out.push_back(kDigits[sum >> 4]);
  out.push_back(kDigits[sum & 15]);
  return out;
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string hex32_le(std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 24)};
  return to_hex(std::string_view(bytes, 4));
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  return out;
}

std::optional<std::uint32_t> parse_hex32(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (const char c : text) {
    const int d = hex_value(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return v;
}

std::optional<std::uint32_t> parse_hex32_le(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  const auto bytes = from_hex(text);
  if (!bytes) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>((*bytes)[static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace varnok::gdb
