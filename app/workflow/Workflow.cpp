#include "Workflow.h"

#include <algorithm>
#include <cctype>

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
    return TSaveResult::UnknownExtension;
}

void RegisterPictureFormats() {}
void UnregisterPictureFormats() {}
