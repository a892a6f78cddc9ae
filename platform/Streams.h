// Byte streams: the abstract TStream, files (TFileStream, TAtomicFileStream) and memory
// (TMemoryStream). Positions and sizes are 64-bit. Read and Write return how much they moved
// and never throw for a short transfer; ReadBuffer and WriteBuffer move all or raise
// EReadError / EWriteError. File names are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "Types.h"

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
  public:
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    std::int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    virtual std::int64_t GetSize();
    virtual void SetSize(std::int64_t newSize);

    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    // Copies count bytes from source's position (count 0: all of source from its start).
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

enum TFileMode : std::uint8_t { fmOpenRead, fmOpenReadWrite, fmCreate };

class TFileStream : public TStream {
  public:
    // Raises EFOpenError (open modes) or EFCreateError (fmCreate) with the file name.
    TFileStream(const std::string& fileName, TFileMode mode);
    ~TFileStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;
    const std::string& FileName() const { return FFileName; }

  protected:
    TFileStream() = default;
    void OpenHandle(const std::string& path, TFileMode mode);
    void CloseHandle();
    int FHandle = -1;
    std::string FFileName;
};

// Writes to a temporary file beside the target; Commit() flushes it and renames it over the
// target. Destroyed without Commit() (an exception on the way), it removes the temporary, so a
// failed save never leaves a partial file and never touches an existing one.
//
// RemovePendingTempFiles() unlinks the temporaries of every atomic stream still open; it is
// async-signal-safe, for a SIGINT/SIGTERM handler that then ends the process.
class TAtomicFileStream : public TFileStream {
  public:
    explicit TAtomicFileStream(const std::string& fileName);
    ~TAtomicFileStream() override;
    void Commit();

  private:
    std::string FTempName;
    bool FCommitted = false;
    int FSlot = -1;
};

void RemovePendingTempFiles() noexcept;

// A growable block of memory. Memory() stays valid until the size changes.
class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override { return static_cast<std::int64_t>(FData.size()); }
    void SetSize(std::int64_t newSize) override;

    std::uint8_t* Memory() { return FData.data(); }
    const std::uint8_t* Memory() const { return FData.data(); }
    void Clear();
    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& fileName);
    void SaveToStream(TStream& dest);
    void SaveToFile(const std::string& fileName);

  private:
    std::vector<std::uint8_t> FData;
    std::int64_t FPosition = 0;
};

// A read-only view over bytes owned by the caller (fuzzers, tests, clipboard data).
class TBytesStream : public TStream {
  public:
    TBytesStream(const void* data, std::int64_t size)
        : FData(static_cast<const std::uint8_t*>(data)), FSize(size) {}
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override { return FSize; }

  private:
    const std::uint8_t* FData;
    std::int64_t FSize;
    std::int64_t FPosition = 0;
};
