// The names of protocols and session outcomes.
#include "wwanproto/readings.h"

namespace hx::wwan {

const char *protocolName(Protocol protocol) {
    switch (protocol) {
    case Protocol::Qmi: return "qmi";
    case Protocol::Mbim: return "mbim";
    }
    return "qmi";
}

const char *outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Read: return "read";
    case Outcome::OpenFailed: return "open-failed";
    case Outcome::Silent: return "silent";
    case Outcome::NotThisProtocol: return "not-this-protocol";
    case Outcome::HungUp: return "hung-up";
    case Outcome::Cancelled: return "cancelled";
    }
    return "open-failed";
}

}  // namespace hx::wwan
