// The MBIM answerer.
#include "wwan_sim_internal.h"

namespace hxtest::wwansim {

namespace {

class Silent final : public Answerer {
public:
    void consume(std::string &buffer, Outbox &out) override {
        out.log("in mbim ignored bytes=" + std::to_string(buffer.size()));
        buffer.clear();
    }
};

}  // namespace

std::unique_ptr<Answerer> makeMbimAnswerer(const AnswererOptions &) { return std::make_unique<Silent>(); }

}  // namespace hxtest::wwansim
