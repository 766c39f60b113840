// Filled in with the QMI session: see transport.h.
#include "wwanproto/transport.h"
