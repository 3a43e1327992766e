// The GDB stub's packet layer and protocol session on arbitrary client
// bytes: the stream is split into packets, acknowledgements and interrupts,
// and every packet is answered by the session on a board, as the server
// would answer it (run requests are answered but not run). Whatever arrives,
// the host stays sound, every reply fits the announced packet size, and a
// reply framed for the wire reads back as the same packet.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.hpp"
#include "check.hpp"
#include "gdb/rsp.hpp"
#include "gdb/server.hpp"

using varnok::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnok;
  // One board for every input (building one per input would dominate the
  // time); 64 KiB of flash keeps erases and loads cheap.
  static Board* board = [] {
    BoardConfig config;
    config.machine.system.memory.flash_size = 64 * 1024;
    return new Board(config);
  }();
  gdb::Session session(*board, [](std::string_view) { return std::optional<Picos>{1'000'000}; });
  gdb::RspReader reader;
  std::vector<gdb::RspEvent> events;
  reader.feed(std::string_view(reinterpret_cast<const char*>(data), size), events);
  for (const gdb::RspEvent& e : events) {
    check(e.kind != gdb::RspEvent::Kind::Packet || e.payload.size() <= gdb::kMaxPayload, "packets fit PacketSize");
    if (e.kind != gdb::RspEvent::Kind::Packet) continue;
    const gdb::Session::Response r = session.handle(e.payload);
    std::vector<std::string> replies = session.take_output();
    replies.push_back(r.reply);
    for (const std::string& reply : replies) {
      check(reply.size() <= gdb::kMaxPayload, "a reply fits PacketSize");
      gdb::RspReader back;
      std::vector<gdb::RspEvent> framed;
      back.feed(gdb::frame(reply), framed);
      check(framed.size() == 1 && framed[0].kind == gdb::RspEvent::Kind::Packet, "a framed reply is one packet");
      check(gdb::unescape_binary(framed[0].payload) == reply, "a framed reply reads back unchanged");
    }
  }
  return 0;
}
