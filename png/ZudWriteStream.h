// TZUDCustomWriteStream: the base of the codec's image encoders.
//
// A descendant implements WriteStream; callers use SaveToStream(graphic, stream) once. The base
// refuses graphics that are not bitmaps, puts a 64 KiB buffer in front of the destination (few
// large TStream writes instead of many small ones; blocks of 65,520 bytes or more bypass it),
// offers little- and big-endian writers, and turns the encoder's work counts into percentages
// reported through the bitmap's OnProgress event, in phases the encoder declares.
//
// Guarantees: bytes reach the stream in the order they were written; a failed stream write
// raises from TStream::WriteBuffer and ends the save (what was buffered is then lost). The
// destructor does not flush. The stream and the graphic are borrowed, never freed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Streams.h"
#include "ZudProgress.h"

class TZUDCustomWriteStream : public TObject {
  public:
    static constexpr int kBufferSize = 65536;
    // Blocks at least this long skip the buffer and go straight to the stream.
    static constexpr int kDirectWriteSize = 65520;

    TZUDCustomWriteStream();
    ~TZUDCustomWriteStream() override;

    // Raises EInvalidGraphic "SaveToStream: Not Used GraphicClass" unless graphic is a TBitmap;
    // otherwise runs WriteStream and flushes what it left in the buffer.
    void SaveToStream(TGraphic& graphic, TStream& stream);

  protected:
    virtual void WriteStream() = 0;

    void FlushStream();
    void WriteBuf();

    // Each writer does nothing while the stop flag is set.
    void WriteByte(std::span<const std::uint8_t> data);
    void Write1Byte(std::uint32_t value);
    void WriteWord(std::uint32_t value);    // low 16 bits, little-endian
    void WriteMWord(std::uint32_t value);   // low 16 bits, big-endian
    void WriteDWord(std::uint32_t value);   // 32 bits, little-endian
    void WriteMDWord(std::uint32_t value);  // 32 bits, big-endian

    // Progress in the phases of TZUDProgressPhases: StartCallBack reports 0 and leaves 99
    // points to hand out. SetCallBackParam closes the current phase and opens one that takes
    // share % (1..99; else all) of the points left: pmCount counts units out of total,
    // pmPosition follows the stream position over the stream's size. DoCallBack reports only a
    // percentage above the last one; a unit beyond the total reports beyond the phase.
    // EndCallBack always reports 100.
    void StartCallBack();
    void SetCallBackParam(TZUDProgressMode mode, std::int64_t total, int share);
    void DoCallBack(std::int64_t unit);
    void EndCallBack();

    TBitmap& Graphic() { return *FGraphic; }
    TStream& Stream() { return *FStream; }
    bool Stopped() const { return FStop; }
    int Buffered() const { return FBufCount; }

  private:
    void Append(const std::uint8_t* bytes, int count);

    TZUDProgressPhases FProgress{TZUDProgressPhases::TOverrun::ReportBeyond};
    int FBufCount = 0;
    std::vector<std::uint8_t> FBuffer;
    TBitmap* FGraphic = nullptr;
    TStream* FStream = nullptr;
    bool FStop = false;
    std::string FProgressMessage;
};
