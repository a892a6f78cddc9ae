// TZUDPNGReadStream: the PNG decoder. It checks the signature, walks the chunks, takes the
// header, palette, transparency, background, gamma, significant bits, physical size, text and
// the private tpNg chunk, and inflates, unfilters, converts and places the image rows (plain or
// Adam7) into the target TBitmap: 1-, 4-, 8- or 24-bit, alpha going as 255 - alpha into a
// separate 8-bit bitmap when the owner provides one.
//
// Use: create one per load, set the options below, call LoadFromStream(bitmap, stream), read the
// results. Errors are EZUDPNG with fixed texts; a file that simply ends keeps what was decoded.
// Checksums are not verified. Untrusted sizes are checked in 64 bits before memory is taken:
// chunk lengths against the window, the image size against kMaxBitmapPixels and against what
// the remaining input could inflate to.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "PixelConvert.h"
#include "PngChunks.h"
#include "ZlibRecords.h"
#include "ZudPngError.h"
#include "ZudPngEvents.h"
#include "ZudReadStream.h"

class TZUDPNGReadStream : public TZUDCustomReadStream {
  public:
    TZUDPNGReadStream();
    ~TZUDPNGReadStream() override;

    // Options, set by the owner before LoadFromStream.
    TBitmap* FAlphaBitmap = nullptr;  // not owned; receives 255 - alpha per pixel
    std::string FOwnerPassword;
    TZUDPNGPasswordEvent FOnPassword;
    TZUDPNGDECodeEvent FOnDecode;

    // Results.
    bool FAlpha = false;
    bool FGray = false;
    std::uint8_t FInterlace = 0;
    double FGamma = 0;
    std::uint32_t FSigBits = 0;
    TColor FBGColor = clNone;
    TColor FTransColor = clNone;
    std::string FPassword;
    TZUDPNGChunk FChunks;
    int FColorType = -1;

    static constexpr TColor kPaletteAlphaMarker = 0x1FFFFFF;

  protected:
    void ReadStream() override;
    void CreateDIB() override;

    void ReadChunk();
    void ReadHeader();
    void ReadPalette();
    // A gray (type 0) or RGB (type 2) colour of 16-bit samples, as in tRNS and bKGD; samples
    // of 16-bit images keep their high byte.
    TColor ReadSampleColor();
    void ReadTransColor();
    void ReadBGColor();
    void ReadGamma();
    void ReadsBIT();
    void ReadAspectData();
    void ReadText();
    void ReadZUDData();
    void EndChunk();
    void SkipChunk();
    // The image data: a pass-and-row walk (TZUDPassRows) over rows that TZUDRowSource inflates
    // and unfilters, each decoded by FOnDecode when a password is in force and placed by
    // PlaceRow.
    void ReadImage();
    // Converts one unfiltered pass row and puts it, and its alpha, into target row y.
    void PlaceRow(int y, const std::uint8_t* pixels, const TZUDPassPlace& place);
    void ConvertPAlpha();
    int ReadIDATData(TZUDZLIBInfo& info);
    void GetBufMem();
    void FreeBufMem();

    TZUDPNGInfo FZInfo;  // the row state of the current pass
    std::vector<std::uint8_t> FRowBlock;
    std::uint8_t* FPixelRow = nullptr;
    std::uint8_t* FAlphaRow = nullptr;
    std::int64_t FChunkRest = 0;
    std::uint32_t FChunkType = 0;
    int FLastPass = 0;
    bool FPaletteAlpha = false;
    int FAlphaMode = -1;
    std::array<std::uint8_t, 256> FAlphaTable{};
    TZUDConvertProc FConvert = nullptr;
    TZUDPlaceProc FSetPixels = nullptr;
    TZUDPlaceProc FSetAlpha = nullptr;
};
