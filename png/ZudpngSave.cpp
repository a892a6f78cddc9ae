/*
 * Writing a TZUDPNG to a stream is refused: SaveToStream always raises EZUDPNG.
 */
#include "Zudpng.h"

void TZUDPNG::SaveToStream(TStream&) {
    throw EZUDPNG("PNG save is not available");
}
