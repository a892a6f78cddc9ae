/*
 * Chooses a reader or writer by the upper-cased file extension, builds the hidden-pixel mask while
 * a picture is read, and registers the picture classes. Loading works in temporaries that are
 * swapped into the caller's objects only on success. Saving switches the bitmap to the depth each
 * writer takes for the length of the call.
 */
#include "Workflow.h"

#include <algorithm>
#include <cctype>

#include "Jpeg.h"
#include "ZudPng.h"

std::string ExtractFileExt(const std::string& fileName) {
    const auto slash = fileName.find_last_of('/');
    const auto dot = fileName.find_last_of('.');
    // Only '/' separates path components: "dir.v/file" has no extension, and "a.tar.gz" gives
    // ".gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return fileName.substr(dot);
}

std::string UpperCase(std::string text) {
    // The cast to unsigned char keeps bytes above 127 a valid argument to toupper.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string ChangeFileExtToNone(const std::string& fileName) {
    // The cut is by the extension's length, so a name without one comes back whole.
    return fileName.substr(0, fileName.size() - ExtractFileExt(fileName).size());
}

int LoadPicture(TBitmap& target, THiddenPixels& hidden, const std::string& fileName) {
    const std::string ext = UpperCase(ExtractFileExt(fileName));
    TBitmap loaded;
    THiddenPixels found;
    if (ext == ".BMP") {
        loaded.LoadFromFile(fileName);
        // BMP and PNG produce a mask; a JPEG leaves found empty.
        found = THiddenPixels::Of(loaded);
    } else if (ext == ".PNG") {
        // Decoding straight into the bitmap (the PNG graphic shows it as its image) gives the
        // same picture as decoding into the graphic and copying, without a second raster.
        TZUDPNG png;
        png.SetImage(&loaded);
        png.LoadFromFile(fileName);
        // A gray picture's transparent colour is its raw sample, which for depths below 8 is
        // the entry's index, not the entry's colour.
        const TPixelFormat format = loaded.GetPixelFormat();
        // Example: a 4-bit gray image whose transparent sample is 3 gets the key 0x01000003, which
        // Of then matches against index 3.
        if (png.GrayScale && loaded.GetTransparent() &&
            (format == pf1bit || format == pf4bit || format == pf8bit))
            loaded.SetTransparentColor(static_cast<TColor>(
                0x01000000u | (static_cast<std::uint32_t>(loaded.GetTransparentColor()) & 0xFFu)));
        found = THiddenPixels::Of(loaded);
        // The alpha mask is read only when the decode produced pixels, because AddAlphaMask checks
        // the mask's size against found.
        if (png.HasAlpha && !loaded.GetEmpty()) found.AddAlphaMask(png.InternalAlphaBitmap());
    } else if (ext == ".JPG") {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(fileName);
        loaded.Assign(&jpeg);
    } else {
        return kLoadUnknownExtension;
    }
    // This check comes before either swap, so on this failure both target and hidden keep their
    // old contents.
    if (loaded.GetEmpty()) return kLoadNoPicture;
    target.Swap(loaded);
    hidden.Swap(found);
    return kLoadOk;
}

int LoadPicture(TBitmap& target, const std::string& fileName) {
    // The mask is built and then discarded.
    THiddenPixels unused;
    return LoadPicture(target, unused, fileName);
}

TSaveResult SavePicture(TBitmap& result, const std::string& fileName) {
    const std::string ext = UpperCase(ExtractFileExt(fileName));
    if (ext == ".BMP") {
        // The scope's destructor restores the format, also when SaveToFile throws.
        TPixelFormatScope as24(result, pf24bit);
        result.SaveToFile(fileName);
        return TSaveResult::Saved;
    }
    if (ext == ".PNG") {
        TPixelFormatScope as32(result, pf32bit);  // 24-bit again on every way out
        TZUDPNG png;
        png.Assign(&result);
        png.SaveToFile(fileName);
        return TSaveResult::Saved;
    }
    if (ext == ".JPG") {
        TJPEGImage jpeg;
        // There is no format scope here: the JPEG graphic is assigned the bitmap at whatever depth
        // it has.
        jpeg.Assign(&result);
        jpeg.SaveToFile(fileName);
        return TSaveResult::Saved;
    }
    return TSaveResult::UnknownExtension;
}

TSaveResult SavePictureWithAlpha(TBitmap& result, const TBitmap& alphaMask,
                                 const std::string& fileName) {
    // The extension is checked first, so any other extension neither converts nor writes.
    if (UpperCase(ExtractFileExt(fileName)) != ".PNG") return TSaveResult::UnknownExtension;
    TPixelFormatScope as32(result, pf32bit);
    TZUDPNG png;
    png.Assign(&result);
    png.HasAlpha = true;
    // The encoder reads the mask only; the graphic never frees it.
    png.AlphaMask = const_cast<TBitmap*>(&alphaMask);
    png.SaveToFile(fileName);
    return TSaveResult::Saved;
}

void RegisterPictureFormats(int screenBitsPerPixel) {
    TPicture::RegisterFileFormat<TBitmap>("bmp", "Bitmaps");
    RegisterZudpng();
    RegisterJpeg(screenBitsPerPixel);
}

void UnregisterPictureFormats() {
    // Unregistered in the reverse order of registration.
    UnregisterJpeg();
    UnregisterZudpng();
    TPicture::UnregisterGraphicClass<TBitmap>();
}
