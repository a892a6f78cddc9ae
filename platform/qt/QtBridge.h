// The one place where the platform layer meets Qt: clipboard, screen depth and
// conversions between TBitmap and QImage. Only this file's .cpp includes Qt headers; callers
// that want QImage include <QImage> themselves.
#pragma once

#include <string>

#include "Bitmap.h"

class QImage;

namespace QtBridge {

// A 32-bit (ARGB32) or indexed copy of the bitmap.
QImage ToQImage(const TBitmap& bitmap);
// Fills bitmap from image: indexed images keep their palette (pf1bit/pf4bit/pf8bit by colour
// count), others arrive as pf32bit (alpha in the fourth byte) or pf24bit when opaque.
void FromQImage(const QImage& image, TBitmap& bitmap);

// The clipboard; each raises EInvalidGraphicOperation without a running GUI application.
bool ClipboardHasBitmap();
HBITMAP ClipboardGetBitmap();  // nullptr when the clipboard holds no picture
void ClipboardSetBitmap(const TBitmapHandle& data);

// Colour depth of the primary screen, 24 without a display.
int ScreenColorDepth();
}  // namespace QtBridge
