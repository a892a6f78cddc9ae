// TZUDCustomReadStream: the base of the image decoders. It binds a read window over a stream,
// reads it through a 64 KiB buffer (or in place when the stream is a TMemoryStream), offers
// byte-order readers that never throw at the end of data, skips a MacBinary header, builds
// the target bitmap and reports progress in phases through the target's OnProgress event.
//
// Use: a descendant implements ReadStream (and usually extends CreateDIB); the owner sets the
// options, calls LoadFromStream once and reads the results. Sizes and positions are 64-bit, so
// windows above 2 GiB read correctly. Running out of data sets the sticky FEof flag and makes
// every reader return 0; the descendant decides what that means. On every way out
// LoadFromStream leaves the stream just behind the last byte consumed, releases its buffers
// and restores the target's OnChange handler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Streams.h"
#include "ZudPixelFormat.h"
#include "ZudProgress.h"

class TZUDCustomReadStream : public TObject {
  public:
    static constexpr int kBufferSize = 65536;
    static constexpr int kMacBinarySize = 128;

    TZUDCustomReadStream();
    ~TZUDCustomReadStream() override;

    // Decodes the image at the stream's position into graphic (a TBitmap, else
    // EInvalidGraphic "LoadFromStream: Not Used GraphicClass"). count <= 0: up to the end.
    void LoadFromStream(TGraphic& graphic, TStream& stream, std::int64_t count = 0);

    // Option: look for a 128-byte MacBinary header in front of the data.
    bool FMacBinaryCheck = true;

    // Results, readable after LoadFromStream.
    bool FMacBinary = false;
    std::string FText;
    int FWidth = 0;
    int FHeight = 0;
    int FBitCount = 0;
    int FSourceBits = 0;
    int FColorCount = 0;
    std::uint8_t FUnit = 0;
    int FResX = 0;
    int FResY = 0;

    bool Eof() const { return FEof; }
    bool Stopped() const { return FStop; }
    std::int64_t DataPos() const { return FDataPos; }
    std::int64_t DataSize() const { return FDataSize; }

  protected:
    virtual void ReadStream() = 0;
    // Shapes FBitmap from FWidth, FHeight, FBitCount and the first FColorCount table entries.
    virtual void CreateDIB();

    void ReadByte(std::uint8_t* dest, std::int64_t count);
    std::uint8_t Read1Byte();
    int ReadMWord();
    int ReadMDword();  // 2^31 and above come back negative
    std::uint32_t ReadMDwordU();
    int ReadWord();
    int ReadDWord();
    void ReadSkipByte(std::int64_t count);
    // Memory mode only: consumes count bytes and answers where they are, without copying;
    // nullptr (nothing consumed) in buffered mode or past the window.
    const std::uint8_t* ReadInPlace(std::int64_t count);
    void FlushStream();
    void CreateColorBuf();
    void FreeColorBuf();
    // Bytes of the window not consumed yet.
    std::int64_t Remaining() const { return FDataSize - FDataPos; }
    // A point of the window to come back to: Rewind(Mark()) makes the readers give the same
    // bytes again from there, and clears the end-of-data flag.
    struct TReadMark {
        std::int64_t DataPos = 0;
        const std::uint8_t* BufPtr = nullptr;
        std::int64_t BufRest = 0;
    };
    TReadMark Mark() const { return {FDataPos, FBufPtr, FBufRest}; }
    void Rewind(const TReadMark& mark);

    // Progress in the phases of TZUDProgressPhases: StartCallBack reports 0; SetCallBackParam
    // opens a phase that follows FDataPos over the window (pmPosition) or count units
    // (pmCount); DoCallBack reports the phase's percentage when it has risen; EndCallBack
    // reports 100. Every report assigns FStop.
    void StartCallBack();
    void SetCallBackParam(TZUDProgressMode mode, std::int64_t count, int share);
    void DoCallBack(std::int64_t count);
    void EndCallBack();

    // A count phase holds its report at its end when the count passes the total.
    TZUDProgressPhases FProgress{TZUDProgressPhases::TOverrun::HoldAtSpan};
    std::int64_t FDataSize = 0;
    std::int64_t FDataPos = 0;
    const std::uint8_t* FBufPtr = nullptr;
    std::vector<std::uint8_t> FBuffer;  // empty in memory mode
    std::int64_t FBufRest = 0;
    std::int64_t FStartPos = 0;
    bool FEof = false;
    bool FStop = false;
    std::string FProgressMsg;
    TBitmap* FBitmap = nullptr;
    TStream* FStream = nullptr;
    std::vector<TRGBQuad> FColorTable;  // 256 entries while a load runs

  private:
    // Template for the 2- and 4-byte readers; false (and FEof) when the window is too short.
    bool Fetch(std::uint8_t* dest, int n);
    void ReadBuf(std::int64_t keep);
};
