// The owner's hooks into the PNG codec's row path. Both are plain std::function values; an
// empty one counts as unassigned and the codec then skips the step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Graphic.h"

// Called for every raw row when a password is in force; may change the row in place.
using TZUDPNGDECodeEvent = std::function<void(TObject* sender, std::uint8_t* pbuf, int buflen,
                                              int lineno, const std::string& password)>;
// Asked for the password when a file says its rows are encoded; may replace it.
using TZUDPNGPasswordEvent = std::function<void(TObject* sender, std::string& password)>;
