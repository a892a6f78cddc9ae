/*
 * Supplies the default behaviour of TGraphic and the file-extension registry of TPicture. Assign
 * hands the work to the source's AssignTo, whose base version raises EConvertError naming both
 * classes by their demangled names. File loading and saving wrap a stream around LoadFromStream
 * and SaveToStream. The registry is one process-wide list guarded by one mutex, so registration
 * and lookup may run from different threads.
 */
#include "Graphic.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <typeinfo>

#include "Bitmap.h"
#include "PlatformTexts.h"

namespace {
// __cxa_demangle returns a malloc'd buffer, which the unique_ptr releases with std::free; on
// failure the raw type name is returned.
std::string Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string ClassNameOf(const TObject& object) {
    return Demangle(typeid(object).name());
}
}  // namespace

void TGraphic::Assign(const TGraphic* source) {
    // A null source raises EConvertError rather than emptying the graphic.
    if (!source) throw EConvertError("Cannot assign a nil to a " + ClassNameOf(*this));
    source->AssignTo(*this);
}

void TGraphic::AssignTo(TGraphic& dest) const {
    throw EConvertError("Cannot assign a " + ClassNameOf(*this) + " to a " + ClassNameOf(dest));
}

void TGraphic::SetTransparent(bool value) {
    // OnChange fires only when the value actually changes.
    if (value != FTransparent) {
        FTransparent = value;
        Changed();
    }
}

void TGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
    TAtomicFileStream stream(fileName);
    SaveToStream(stream);
    // Commit is reached only when SaveToStream returned; an exception from it skips Commit.
    stream.Commit();
}

void TGraphic::LoadFromClipboardFormat(TClipboardFormat, const TBitmapHandle*, const TLogPalette*) {
    throw EInvalidGraphic(SUnsupportedClipboardFormat);
}

void TGraphic::SaveToClipboardFormat(TClipboardFormat&, HBITMAP&, HPALETTE&) const {
    throw EInvalidGraphic(SUnsupportedClipboardFormat);
}

void TGraphic::Draw(TCanvas& canvas, const TRect& rect) const {
    canvas.StretchDraw(rect, *this);
}

void TGraphic::Changed() {
    // FModified is set before the event, so a handler already sees the graphic as modified.
    FModified = true;
    if (OnChange) OnChange(this);
}

void TGraphic::Progress(TObject* sender, TProgressStage stage, std::uint8_t percentDone,
                        bool redrawNow, const TRect& r, const std::string& msg) {
    if (OnProgress) OnProgress(sender, stage, percentDone, redrawNow, r, msg);
}

namespace {
struct TFormatEntry {
    std::string Extension;  // upper case, no dot
    std::string Description;
    TPicture::TClassKey Key;
    TPicture::TFactory Factory;
};

std::vector<TFormatEntry>& Registry() {
    static std::vector<TFormatEntry> registry;
    return registry;
}
std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Drops one leading dot and upper-cases the rest: ".png" and "png" both become "PNG".
std::string NormaliseExtension(std::string extension) {
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return extension;
}
}  // namespace

void TPicture::Register(const std::string& extension, const std::string& description, TClassKey key,
                        TFactory factory) {
    std::lock_guard lock(RegistryMutex());
    const std::string ext = NormaliseExtension(extension);
    auto& registry = Registry();
    // Each extension keeps one entry: registering it again replaces the old class and moves the
    // entry to the end of the order.
    std::erase_if(registry, [&](const TFormatEntry& e) { return e.Extension == ext; });
    registry.push_back({ext, description, key, std::move(factory)});
}

void TPicture::Unregister(TClassKey key) {
    std::lock_guard lock(RegistryMutex());
    // Removes every extension registered for this class.
    std::erase_if(Registry(), [&](const TFormatEntry& e) { return e.Key == key; });
}

std::unique_ptr<TGraphic> TPicture::CreateForExtension(const std::string& extension) {
    std::lock_guard lock(RegistryMutex());
    const std::string ext = NormaliseExtension(extension);
    for (const auto& e : Registry())
        if (e.Extension == ext) return e.Factory();
    return nullptr;
}

std::string TPicture::DescriptionOf(const std::string& extension) {
    std::lock_guard lock(RegistryMutex());
    const std::string ext = NormaliseExtension(extension);
    for (const auto& e : Registry())
        if (e.Extension == ext) return e.Description;
    return {};
}

std::vector<std::pair<std::string, std::string>> TPicture::Formats() {
    std::lock_guard lock(RegistryMutex());
    std::vector<std::pair<std::string, std::string>> out;
    // Pairs are (description, normalised extension), in registration order.
    for (const auto& e : Registry()) out.emplace_back(e.Description, e.Extension);
    return out;
}
