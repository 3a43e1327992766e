// Flash memory interface (FLASH, 0x40022000). ACR sets the flash timing that
// the core's cost model applies to every fetch and data access from flash:
// Bus::FlashTiming{wait_states = ACR.LATENCY, prefetch = ACR.PRFTBS}, set on
// every ACR write and reset. The core reads it whenever it charges a cost: a
// fetch after a branch costs 2 + wait states, a data load from flash + wait
// states, and with the prefetch buffer off every new 64-bit flash line of a
// sequential fetch + wait states (with it on, sequential fetches hide them).
// HLFCYA is stored and has no timing effect. The programming registers (keys, SR, CR, AR,
// option bytes) read their reset values; flash programming is not modelled:
// the keys are write-only and CR stays locked.
#pragma once

#include "bus/bus.hpp"
#include "periph/regs.hpp"

namespace varnok {

// The fields of the FLASH registers (SR and CR serve both banks: SR2, CR2).
namespace flash_fields {
using regs::Field;
using namespace regs::access;
// ACR
inline constexpr Field LATENCY{"LATENCY", 0, 2, RW}, HLFCYA{"HLFCYA", 3, 1, RW}, PRFTBE{"PRFTBE", 4, 1, RW},
                       PRFTBS{"PRFTBS", 5, 1, RO};
// KEYR, OPTKEYR, AR (FAR: a system header defines FAR), OBR, WRPR
inline constexpr Field FKEYR{"FKEYR", 0, 32, WO}, OPTKEYR{"OPTKEYR", 0, 32, WO}, AR_FAR{"FAR", 0, 32, WO},
                       OBR{"OBR", 0, 32, RO}, WRP{"WRP", 0, 32, RO};
// SR, CR
inline constexpr Field BSY{"BSY", 0, 1, RO}, PGERR{"PGERR", 2, 1, RO}, WRPRTERR{"WRPRTERR", 4, 1, RO},
                       EOP{"EOP", 5, 1, RO}, LOCK{"LOCK", 7, 1, RO};
}  // namespace flash_fields

class FlashInterface final : public regs::RegisterFile {
 public:
  enum Reg : std::uint32_t { ACR = 0x00, KEYR = 0x04, OPTKEYR = 0x08, SR = 0x0C, CR = 0x10, AR = 0x14, OBR = 0x1C,
                             WRPR = 0x20, KEYR2 = 0x44, SR2 = 0x4C, CR2 = 0x50, AR2 = 0x54 };

  FlashInterface(PeripheralContext ctx, Bus& bus);
  void reset(ResetKind kind) override;
  Bus::FlashTiming timing() const;

 protected:
  void written(const regs::WriteEvent& e) override;

 private:
  void publish();
  Bus& bus_;

 public:
  // The timing it published lives in the bus's state.
  template <class Archive>
  void state(Archive& ar) {
    RegisterFile::state(ar);
  }
};

}  // namespace varnok
