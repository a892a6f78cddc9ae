#include "Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

std::int64_t TStream::GetSize() {
    const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(std::int64_t) {
    throw EStreamError("Stream size cannot be changed");
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    if (count < 0 || (count != 0 && Read(buffer, count) != count)) throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count < 0 || (count != 0 && Write(buffer, count) != count)) throw EWriteError(SWriteError);
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)));
    std::int64_t left = count;
    while (left > 0) {
        const std::int64_t n =
            std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size()));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) {
    OpenHandle(fileName, mode);
}

TFileStream::~TFileStream() {
    CloseHandle();
}

void TFileStream::OpenHandle(const std::string& path, TFileMode mode) {
    FFileName = path;
    int flags = O_CLOEXEC;
    switch (mode) {
        case fmOpenRead:
            flags |= O_RDONLY;
            break;
        case fmOpenReadWrite:
            flags |= O_RDWR;
            break;
        case fmCreate:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
    }
    FHandle = ::open(path.c_str(), flags, 0666);
    if (FHandle < 0) {
        const std::string reason = std::strerror(errno);
        if (mode == fmCreate) throw EFCreateError("Cannot create file \"" + path + "\". " + reason);
        throw EFOpenError("Cannot open file \"" + path + "\". " + reason);
    }
    struct stat st {};
    if (mode != fmCreate && ::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
        CloseHandle();
        throw EFOpenError("Cannot open file \"" + path + "\". Is a directory");
    }
}

void TFileStream::CloseHandle() {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::read(FHandle, out + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(FHandle, in + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t pos = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

void TFileStream::SetSize(std::int64_t newSize) {
    if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) throw EWriteError(SWriteError);
}

namespace {
// Temporaries of open atomic streams, readable from a signal handler. A stream that finds no
// free slot still works; only an interrupt could then leave its temporary behind.
std::array<std::atomic<const char*>, 256> gPendingTemps{};

int ClaimSlot(const char* name) {
    for (std::size_t i = 0; i < gPendingTemps.size(); ++i) {
        const char* expected = nullptr;
        if (gPendingTemps[i].compare_exchange_strong(expected, name)) return static_cast<int>(i);
    }
    return -1;
}

void ReleaseSlot(int& slot) {
    if (slot >= 0) gPendingTemps[static_cast<std::size_t>(slot)].store(nullptr);
    slot = -1;
}
}  // namespace

void RemovePendingTempFiles() noexcept {
    for (auto& slot : gPendingTemps) {
        if (const char* name = slot.exchange(nullptr)) ::unlink(name);
    }
}

TAtomicFileStream::TAtomicFileStream(const std::string& fileName) {
    std::random_device rd;
    for (int attempt = 0;; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(rd()));
        FTempName = fileName + suffix;
        FHandle = ::open(FTempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (FHandle >= 0) break;
        if (errno != EEXIST || attempt > 16)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    }
    FFileName = fileName;
    FSlot = ClaimSlot(FTempName.c_str());
}

TAtomicFileStream::~TAtomicFileStream() {
    ReleaseSlot(FSlot);
    if (!FCommitted) {
        CloseHandle();
        ::unlink(FTempName.c_str());
    }
}

void TAtomicFileStream::Commit() {
    // Keep the target's permissions when replacing it; a new file gets the usual umask.
    struct stat st {};
    if (::stat(FFileName.c_str(), &st) == 0) {
        ::fchmod(FHandle, st.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(FHandle, 0666 & ~mask);
    }
    if (::fsync(FHandle) != 0) throw EWriteError(SWriteError);
    CloseHandle();
    ReleaseSlot(FSlot);
    if (::rename(FTempName.c_str(), FFileName.c_str()) != 0)
        throw EFCreateError("Cannot create file \"" + FFileName + "\". " + std::strerror(errno));
    FCommitted = true;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t avail = std::max<std::int64_t>(0, GetSize() - FPosition);
    const std::int64_t n = std::clamp<std::int64_t>(count, 0, avail);
    if (n > 0) std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    const std::int64_t end = FPosition + count;
    if (end > GetSize()) FData.resize(static_cast<std::size_t>(end));
    std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(count));
    FPosition = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                              : origin == TSeekOrigin::soCurrent ? FPosition
                                                                 : GetSize();
    FPosition = std::max<std::int64_t>(0, base + offset);
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
    FData.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, newSize)));
    FPosition = std::min(FPosition, GetSize());
}

void TMemoryStream::Clear() {
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const std::int64_t size = source.GetSize();
    SetSize(size);
    FPosition = 0;
    if (size > 0) source.ReadBuffer(FData.data(), size);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead);
    LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& dest) {
    if (!FData.empty()) dest.WriteBuffer(FData.data(), GetSize());
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    TAtomicFileStream file(fileName);
    SaveToStream(file);
    file.Commit();
}

std::int64_t TBytesStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t avail = std::max<std::int64_t>(0, FSize - FPosition);
    const std::int64_t n = std::clamp<std::int64_t>(count, 0, avail);
    if (n > 0) std::memcpy(buffer, FData + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TBytesStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                              : origin == TSeekOrigin::soCurrent ? FPosition
                                                                 : FSize;
    FPosition = std::max<std::int64_t>(0, base + offset);
    return FPosition;
}
