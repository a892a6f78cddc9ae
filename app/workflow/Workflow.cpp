#include "Workflow.h"

#include <algorithm>
#include <cctype>

#include "Jpeg.h"
#include "ZudPng.h"

std::string ExtractFileExt(const std::string& fileName) {
    const auto slash = fileName.find_last_of('/');
    const auto dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return fileName.substr(dot);
}

std::string UpperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string ChangeFileExtToNone(const std::string& fileName) {
    return fileName.substr(0, fileName.size() - ExtractFileExt(fileName).size());
}

int LoadPicture(TBitmap& target, const std::string& fileName) {
    const std::string ext = UpperCase(ExtractFileExt(fileName));
    TBitmap loaded;
    if (ext == ".BMP") {
        loaded.LoadFromFile(fileName);
    } else if (ext == ".PNG") {
        // Decoding straight into the bitmap (the PNG graphic shows it as its image) gives the
        // same picture as decoding into the graphic and copying, without a second raster.
        TZUDPNG png;
        png.SetImage(&loaded);
        png.LoadFromFile(fileName);
    } else if (ext == ".JPG") {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(fileName);
        loaded.Assign(&jpeg);
    } else {
        return kLoadUnknownExtension;
    }
    target.Swap(loaded);
    return kLoadOk;
}

TSaveResult SavePicture(TBitmap& result, const std::string& fileName) {
    const std::string ext = UpperCase(ExtractFileExt(fileName));
    if (ext == ".BMP") {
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
        jpeg.Assign(&result);
        jpeg.SaveToFile(fileName);
        return TSaveResult::Saved;
    }
    return TSaveResult::UnknownExtension;
}

void RegisterPictureFormats() {
    TPicture::RegisterFileFormat<TBitmap>("bmp", "Bitmaps");
    RegisterZudpng();
    RegisterJpeg();
}

void UnregisterPictureFormats() {
    UnregisterJpeg();
    UnregisterZudpng();
    TPicture::UnregisterGraphicClass<TBitmap>();
}
