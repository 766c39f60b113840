// The MBIM answerer.
#include "wwan_sim_internal.h"

namespace hxtest::wwansim {

std::unique_ptr<Answerer> makeMbimAnswerer(const AnswererOptions &) { return nullptr; }

}  // namespace hxtest::wwansim
