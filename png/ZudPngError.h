// The PNG codec's one exception type. Its messages are fixed English texts that callers and
// tests compare literally, so each is written where it is raised and nowhere else.
#pragma once

#include "Exceptions.h"

// An invalid graphic with a fixed English message.
class EZUDPNG : public EInvalidGraphic {
    using EInvalidGraphic::EInvalidGraphic;
};
