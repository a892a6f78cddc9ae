// JPEG pictures: TJPEGImage loads and saves JPEG files over libjpeg-turbo and hands the picture
// to a TBitmap.
//
// Calling it: LoadFromFile/LoadFromStream holds the whole stream in memory and parses its header
// at once (an empty stream is held without a check); bitmap.Assign(&jpeg) decodes it. For
// saving, jpeg.Assign(&bitmap) keeps a copy of the bitmap and SaveToFile/SaveToStream encodes it
// (a zero-sized bitmap writes nothing). RegisterJpeg() at program start enters the class in the
// picture registry and fixes the default pixel format from the screen.
//
// Guarantees: every fatal codec error becomes EJPEG "JPEG エラー #<code>" with libjpeg's own
// message code; codec warnings are dropped. The header's size is checked against
// kMaxBitmapPixels (and sides over the codec's limit of 65500) with SJPEGImageTooLarge before
// the codec takes any decode memory, and so is the coefficient buffer of a multi-scan picture
// against what a 24-bit bitmap at the cap holds; the codec's other whole-picture buffers get what
// the picture's size can need and never more than 1 GiB. A stream may have at most kMaxJpegScans
// scans, and its scans together may visit a bounded number of blocks (SJPEGTooManyScans with
// the scans this picture could have had). The codec never exits the process. Memory: the encoded
// stream, one decoded bitmap (kept until the stream changes) and the codec's working storage while
// it runs.
//
// Not done here: resizing (SetWidth/SetHeight raise), metadata, lossless transforms.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Exceptions.h"
#include "Graphic.h"

// The JPEG adapter's error: an invalid graphic with one of the texts below.
class EJPEG : public EInvalidGraphic {
    using EInvalidGraphic::EInvalidGraphic;
};

// "%d" is libjpeg's message code in decimal.
inline constexpr const char* SJPEGError = "JPEG エラー #%d";
inline constexpr const char* SChangeJPGSize = "JPEG イメージのサイズは変更できません";
// "%d x %d" is the size the file's header declares.
inline constexpr const char* SJPEGImageTooLarge = "JPEG イメージが大きすぎます (%d x %d)";
// "%d" is the limit on scans.
inline constexpr const char* SJPEGTooManyScans = "JPEG イメージのスキャンが多すぎます (上限 %d)";
inline constexpr const char* SJPEGFileTooLarge = "JPEG ファイルが大きすぎます";
inline constexpr const char* SJPEGQualityRange = "JPEG の画質は 1 から 100 までです";
inline constexpr const char* SJPEGDescription = "JPEG イメージファイル";

// The message of a codec error with the given libjpeg message code.
std::string JpegErrorText(int code);

// Streams that run longer than this many scans are refused: real encoders write at most a few
// dozen, and each scan costs a pass over the whole picture.
inline constexpr int kMaxJpegScans = 500;
// Larger held streams are refused before they are read into memory.
inline constexpr std::int64_t kMaxJpegStreamSize = kMaxBitmapPixels * 4 + (std::int64_t{1} << 20);

enum class TJPEGPerformance : std::uint8_t { jpBestQuality, jpBestSpeed };
enum class TJPEGPixelFormat : std::uint8_t { jf24Bit, jf8Bit };
// Output size: full, 1/2, 1/4 or 1/8 of each dimension.
enum class TJPEGScale : std::uint8_t { jsFullSize, jsHalf, jsQuarter, jsEighth };
static_assert(static_cast<int>(TJPEGScale::jsEighth) == 3);

struct TJPEGSettings {
    int CompressionQuality = 90;  // 1..100
    bool Grayscale = false;
    TJPEGPerformance Performance = TJPEGPerformance::jpBestQuality;
    TJPEGPixelFormat PixelFormat = TJPEGPixelFormat::jf24Bit;
    bool ProgressiveDisplay = false;
    bool ProgressiveEncoding = false;
    TJPEGScale Scale = TJPEGScale::jsFullSize;
    bool Smoothing = true;
};

// The process-wide defaults every new TJPEGImage copies. Meant to be set at program start,
// on the window's thread, before any picture object exists.
TJPEGSettings& JPEGDefaults();

// 8-bit output for screens of 8 or fewer bits per pixel, 24-bit otherwise.
TJPEGPixelFormat PixelFormatForScreenDepth(int bitsPerPixel);

// Registers TJPEGImage for "jpeg" and "jpg" and sets the default pixel format from the depth
// of the primary screen, which only a program with a screen knows: one without counts as
// 24-bit. UnregisterJpeg removes the registration.
void RegisterJpeg(int screenBitsPerPixel = 24);
void UnregisterJpeg();

// A complete JPEG stream and what its header says. Shared, never changed once built, so
// pictures assigned from one another can hold the same one.
class TJPEGData {
  public:
    TJPEGData() = default;
    // Parses the header of bytes; raises EJPEG when it is not a JPEG stream with an image. An
    // empty stream is kept without a check and has size 0.
    explicit TJPEGData(std::vector<std::uint8_t> bytes);

    const std::vector<std::uint8_t>& Data() const { return FData; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    bool Grayscale() const { return FGrayscale; }
    bool Progressive() const { return FProgressive; }

  private:
    std::vector<std::uint8_t> FData;
    int FWidth = 0;
    int FHeight = 0;
    bool FGrayscale = false;
    bool FProgressive = false;
};

class TJPEGImage : public TGraphic {
  public:
    TJPEGImage();
    ~TJPEGImage() override;

    // From another TJPEGImage: shares its stream and copies its settings. From a TBitmap: drops
    // the stream and keeps a copy of the bitmap, to be encoded on save.
    void Assign(const TGraphic* source) override;
    using TGraphic::Assign;
    // Into a TBitmap: decodes the stream (when not decoded yet) and copies the result.
    void AssignTo(TGraphic& dest) const override;

    bool GetEmpty() const override;
    // The size of the decoded picture: the header's size divided by the scale, rounded up.
    int GetWidth() const override;
    int GetHeight() const override;
    // Both raise EInvalidGraphicOperation: a compressed picture cannot be resized.
    void SetWidth(int value) override;
    void SetHeight(int value) override;
    const TLogPalette* GetPalette() const override;

    // Holds the rest of stream from its position; raises EJPEG for a stream that is not JPEG.
    void LoadFromStream(TStream& stream) override;
    // Writes the held stream, encoding the bitmap first when there is none.
    void SaveToStream(TStream& stream) override;

    // Encodes the bitmap into the held stream when there is a bitmap but no stream.
    void Compress();
    // Decodes the held stream into the bitmap unless that is done already; returns it. While it
    // decodes, OnProgress reports psStarting, a psRunning per pass of a progressive display (the
    // bitmap then shows the picture so far) and psEnding; listeners may read the picture but
    // must not load, assign or change its settings.
    const TBitmap& Bitmap() const;
    // The held stream (empty before a load or a compress).
    const std::vector<std::uint8_t>& Data() const;
    bool GetProgressiveFile() const { return FData && FData->Progressive(); }
    bool GetGrayscaleFile() const { return FData && FData->Grayscale(); }

    int GetCompressionQuality() const { return FSettings.CompressionQuality; }
    void SetCompressionQuality(int value);
    bool GetGrayscale() const { return FSettings.Grayscale; }
    void SetGrayscale(bool value);
    TJPEGPerformance GetPerformance() const { return FSettings.Performance; }
    void SetPerformance(TJPEGPerformance value);
    TJPEGPixelFormat GetPixelFormat() const { return FSettings.PixelFormat; }
    void SetPixelFormat(TJPEGPixelFormat value);
    bool GetProgressiveDisplay() const { return FSettings.ProgressiveDisplay; }
    void SetProgressiveDisplay(bool value);
    bool GetProgressiveEncoding() const { return FSettings.ProgressiveEncoding; }
    void SetProgressiveEncoding(bool value) { FSettings.ProgressiveEncoding = value; }
    TJPEGScale GetScale() const { return FSettings.Scale; }
    void SetScale(TJPEGScale value);
    bool GetSmoothing() const { return FSettings.Smoothing; }
    void SetSmoothing(bool value);

  private:
    // Forgets the decoded bitmap of a held stream, so the next use decodes with new settings.
    void DecodeSettingChanged();
    void Decode() const;

    std::shared_ptr<const TJPEGData> FData;
    mutable std::unique_ptr<TBitmap> FBitmap;
    TJPEGSettings FSettings;
};
