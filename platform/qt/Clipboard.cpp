/*
 * Hands the program's clipboard calls to QtBridge and accepts only CF_BITMAP. Queries answer false
 * or nullptr for any other format, while storing another format or a null handle raises.
 */
#include "Clipboard.h"

#include "PlatformTexts.h"
#include "QtBridge.h"

bool TClipboard::HasFormat(TClipboardFormat format) const {
    return format == CF_BITMAP && QtBridge::ClipboardHasBitmap();
}

HBITMAP TClipboard::GetAsHandle(TClipboardFormat format) const {
    if (format != CF_BITMAP) return nullptr;
    return QtBridge::ClipboardGetBitmap();
}

void TClipboard::SetAsHandle(TClipboardFormat format, HBITMAP data) {
    if (format != CF_BITMAP || !data) throw EInvalidGraphicOperation(SUnsupportedClipboardFormat);
    QtBridge::ClipboardSetBitmap(*data);
}

// A function-local static, created on the first call and shared by every later caller.
TClipboard& Clipboard() {
    static TClipboard clipboard;
    return clipboard;
}
