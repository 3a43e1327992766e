// TCP sockets for the debugger stub: one listening socket, one client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace varnok::gdb {

// A socket file descriptor, closed when destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void close();

 private:
  int fd_ = -1;
};

// Listens on ADDRESS:PORT (IPv4; port 0 picks a free one). Throws
// std::runtime_error with a one-line reason.
Socket listen_on(const std::string& address, std::uint16_t port);
std::uint16_t local_port(const Socket& socket);

// Waits up to `timeout_ms` (-1: for ever) until one of the sockets is
// readable; returns which (0 or 1), or nullopt on time-out or a signal.
std::optional<int> wait_readable(const Socket& first, const Socket& second, int timeout_ms);

// Sends all of `data`; false when the peer is gone.
bool send_all(const Socket& socket, const std::string& data);
// Reads what is there (at least one byte); nullopt when the peer closed or failed.
std::optional<std::string> receive(const Socket& socket);

}  // namespace varnok::gdb
