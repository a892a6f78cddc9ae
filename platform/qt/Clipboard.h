// The system clipboard as the program sees it: one picture format, CF_BITMAP.
#pragma once

#include "Graphic.h"

class TClipboard {
  public:
    bool HasFormat(TClipboardFormat format) const;
    // A copy of the clipboard's picture in that format, or nullptr.
    HBITMAP GetAsHandle(TClipboardFormat format) const;
    // The clipboard takes the picture over.
    void SetAsHandle(TClipboardFormat format, HBITMAP data);
};

TClipboard& Clipboard();
