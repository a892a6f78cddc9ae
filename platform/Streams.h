// Byte streams: the abstract TStream, files (TFileStream, TAtomicFileStream) and memory
// (TMemoryStream). Positions and sizes are 64-bit. Read and Write return how much they moved
// and never throw for a short transfer; ReadBuffer and WriteBuffer move all or raise
// EReadError / EWriteError. File names are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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

  protected:
    // The text of the EWriteError a short WriteBuffer raises.
    virtual std::string WriteErrorText() const;
};

enum TFileMode : std::uint8_t { fmOpenRead, fmOpenReadWrite, fmCreate };

// fmOpenRead and fmOpenReadWrite accept regular files only: a FIFO, device or folder is refused
// at once (a FIFO is opened without waiting for a writer). With fmOpenRead, GetSize is the size
// at opening. Write errors name the file and the system's reason.
class TFileStream : public TStream {
  public:
    // Raises EFOpenError (open modes) or EFCreateError (fmCreate) with the file name.
    TFileStream(const std::string& fileName, TFileMode mode);
    ~TFileStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override;
    void SetSize(std::int64_t newSize) override;
    const std::string& FileName() const { return FFileName; }

  protected:
    TFileStream() = default;
    void OpenHandle(const std::string& path, TFileMode mode);
    void CloseHandle();
    std::string WriteErrorText() const override;
    int FHandle = -1;
    std::string FFileName;
    // Kept here so that position and size queries cost no system call; a file opened for
    // reading reports its size at opening.
    std::int64_t FPosition = 0;
    std::int64_t FReadOnlySize = -1;
    int FWriteErrno = 0;
};

// Writes to a temporary file beside the target and, on Commit(), renames it over the target.
// Destroyed without Commit() (an exception on the way), it removes the temporary, so a failed
// save never leaves a partial file and never touches an existing one.
//
// - A target that is a symlink is written through: the file it finally points to is replaced,
//   with the temporary beside that file, and the link stays a link.
// - Replacing a file keeps its permission bits without setuid, setgid and sticky; a file the
//   user may not write, or one that is not a regular file, is refused and left untouched. A new
//   file gets 0666 under the umask.
// - The temporary's name stays within the file system's name limit however long the target's.
// - A replacing file is flushed to disk before the rename. A new file is too, unless
//   SetDeferNewFileSync(true) moved that to one SyncDeferredFiles() at the end of a run: a new
//   file lost in a power cut destroys nothing, and one sync per file system is much cheaper.
//
// RemovePendingTempFiles() unlinks the temporary of every atomic stream and is async-signal-
// safe: a handler for SIGINT, SIGTERM and SIGHUP calls it and then ends the process. Streams
// create, rename and remove their temporaries with those three signals blocked in their thread
// and under a count the function waits on, so no timing of a signal leaves a temporary behind.
// Once it has run, every stream that starts one of those steps waits forever for the process
// to end.
class TAtomicFileStream : public TFileStream {
  public:
    // Raises EFCreateError naming fileName when the target may not be replaced or the
    // temporary cannot be made.
    explicit TAtomicFileStream(const std::string& fileName);
    ~TAtomicFileStream() override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // Raises EWriteError or EFCreateError naming the file; the target is then untouched.
    void Commit();

  private:
    friend struct TPendingTemps;
    std::string FTarget;  // the file that gets replaced: FFileName with symlinks followed
    std::string FTempName;
    unsigned FKeptMode = 0;
    bool FReplaces = false;
    bool FCommitted = false;
    bool FPending = false;
    TAtomicFileStream* FPrevPending = nullptr;
    TAtomicFileStream* FNextPending = nullptr;
};

void RemovePendingTempFiles() noexcept;

// See TAtomicFileStream. SyncDeferredFiles() syncs the file system of every folder that got a
// new file since the last call, once per file system, and answers the folders that failed
// with their errno.
void SetDeferNewFileSync(bool defer);
std::vector<std::pair<std::string, int>> SyncDeferredFiles();

// Test seam: called at each step of an atomic stream's life, so a test can raise a signal
// exactly there. Steps marked * run with the three signals blocked in the calling thread.
enum class TAtomicStep : std::uint8_t {
    Creating,   // before the temporary exists
    Created,    // * the temporary exists and is not yet registered
    Writing,    // each Write
    Renaming,   // * before the rename
    Renamed,    // * renamed, not yet unregistered
    Committed,  // after Commit
    Discarding  // * before an abandoned temporary is removed
};
using TAtomicStepHook = void (*)(TAtomicStep);
void SetAtomicStepHook(TAtomicStepHook hook);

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

  private:
    std::vector<std::uint8_t> FData;
    std::int64_t FPosition = 0;
};

// A read-only view over bytes owned by the caller (fuzzers, tests).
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
