// TGraphic: the base of every picture class (bitmaps, PNG, JPEG). It carries the change and
// progress events, loading and saving through streams, copying between classes and the
// clipboard form. TPicture keeps the registry of picture classes by file extension.
//
// Copying: Dest.Assign(&Source) first lets Dest take what it understands; otherwise it asks
// Source.AssignTo(Dest); a pair neither side knows raises EConvertError.
// SaveToFile writes through a temporary file beside the target and renames it over the target
// only when SaveToStream finished, so a failed save leaves no partial file behind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "Palette.h"
#include "Streams.h"
#include "Types.h"

class TBitmap;
class TCanvas;

enum TProgressStage : std::uint8_t { psStarting, psRunning, psEnding };

using TNotifyEvent = std::function<void(TObject* sender)>;
using TProgressEvent =
    std::function<void(TObject* sender, TProgressStage stage, std::uint8_t percentDone,
                       bool redrawNow, const TRect& r, const std::string& msg)>;

// Clipboard formats; CF_BITMAP is the one picture format the program exchanges.
using TClipboardFormat = std::uint16_t;
constexpr TClipboardFormat CF_BITMAP = 2;

// A clipboard bitmap: 32-bit pixels (blue, green, red, unused), top row first, no padding.
// When HasAlpha is set the fourth byte is the pixel's alpha (not premultiplied).
struct TBitmapHandle {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels;
    bool HasAlpha = false;
};
using HBITMAP = std::unique_ptr<TBitmapHandle>;

class TGraphic : public TObject {
  public:
    TGraphic() = default;

    // Copies source into this graphic; nullptr empties it. See the header comment.
    virtual void Assign(const TGraphic* source);
    void Assign(const TGraphic& source) { Assign(&source); }
    virtual void AssignTo(TGraphic& dest) const;

    virtual bool GetEmpty() const = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual void SetWidth(int value) = 0;
    virtual void SetHeight(int value) = 0;
    virtual const TLogPalette* GetPalette() const { return nullptr; }
    virtual void SetPalette(HPALETTE) {}
    virtual bool GetTransparent() const { return FTransparent; }
    virtual void SetTransparent(bool value);

    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    virtual void LoadFromFile(const std::string& fileName);
    virtual void SaveToFile(const std::string& fileName);
    virtual void LoadFromClipboardFormat(TClipboardFormat format, const TBitmapHandle* data,
                                         const TLogPalette* palette);
    virtual void SaveToClipboardFormat(TClipboardFormat& format, HBITMAP& data,
                                       HPALETTE& palette) const;
    // Draws the graphic stretched into rect of canvas's bitmap.
    virtual void Draw(TCanvas& canvas, const TRect& rect) const;

    bool GetModified() const { return FModified; }
    bool PaletteModified = false;

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

  protected:
    virtual void Changed();
    void Progress(TObject* sender, TProgressStage stage, std::uint8_t percentDone, bool redrawNow,
                  const TRect& r, const std::string& msg);
    const char* ClassName() const;

    bool FTransparent = false;
    bool FModified = false;
};

// The picture classes known by file extension (case-insensitive, without the dot).
class TPicture {
  public:
    using TFactory = std::function<std::unique_ptr<TGraphic>()>;
    using TClassKey = const void*;

    template <class T>
    static void RegisterFileFormat(const std::string& extension, const std::string& description) {
        Register(extension, description, ClassKey<T>(), [] { return std::make_unique<T>(); });
    }
    template <class T>
    static void UnregisterGraphicClass() {
        Unregister(ClassKey<T>());
    }
    // A new graphic of the class registered for extension ("png", ".PNG"), or nullptr.
    static std::unique_ptr<TGraphic> CreateForExtension(const std::string& extension);
    static std::string DescriptionOf(const std::string& extension);
    // "desc (*.ext)" pairs of every registration, in registration order.
    static std::vector<std::pair<std::string, std::string>> Formats();

  private:
    template <class T>
    static TClassKey ClassKey() {
        static const char key = 0;
        return &key;
    }
    static void Register(const std::string& extension, const std::string& description,
                         TClassKey key, TFactory factory);
    static void Unregister(TClassKey key);
};
