// Which handler runs a decoded instruction: one table, by operation
// (handler_table.cpp).
#pragma once

#include <cstdint>

#include "cpu/core.hpp"

namespace varnok::cpu {

// The handler of `d`, whose operation and operands are decoded; `address`
// is where it is (a branch to itself gets the idle-loop handler).
Handler handler_for(const Insn& d, std::uint32_t address);

}  // namespace varnok::cpu
