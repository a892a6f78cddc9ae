// The workflow both front ends share: reading a picture by its extension, writing the result
// by its extension, and registering the picture classes. The window and vitrane-batch call
// exactly these functions, so the same settings give the same bytes.
//
// Readers and writers are chosen by the upper-cased extension alone (".BMP", ".PNG", ".JPG");
// the content is never sniffed. Codec errors pass out as exceptions with their message texts.
//
// Threads: LoadPicture, SavePicture and ReduceImage run on the calling thread and start helpers
// (the PNG encoder's deflate workers, the page mapping of a large bitmap) only within the
// calling thread's ThreadBudget(). A caller that runs several pictures at once passes each its
// share by opening a TThreadBudgetScope on the thread that runs it; a caller that runs one at
// a time, like the window, opens none and the work may use every core.
#pragma once

#include <string>

#include "Bitmap.h"
#include "HiddenPixels.h"
#include "ThreadBudget.h"

// The text from the last "." of the last path component, dot included; empty when none.
std::string ExtractFileExt(const std::string& fileName);
std::string UpperCase(std::string text);
// fileName without its extension (as ExtractFileExt defines it).
std::string ChangeFileExtToNone(const std::string& fileName);

enum : int { kLoadOk = 0, kLoadUnknownExtension = 1, kLoadNoPicture = 2 };

// Reads fileName into target: 0 when read, 1 when the extension is not one of the three, 2 when
// the file was read but holds no pixels (a reader may accept a file without image data); in
// both failures target is untouched. The picture is read into a temporary first, so a reader
// that fails half-way leaves target as it was. The depth of what arrives is whatever the
// reader produced. hidden receives the pixels the picture leaves fully transparent, with the
// same all-or-nothing rule.
int LoadPicture(TBitmap& target, THiddenPixels& hidden, const std::string& fileName);
int LoadPicture(TBitmap& target, const std::string& fileName);

enum class TSaveResult { Saved, UnknownExtension };

// Writes result to fileName by its extension: ".BMP" 24 bits per pixel, ".PNG" handed to the
// PNG graphic as a 32-bit picture with all its defaults, ".JPG" with the JPEG graphic's
// defaults. Another extension writes nothing. Files are replaced atomically. result keeps its
// pixel format and colours.
TSaveResult SavePicture(TBitmap& result, const std::string& fileName);
// Writes result as a PNG with an alpha channel taken from alphaMask (8-bit, result's size,
// 255 - alpha per pixel); otherwise exactly as SavePicture writes a PNG. Any other extension
// writes nothing.
TSaveResult SavePictureWithAlpha(TBitmap& result, const TBitmap& alphaMask,
                                 const std::string& fileName);

// Picture classes by extension, at program start and end; the screen's depth picks the
// default JPEG pixel format (see RegisterJpeg).
void RegisterPictureFormats(int screenBitsPerPixel = 24);
void UnregisterPictureFormats();
