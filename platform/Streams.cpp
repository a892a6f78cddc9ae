/*
 * Byte streams over POSIX files and memory. TStream gives size queries, all-or-nothing transfers
 * and copying on top of three virtual calls; TFileStream keeps the position itself so most
 * position queries need no system call. TAtomicFileStream writes a temporary beside the target and
 * renames it on Commit, and registers each temporary in a list that RemovePendingTempFiles can
 * clear from a signal handler; the counters gExiting and gInside, used through TTempSection, keep
 * that list still while the handler walks it. New-file syncing can be gathered into one
 * SyncDeferredFiles call per run.
 */
#include "Streams.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include "PlatformTexts.h"

// Finds the size by seeking to the end and back, which moves the position twice; subclasses that
// know their size override this.
std::int64_t TStream::GetSize() {
    const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(std::int64_t) {
    throw EStreamError("Stream size cannot be changed");
}

// A count of zero moves nothing and never calls Read; a negative count or a short read raises
// EReadError.
void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    if (count < 0 || (count != 0 && Read(buffer, count) != count)) throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count < 0 || (count != 0 && Write(buffer, count) != count))
        throw EWriteError(WriteErrorText());
}

std::string TStream::WriteErrorText() const {
    return SWriteError;
}

// With count 0 the source is rewound and copied whole. Bytes move through a buffer of at most 64
// KiB: a count of 150000 goes as 65536, 65536 and 18928. A short source raises EReadError and a
// short write EWriteError, with the bytes already copied left in place.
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
    FPosition = 0;
    // O_CLOEXEC keeps the descriptor out of child processes. The 0666 mode only matters for
    // fmCreate and is reduced by the umask.
    int flags = O_CLOEXEC;
    switch (mode) {
        case fmOpenRead:
            // Non-blocking so that a FIFO without a writer is refused instead of waited on;
            // the flag changes nothing for the regular files that pass the check below.
            flags |= O_RDONLY | O_NONBLOCK;
            break;
        case fmOpenReadWrite:
            flags |= O_RDWR | O_NONBLOCK;
            break;
        case fmCreate:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
    }
    FHandle = ::open(path.c_str(), flags, 0666);
    if (FHandle < 0) {
        // Takes errno at once, before building the message can change it.
        const std::string reason = std::strerror(errno);
        if (mode == fmCreate) throw EFCreateError("Cannot create file \"" + path + "\". " + reason);
        throw EFOpenError(SCannotOpenFile + path + "\". " + reason);
    }
    struct stat st {};
    // fmCreate skips the check. If fstat itself fails, st stays zeroed, so the message says "Not a
    // regular file". CloseHandle runs before the throw so the descriptor does not leak.
    if (mode != fmCreate && (::fstat(FHandle, &st) != 0 || !S_ISREG(st.st_mode))) {
        CloseHandle();
        throw EFOpenError(SCannotOpenFile + path + "\". " +
                          (S_ISDIR(st.st_mode) ? "Is a directory" : "Not a regular file"));
    }
    // Only read-only streams cache their size; -1 makes GetSize ask fstat every time, since a
    // writable file can grow.
    FReadOnlySize = mode == fmOpenRead ? static_cast<std::int64_t>(st.st_size) : -1;
}

void TFileStream::CloseHandle() {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
}

// Loops until count bytes are in, retrying after a signal interruption and stopping at end of file
// or on an error, so a short result means end of file or failure. FPosition advances by the bytes
// actually read.
std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::read(FHandle, out + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    FPosition += done;
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    std::int64_t done = 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(FHandle, in + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Records the reason for WriteErrorText; a write that moves zero bytes without an
            // error is reported as EIO.
            FWriteErrno = n < 0 ? errno : EIO;
            break;
        }
        done += n;
    }
    FPosition += done;
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    if (FHandle < 0) return -1;
    // GetPosition and SetPosition to the current place are answered from FPosition without a
    // system call. This relies on FPosition tracking every read, write and seek through this
    // object.
    if (origin == TSeekOrigin::soCurrent && offset == 0) return FPosition;
    if (origin == TSeekOrigin::soBeginning && offset == FPosition) return FPosition;
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t pos = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    // A failed lseek returns -1 and leaves FPosition as it was.
    if (pos < 0) return -1;
    FPosition = static_cast<std::int64_t>(pos);
    return FPosition;
}

std::int64_t TFileStream::GetSize() {
    if (FReadOnlySize >= 0) return FReadOnlySize;
    struct stat st {};
    if (FHandle < 0 || ::fstat(FHandle, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

void TFileStream::SetSize(std::int64_t newSize) {
    // A failed truncate is recorded in FWriteErrno so the raised message names the file and
    // reason; FPosition is left unchanged even if it now lies past the end.
    if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) {
        FWriteErrno = errno;
        throw EWriteError(WriteErrorText());
    }
}

std::string TFileStream::WriteErrorText() const {
    if (FWriteErrno == 0) return TStream::WriteErrorText();
    return "Cannot write file \"" + FFileName + "\". " + std::strerror(FWriteErrno);
}

namespace {
// The longest single name a folder entry may have; TempNameFor cuts names to fit it.
constexpr std::size_t kNameMax = NAME_MAX;
constexpr int kMaxSymlinkHops = 40;

TAtomicStepHook gStepHook = nullptr;

void Step(TAtomicStep step) {
    if (gStepHook) gStepHook(step);
}

std::string CreateError(const std::string& fileName, const std::string& reason) {
    return "Cannot create file \"" + fileName + "\". " + reason;
}

// The registry of temporaries a signal handler must remove. It changes only inside a
// TTempSection; RemovePendingTempFiles raises FExiting and then waits for FInside to drop to
// zero, so it walks the list only when no thread is changing it, and no section begins after.
std::atomic<bool> gExiting{false};
std::atomic<int> gInside{0};
// The signal handler loads and stores these two atomics, which is only async-signal-safe when they
// are lock-free.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The three signals are blocked before the count rises, so a handler in this thread cannot run
// while its own section is counted and wait for itself. If the handler has already started, the
// section backs out and the thread waits for the process to end.
class TTempSection {
  public:
    TTempSection() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        sigaddset(&block, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &block, &FOld);
        gInside.fetch_add(1);
        if (gExiting.load()) {
            // The handler is removing temporaries and ends the process: touch nothing more.
            gInside.fetch_sub(1);
            for (;;) ::pause();
        }
    }
    ~TTempSection() {
        // Lowers the count before unblocking, so a signal delivered on unblocking finds this
        // section already finished.
        gInside.fetch_sub(1);
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }
    TTempSection(const TTempSection&) = delete;
    TTempSection& operator=(const TTempSection&) = delete;

  private:
    sigset_t FOld;
};

std::mutex gDeferredMutex;
bool gDeferNewFileSync = false;
// Folders holding new files whose flush SyncDeferredFiles still owes; guarded by gDeferredMutex
// together with gDeferNewFileSync.
std::set<std::string> gDeferredFolders;

// "a.txt" gives ".", "/a" gives "/", and "docs/a" gives "docs".
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// path with every symlink along the last component followed; the folders on the way are
// left as they are, since the temporary only has to sit in the same folder as the file.
std::string FollowLinks(const std::string& fileName) {
    std::string path = fileName;
    for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
        // A result as long as the whole buffer may have been cut short, so it is refused as too
        // long instead of being used.
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINVAL || errno == ENOENT) return path;  // not a link, or a new file
            throw EFCreateError(CreateError(fileName, std::strerror(errno)));
        }
        if (static_cast<std::size_t>(n) >= buf.size())
            throw EFCreateError(CreateError(fileName, std::strerror(ENAMETOOLONG)));
        std::string link(buf.data(), static_cast<std::size_t>(n));
        if (link.empty()) throw EFCreateError(CreateError(fileName, std::strerror(ENOENT)));
        // A relative link is resolved against the folder of the link itself: "docs/a" pointing to
        // "b" becomes "docs/b". A name with no slash already lives in the current folder, so its
        // link is used as is.
        path = link.front() == '/' || path.find('/') == std::string::npos
                   ? link
                   : FolderOf(path) + "/" + link;
    }
    // More than 40 hops is treated as a loop.
    throw EFCreateError(CreateError(fileName, std::strerror(ELOOP)));
}

// A fresh temporary name beside target: its file name cut to leave room for the suffix, so it
// never exceeds the name limit even when the target's own name is at it.
std::string TempNameFor(const std::string& target) {
    // Each call adds a fixed step to the shared counter and scrambles the result with shifts and
    // multiplies, so concurrent callers draw different suffixes; only the low 32 bits are printed.
    static std::atomic<std::uint64_t> counter{std::random_device{}()};
    std::uint64_t z = counter.fetch_add(0x9E3779B97F4A7C15ULL) + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(z));
    const auto slash = target.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string name = target.substr(nameStart);
    // The suffix is 14 characters, one dot, eight hex digits and ".part", so with a NAME_MAX of
    // 255 the kept name may be 241 bytes.
    const std::size_t room = kNameMax - std::strlen(suffix);
    if (name.size() > room) {
        name.resize(room);
        // Cut at a character boundary so the temporary's name stays valid UTF-8.
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
            name.pop_back();
        if (!name.empty() && (static_cast<unsigned char>(name.back()) & 0x80)) name.pop_back();
    }
    return target.substr(0, nameStart) + name + suffix;
}
}  // namespace

// The registry is an intrusive doubly linked list threaded through the streams' own FPrevPending
// and FNextPending fields, so adding and removing take no allocation.
struct TPendingTemps {
    static inline TAtomicFileStream* Head = nullptr;

    // Both only inside a TTempSection.
    static void Add(TAtomicFileStream& s) {
        s.FNextPending = Head;
        s.FPrevPending = nullptr;
        if (Head) Head->FPrevPending = &s;
        Head = &s;
        s.FPending = true;
    }
    static void Remove(TAtomicFileStream& s) {
        // Removing a stream that is not registered does nothing, so the destructor can call this
        // after any outcome.
        if (!s.FPending) return;
        if (s.FPrevPending)
            s.FPrevPending->FNextPending = s.FNextPending;
        else
            Head = s.FNextPending;
        if (s.FNextPending) s.FNextPending->FPrevPending = s.FPrevPending;
        s.FPrevPending = s.FNextPending = nullptr;
        s.FPending = false;
    }
    // Only once no section is open (RemovePendingTempFiles).
    static void UnlinkAll() noexcept {
        // Uses only unlink, which may be called from a signal handler; the streams' own flags are
        // left as they were.
        for (TAtomicFileStream* s = Head; s; s = s->FNextPending) ::unlink(s->FTempName.c_str());
        Head = nullptr;
    }
};

// Raises gExiting first so no new section proceeds, then polls every 100 microseconds until every
// open section has closed. Sections block the three signals, so a handler never runs inside one in
// its own thread.
void RemovePendingTempFiles() noexcept {
    gExiting.store(true);
    while (gInside.load() > 0) {
        const timespec pauseShort{0, 100'000};
        ::nanosleep(&pauseShort, nullptr);
    }
    TPendingTemps::UnlinkAll();
}

void SetAtomicStepHook(TAtomicStepHook hook) {
    gStepHook = hook;
}

void SetDeferNewFileSync(bool defer) {
    std::lock_guard lock(gDeferredMutex);
    gDeferNewFileSync = defer;
}

// Takes the whole set under the lock and works on it outside, so commits made meanwhile go to the
// next call. Each file system is synced once, keyed by st_dev; a folder that cannot be opened or
// examined is reported with its errno.
std::vector<std::pair<std::string, int>> SyncDeferredFiles() {
    std::set<std::string> folders;
    {
        std::lock_guard lock(gDeferredMutex);
        folders.swap(gDeferredFolders);
    }
    std::vector<std::pair<std::string, int>> failed;
    std::set<dev_t> synced;
    for (const std::string& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        int failure = 0;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            failure = errno;
        } else if (synced.insert(st.st_dev).second && ::syncfs(fd) != 0) {
            failure = errno;
        }
        if (fd >= 0) ::close(fd);
        if (failure) failed.emplace_back(folder, failure);
    }
    return failed;
}

TAtomicFileStream::TAtomicFileStream(const std::string& fileName) {
    FFileName = fileName;
    struct stat st {};
    // lstat shows whether the name itself is a link; the checks that follow then use the file at
    // the end of the chain.
    int found = ::lstat(fileName.c_str(), &st);
    FTarget = fileName;
    if (found == 0 && S_ISLNK(st.st_mode)) {
        FTarget = FollowLinks(fileName);
        found = ::stat(FTarget.c_str(), &st);
    }
    if (found == 0) {
        if (!S_ISREG(st.st_mode)) throw EFCreateError(CreateError(fileName, "Not a regular file"));
        // The rename would replace a file the user may not write; refuse as an editor would.
        if (::faccessat(AT_FDCWD, FTarget.c_str(), W_OK, AT_EACCESS) != 0)
            throw EFCreateError(CreateError(fileName, std::strerror(errno)));
        FReplaces = true;
        // Keeps only the permission bits, which drops setuid, setgid and sticky.
        FKeptMode = st.st_mode & 0777;
    } else if (errno != ENOENT) {
        throw EFCreateError(CreateError(fileName, std::strerror(errno)));
    }
    // O_EXCL never opens an existing file, so a clash raises EEXIST and a new name is drawn;
    // attempts 0 through 17 make at most 18 tries.
    for (int attempt = 0;; ++attempt) {
        std::string temp = TempNameFor(FTarget);
        Step(TAtomicStep::Creating);
        // The section covers both the open and the registration, so a signal cannot end the
        // process between them and leave an unlisted temporary; it closes at the end of each pass,
        // including on a throw.
        TTempSection section;
        FHandle = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (FHandle >= 0) {
            FTempName = std::move(temp);
            Step(TAtomicStep::Created);
            TPendingTemps::Add(*this);
            break;
        }
        if (errno != EEXIST || attempt > 16)
            throw EFCreateError(CreateError(fileName, std::strerror(errno)));
    }
}

TAtomicFileStream::~TAtomicFileStream() {
    // A committed stream's temporary has become the target and its descriptor is already closed,
    // so nothing is left to do.
    if (FCommitted) return;
    CloseHandle();
    TTempSection section;
    Step(TAtomicStep::Discarding);
    ::unlink(FTempName.c_str());
    TPendingTemps::Remove(*this);
}

std::int64_t TAtomicFileStream::Write(const void* buffer, std::int64_t count) {
    Step(TAtomicStep::Writing);
    return TFileStream::Write(buffer, count);
}

// Sets the kept permissions, flushes unless the flush is deferred, and closes, stopping at the
// first error recorded. On any failure the temporary stays registered and the destructor removes
// it, so the target is untouched. Only a successful rename sets FCommitted.
void TAtomicFileStream::Commit() {
    bool syncNow = true;
    if (FReplaces) {
        // The temporary was created as 0666 under the umask; a replaced file gets its old
        // permission bits back.
        if (::fchmod(FHandle, FKeptMode) != 0) FWriteErrno = errno;
    } else {
        std::lock_guard lock(gDeferredMutex);
        if (gDeferNewFileSync) {
            gDeferredFolders.insert(FolderOf(FTarget));
            syncNow = false;
        }
    }
    // An earlier write error skips the flush, so the first failure is the one reported.
    if (!FWriteErrno && syncNow && ::fsync(FHandle) != 0) FWriteErrno = errno;
    const int closed = ::close(FHandle);
    FHandle = -1;
    if (!FWriteErrno && closed != 0) FWriteErrno = errno;
    if (FWriteErrno) throw EWriteError(WriteErrorText());
    int renameErrno = 0;
    {
        TTempSection section;
        Step(TAtomicStep::Renaming);
        // Renaming over the target replaces it in one step, so readers see either the old file or
        // the complete new one.
        if (::rename(FTempName.c_str(), FTarget.c_str()) != 0) {
            renameErrno = errno;
        } else {
            Step(TAtomicStep::Renamed);
            TPendingTemps::Remove(*this);
            FCommitted = true;
        }
    }
    if (renameErrno) throw EFCreateError(CreateError(FFileName, std::strerror(renameErrno)));
    Step(TAtomicStep::Committed);
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    // A position past the end leaves nothing to read, and a negative count reads nothing.
    const std::int64_t avail = std::max<std::int64_t>(0, GetSize() - FPosition);
    const std::int64_t n = std::clamp<std::int64_t>(count, 0, avail);
    if (n > 0) std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    // Writing past the end grows the block and zero-fills any gap: at position 10 of a 4-byte
    // block, 2 bytes leave a 12-byte block with bytes 4 to 9 zero.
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
    // Clamps at zero but may land past the end; a later Write fills the gap with zeros.
    FPosition = std::max<std::int64_t>(0, base + offset);
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
    FData.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, newSize)));
    // Shrinking pulls the position back to the new end.
    FPosition = std::min(FPosition, GetSize());
}

void TMemoryStream::Clear() {
    FData.clear();
    // Frees the memory as well, which clear alone keeps.
    FData.shrink_to_fit();
    FPosition = 0;
}

// Same rules as TMemoryStream::Read, over the caller's fixed bytes.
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
    // Clamps at zero but may land past FSize, where Read then returns nothing.
    FPosition = std::max<std::int64_t>(0, base + offset);
    return FPosition;
}
