#include "outputs/OutputBlock.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/InstanceLock.h"

using namespace outputblock;

namespace {

// The caller defines semctl's fourth argument on Linux.
union SemaphoreArgument {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

constexpr int kBlockMode = 0600;
// The block's semaphore set: the readers' lock, and the turn that one
// recoverer of a lock left by an ended reader takes at a time. A set of an
// older client has only the lock.
constexpr int kSemaphoreCount = 2;
constexpr unsigned short kLockSemaphore = 0;
constexpr unsigned short kRecoverySemaphore = 1;
// How long a reader waits for the readers' lock. Readers hold it only while
// they copy a few slots; one that holds it longer is stuck or hostile.
constexpr std::chrono::seconds kLockWaitLimit{2};
// A copy that keeps meeting a slot being rewritten gives up after this many
// tries; a slot write takes well under a microsecond.
constexpr int kCopyAttempts = 1000;

std::uint32_t LoadWord(const std::uint32_t* word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

void StoreWord(std::uint32_t* word, std::uint32_t value) {
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

// The low 32 bits of CLOCK_MONOTONIC in milliseconds: the clock of the
// block's clock words, which every process on the machine reads alike.
std::uint32_t MonotonicMilliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

// Whether a clock word was written at most the age limit ago. The word is
// read before the clock, so that a write in between cannot make the age
// negative (and so huge).
bool ClockWordFresh(const std::uint32_t* word) {
    const std::uint32_t stamp = LoadWord(word);
    return MonotonicMilliseconds() - stamp <= kClockAgeLimitMs;
}

// Fills a slot from its image under the slot's sequence count: odd first,
// then the data, the valid word last among the data, then even again.
void WriteSlot(std::uint32_t* slot, const std::uint32_t* image, int words, int validWord,
               int sequenceWord) {
    const std::uint32_t begin = (__atomic_load_n(&slot[sequenceWord], __ATOMIC_RELAXED) + 1u) | 1u;
    __atomic_store_n(&slot[sequenceWord], begin, __ATOMIC_RELAXED);
    // Orders the odd count before every data store below.
    __atomic_thread_fence(__ATOMIC_RELEASE);
    for (int i = 0; i < words; ++i) {
        if (i == validWord || i == sequenceWord) continue;
        __atomic_store_n(&slot[i], image[i], __ATOMIC_RELAXED);
    }
    StoreWord(&slot[validWord], 1u);
    StoreWord(&slot[sequenceWord], begin + 1u);
}

// Copies a slot between two equal even readings of its sequence count.
bool CopySlot(const std::uint32_t* slot, int words, int sequenceWord, std::uint32_t* out) {
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        const std::uint32_t before = LoadWord(&slot[sequenceWord]);
        if ((before & 1u) == 0u) {
            for (int i = 0; i < words; ++i) out[i] = __atomic_load_n(&slot[i], __ATOMIC_RELAXED);
            // Orders the data loads before the second reading of the count.
            __atomic_thread_fence(__ATOMIC_ACQUIRE);
            if (__atomic_load_n(&slot[sequenceWord], __ATOMIC_RELAXED) == before) return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// Applies `operation` to the readers' lock (SEM_UNDO, so that a reader that
// dies holding the lock gives it back) until it succeeds or `limit` has
// passed. 0 on success, else the error: EAGAIN when the time is up, EIDRM or
// EINVAL when the set has gone.
int ApplyWithin(int semaphoreId, short operation, std::chrono::steady_clock::duration limit) {
    struct sembuf change {};
    change.sem_num = kLockSemaphore;
    change.sem_op = operation;
    change.sem_flg = SEM_UNDO;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return EAGAIN;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        struct timespec wait {};
        wait.tv_sec = static_cast<time_t>(seconds.count());
        wait.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
        if (semtimedop(semaphoreId, &change, 1, &wait) == 0) return 0;
        // A signal that interrupts the wait is no reason to give up; the
        // deadline still holds.
        if (errno != EINTR) return errno;
    }
}

bool SetGone(int error) {
    return error == EIDRM || error == EINVAL;
}

// Whether process `pid` still exists (a process of another user counts).
bool ProcessExists(long pid) {
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The process that last operated on the readers' lock when it is known to
// have ended, else 0. The kernel gives 0 for a process it cannot name to
// the caller: one in another process-ID namespace that shares the System V
// objects (a container with the host's IPC). Such a holder may well live.
int EndedHolder(int semaphoreId) {
    const int holder = semctl(semaphoreId, kLockSemaphore, GETPID);
    if (holder <= 0 || ProcessExists(holder)) return 0;
    return holder;
}

// The recovery turn of a semaphore set, taken without waiting and with
// SEM_UNDO, so that a recoverer that ends inside it gives it back. Not
// taken when another recoverer has it, or the set has no turn (an older
// client's).
class RecoveryTurn {
public:
    explicit RecoveryTurn(int semaphoreId) : m_semaphoreId(semaphoreId) {
        m_taken = Apply(-1, IPC_NOWAIT) == 0;
    }
    ~RecoveryTurn() {
        if (m_taken) Apply(1, 0);
    }
    RecoveryTurn(const RecoveryTurn&) = delete;
    RecoveryTurn& operator=(const RecoveryTurn&) = delete;
    bool Taken() const { return m_taken; }

private:
    int Apply(short operation, short flags) const {
        struct sembuf change {};
        change.sem_num = kRecoverySemaphore;
        change.sem_op = operation;
        change.sem_flg = static_cast<short>(SEM_UNDO | flags);
        return semop(m_semaphoreId, &change, 1);
    }
    int m_semaphoreId;
    bool m_taken = false;
};

// A lock taken by a process that has ended without giving it back (a reader
// that locked without SEM_UNDO and was killed inside it) would shut every
// reader out for good. It is set free, with a line on standard error, only
// when it is taken and its last holder is known to have ended, by one
// recoverer at a time: under the recovery turn nobody else frees it, and
// while it stays taken nobody can take it, so the holder looked at under
// the turn is the holder when it is freed. It is freed by a raise of one
// that the kernel does not undo, never by setting its value, which would
// also wipe the undo records of the processes using it. True when freed.
bool FreeLockOfEndedHolder(int semaphoreId) {
    // The cheap look first: a free lock, or a live holder, needs no turn.
    if (semctl(semaphoreId, kLockSemaphore, GETVAL) != 0 || EndedHolder(semaphoreId) == 0)
        return false;
    RecoveryTurn turn(semaphoreId);
    if (!turn.Taken()) return false;
    // Looked at again in the turn: another recoverer may have freed it and
    // a reader taken it meanwhile, and is then its live holder.
    const int holder = EndedHolder(semaphoreId);
    if (holder == 0 || semctl(semaphoreId, kLockSemaphore, GETVAL) != 0) return false;
    struct sembuf release {};
    release.sem_num = kLockSemaphore;
    release.sem_op = 1;
    if (semop(semaphoreId, &release, 1) != 0) return false;
    std::fprintf(stderr,
                 "ZAV: The output block's lock was left taken by process %d, which has ended; "
                 "it is free again.\n",
                 holder);
    return true;
}

// How often a wait for the readers' lock looks whether its holder has ended.
constexpr std::chrono::milliseconds kHolderLook{50};

// Takes the readers' lock within `limit`, freeing it when its holder has
// ended. 0 on success, else the error as ApplyWithin gives it.
int TakeLockWithin(int semaphoreId, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        FreeLockOfEndedHolder(semaphoreId);
        const auto left = deadline - std::chrono::steady_clock::now();
        const auto slice = std::min<std::chrono::steady_clock::duration>(left, kHolderLook);
        const int error = ApplyWithin(semaphoreId, -1, slice);
        if (error != EAGAIN || std::chrono::steady_clock::now() >= deadline) return error;
    }
}

// The number of attachments of the segment; 0 when it cannot be looked at.
unsigned long Attachments(int segmentId) {
    struct shmid_ds status {};
    if (shmctl(segmentId, IPC_STAT, &status) != 0) return 0;
    return static_cast<unsigned long>(status.shm_nattch);
}

void ReportNoSegment(int key) {
    std::fprintf(stderr, "ZAV: Unable to obtain shared memory (using key %d).\n", key);
    std::fputs("ERROR: Unable to obtain shared memory.\n", stderr);
}

// An object of this process's user: made by it and owned by it. Both count:
// the maker of an object may hand its ownership to anybody, and keeps every
// right over it. An object some other user placed under the key could feed
// fake data to the readers, watch them, or stall them.
bool OfThisUser(const struct ipc_perm& perm) {
    return perm.uid == geteuid() && perm.cuid == geteuid();
}

void ReportForeign(const char* what, int key) {
    std::fprintf(stderr, "ZAV: %s with key %d belongs to another user.\n", what, key);
}

bool SegmentOfThisUser(int segmentId, int key) {
    struct shmid_ds status {};
    if (shmctl(segmentId, IPC_STAT, &status) != 0) return false;
    if (!OfThisUser(status.shm_perm)) {
        ReportForeign("Shared memory", key);
        return false;
    }
    return true;
}

bool SemaphoreOfThisUser(int semaphoreId, int key) {
    struct semid_ds status {};
    SemaphoreArgument argument{};
    argument.buf = &status;
    if (semctl(semaphoreId, 0, IPC_STAT, argument) != 0) return false;
    if (!OfThisUser(status.sem_perm)) {
        ReportForeign("Semaphore set", key);
        return false;
    }
    return true;
}

// The number of semaphores in the set; 0 when it cannot be looked at.
unsigned long SemaphoreCount(int semaphoreId) {
    struct semid_ds status {};
    SemaphoreArgument argument{};
    argument.buf = &status;
    if (semctl(semaphoreId, 0, IPC_STAT, argument) != 0) return 0;
    return static_cast<unsigned long>(status.sem_nsems);
}

// A block or semaphore set left by an older client may still be open to
// every user.
void RestrictSegmentToOwner(int segmentId) {
    struct shmid_ds status {};
    if (shmctl(segmentId, IPC_STAT, &status) != 0) return;
    if ((status.shm_perm.mode & 0777) == kBlockMode) return;
    status.shm_perm.mode =
        static_cast<unsigned short>((status.shm_perm.mode & ~0777u) | kBlockMode);
    shmctl(segmentId, IPC_SET, &status);
}

void RestrictSemaphoreToOwner(int semaphoreId) {
    struct semid_ds status {};
    SemaphoreArgument argument{};
    argument.buf = &status;
    if (semctl(semaphoreId, 0, IPC_STAT, argument) != 0) return;
    if ((status.sem_perm.mode & 0777) == kBlockMode) return;
    status.sem_perm.mode =
        static_cast<unsigned short>((status.sem_perm.mode & ~0777u) | kBlockMode);
    semctl(semaphoreId, 0, IPC_SET, argument);
}

// The existing block of this user under `key`, or -1.
int OpenOwnSegment(int key) {
    const int id = shmget(key, kBlockSize, kBlockMode);
    if (id < 0 || !SegmentOfThisUser(id, key)) return -1;
    return id;
}

bool ParseKey(const char* name, int* key) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return true;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 0);
    if (errno != 0 || *end != '\0' || value < 1 || value > 0x7fffffffL) {
        std::fprintf(stderr, "ZAV: %s is not a key: %s\n", name, text);
        return false;
    }
    *key = static_cast<int>(value);
    return true;
}

}  // namespace

bool OutputBlockKeysFromEnvironment(OutputBlockKeys* keys) {
    OutputBlockKeys result;
    if (!ParseKey("ZAV_CLIENT_BLOCK_KEY", &result.segmentKey) ||
        !ParseKey("ZAV_CLIENT_SEM_KEY", &result.semaphoreKey)) {
        return false;
    }
    *keys = result;
    return true;
}

OutputBlock::~OutputBlock() {
    unsigned char* base = m_base.exchange(nullptr);
    if (base != nullptr) shmdt(base);
}

std::uint32_t* OutputBlock::Word(std::size_t byteOffset) const {
    return reinterpret_cast<std::uint32_t*>(Base() + byteOffset);
}

std::uint32_t* OutputBlock::TargetSlot(int slot) const {
    return Word(kTargetSlotsOffset + kTargetSlotSize * static_cast<std::size_t>(slot));
}

std::uint32_t* OutputBlock::MarkerSlot(int slot) const {
    return Word(kMarkerSlotsOffset + kMarkerSlotSize * static_cast<std::size_t>(slot));
}

// ---- Writer side

bool OutputBlock::OpenSemaphore() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int id =
            semget(m_keys.semaphoreKey, kSemaphoreCount, IPC_CREAT | IPC_EXCL | kBlockMode);
        if (id >= 0) {
            // Readers use the lock as a mutex among themselves, and the
            // recovery turn among its recoverers: both start free.
            unsigned short values[kSemaphoreCount] = {1, 1};
            SemaphoreArgument argument{};
            argument.array = values;
            if (semctl(id, 0, SETALL, argument) == 0) {
                m_semaphoreId = id;
                m_createdSemaphore = true;
                return true;
            }
            semctl(id, 0, IPC_RMID);
            break;
        }
        if (errno != EEXIST || !OpenExistingSemaphore()) break;
        if (SemaphoreCount(m_semaphoreId) >= kSemaphoreCount) {
            // The set of an earlier client: a reader may have died inside
            // its lock.
            FreeLockOfEndedHolder(m_semaphoreId);
            return true;
        }
        // An older client's set without the recovery turn: this client holds
        // the instance lock, so that client has ended; a new set replaces it.
        semctl(m_semaphoreId, 0, IPC_RMID);
        m_semaphoreId = -1;
    }
    std::fputs("ERROR: could not get lock!\n", stderr);
    return false;
}

bool OutputBlock::OpenExistingSemaphore() {
    const int key = m_keys.semaphoreKey;
    const int id = semget(key, 1, kBlockMode);
    if (id < 0 || !SemaphoreOfThisUser(id, key)) return false;
    m_semaphoreId = id;
    m_createdSemaphore = false;
    return true;
}

void OutputBlock::RemoveCreatedSemaphore() {
    if (m_createdSemaphore) semctl(m_semaphoreId, 0, IPC_RMID);
    m_createdSemaphore = false;
    m_semaphoreId = -1;
}

void OutputBlock::ClearValidWords() {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        std::uint32_t* target = TargetSlot(slot);
        std::uint32_t* marker = MarkerSlot(slot);
        StoreWord(&target[kTargetValidWord], 0u);
        StoreWord(&marker[kMarkerValidWord], 0u);
        // A writer that died inside a slot left its count odd; readers
        // would never accept that slot again.
        const std::uint32_t targetCount = LoadWord(&target[kTargetSequenceWord]);
        if ((targetCount & 1u) != 0u) StoreWord(&target[kTargetSequenceWord], targetCount + 1u);
        const std::uint32_t markerCount = LoadWord(&marker[kMarkerSequenceWord]);
        if ((markerCount & 1u) != 0u) StoreWord(&marker[kMarkerSequenceWord], markerCount + 1u);
    }
}

bool OutputBlock::Create() {
    bool fresh = false;
    if (!IsAttached()) {
        if (!OpenSemaphore()) return false;
        if (!CreateSegment(&fresh)) {
            // A failed start leaves nothing of its own behind.
            RemoveCreatedSemaphore();
            return false;
        }
        RestrictSemaphoreToOwner(m_semaphoreId);
    }
    ClearValidWords();
    StampWriterClock();
    StoreWord(Word(kFrameClockOffset), MonotonicMilliseconds());
    StoreWord(Word(kAliveWordOffset), 1u);
    // A reader of a block left by an earlier client may still hold it
    // (released word 0, still attached): its word stays, so that this
    // client's quit waits for that reader as the earlier one's would have.
    // A segment made just now starts zeroed: a reader that attached to it
    // at once has not asked to hold it.
    const bool readerHolds =
        !fresh && LoadWord(Word(kReleasedWordOffset)) == 0u && Attachments(m_segmentId) > 1;
    if (!readerHolds) StoreWord(Word(kReleasedWordOffset), 1u);
    return true;
}

bool OutputBlock::CreateSegment(bool* fresh) {
    const int key = m_keys.segmentKey;
    bool created = true;
    int id = shmget(key, kBlockSize, IPC_CREAT | IPC_EXCL | kBlockMode);
    if (id < 0 && errno == EEXIST) {
        created = false;
        id = OpenOwnSegment(key);
        if (id >= 0) RestrictSegmentToOwner(id);
    }
    if (id < 0) {
        ReportNoSegment(key);
        return false;
    }
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        std::fprintf(stderr, "ZAV: Attaching shared memory %d failed.\n", id);
        std::fputs("ERROR: Unable to obtain shared memory.\n", stderr);
        if (created) shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    m_segmentId = id;
    m_base.store(static_cast<unsigned char*>(address), std::memory_order_release);
    *fresh = created;
    return true;
}

bool OutputBlock::SignalRunningInstance(bool* notRunning) {
    if (notRunning != nullptr) *notRunning = false;
    const int id = OpenOwnSegment(m_keys.segmentKey);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) return false;
    auto* base = static_cast<unsigned char*>(address);
    // A client that has begun to shut down shows no window any more.
    const bool alive = LoadWord(reinterpret_cast<std::uint32_t*>(base + kAliveWordOffset)) == 1u;
    // One that does not run (stopped, traced, starved: its writer clock is
    // older than the limit) would not show it either.
    const bool running =
        alive && ClockWordFresh(reinterpret_cast<std::uint32_t*>(base + kWriterClockOffset));
    if (running) StoreWord(reinterpret_cast<std::uint32_t*>(base + kInstanceWordOffset), 1u);
    if (alive && !running && notRunning != nullptr) *notRunning = true;
    shmdt(address);
    return running;
}

bool OutputBlock::AnnounceShutDown() {
    if (!IsAttached()) return false;
    StoreWord(Word(kAliveWordOffset), 0u);
    return true;
}

bool OutputBlock::Release() {
    unsigned char* base = Base();
    if (base == nullptr) return true;
    const std::uint32_t released = LoadWord(Word(kReleasedWordOffset));
    StoreWord(Word(kAliveWordOffset), 0u);
    // A reader that wrote 0 and then ended without writing 1 again holds
    // nothing: the kernel knows that nobody else is attached any more.
    if (released == 0u && Attachments(m_segmentId) > 1) return false;
    m_base.store(nullptr, std::memory_order_release);
    shmdt(base);
    shmctl(m_segmentId, IPC_RMID, nullptr);
    m_segmentId = -1;
    RemoveSemaphoreWhenFree();
    return true;
}

void OutputBlock::RemoveSemaphoreWhenFree() {
    const int id = m_semaphoreId.exchange(-1);
    m_createdSemaphore = false;
    if (id < 0) return;
    // Taken first, so that no reader loses the set between its lock and its
    // unlock; readers that wait for it then learn that the block is gone.
    int error = 0;
    {
        std::lock_guard<std::mutex> recovery(m_recoveryMutex);
        error = TakeLockWithin(id, kReleaseLockWait);
    }
    if (error == 0) {
        semctl(id, 0, IPC_RMID);
    } else if (!SetGone(error)) {
        // The set stays with the reader that holds it; the next start of
        // the client takes it over.
        std::fputs("ZAV: A reader holds the output block's lock; its semaphore set is left.\n",
                   stderr);
    }
}

bool OutputBlock::FreeLockOfEndedReader() {
    // A release under way takes the lock itself, freeing it if need be.
    std::unique_lock<std::mutex> recovery(m_recoveryMutex, std::try_to_lock);
    if (!recovery.owns_lock() || !IsAttached()) return false;
    const int id = m_semaphoreId.load();
    return id >= 0 && FreeLockOfEndedHolder(id);
}

bool OutputBlock::StampWriterClock() {
    if (!IsAttached()) return false;
    StoreWord(Word(kWriterClockOffset), MonotonicMilliseconds());
    return true;
}

void OutputBlock::StampSlotWrite() {
    // The frame clock before the slot's data: a reader that sees the new
    // data sees this stamp or a later one.
    const std::uint32_t now = MonotonicMilliseconds();
    StoreWord(Word(kFrameClockOffset), now);
    StoreWord(Word(kWriterClockOffset), now);
}

bool OutputBlock::WriteTarget(const char* name, int id, const float pose[16], double timestamp) {
    if (!IsAttached() || id < 0 || id >= kSlotCount) return false;
    std::uint32_t image[kTargetWords] = {};
    // At most 79 characters, always followed by zero bytes.
    char* nameField = reinterpret_cast<char*>(&image[kTargetNameWord]);
    if (name != nullptr) std::strncpy(nameField, name, kTargetNameSize - 1);
    std::memcpy(&image[kTargetPoseWord], pose, 16 * sizeof(float));
    std::memcpy(&image[kTargetStampWord], &timestamp, sizeof(double));
    StampSlotWrite();
    WriteSlot(TargetSlot(id), image, kTargetWords, kTargetValidWord, kTargetSequenceWord);
    return true;
}

bool OutputBlock::WriteMarker(int slot, int id, float x, float y, float z, double timestamp) {
    if (!IsAttached() || slot < 0 || slot >= kSlotCount) return false;
    std::uint32_t image[kMarkerWords] = {};
    const std::int32_t markerId = id;
    const float position[3] = {x, y, z};
    std::memcpy(&image[kMarkerIdWord], &markerId, sizeof(markerId));
    std::memcpy(&image[kMarkerXWord], position, sizeof(position));
    std::memcpy(&image[kMarkerStampWord], &timestamp, sizeof(double));
    StampSlotWrite();
    WriteSlot(MarkerSlot(slot), image, kMarkerWords, kMarkerValidWord, kMarkerSequenceWord);
    return true;
}

bool OutputBlock::InvalidateTarget(int id) {
    if (!IsAttached() || id < 0 || id >= kSlotCount) return false;
    std::uint32_t* valid = &TargetSlot(id)[kTargetValidWord];
    if (LoadWord(valid) != 0u) StoreWord(valid, 0u);
    return true;
}

bool OutputBlock::InvalidateMarkersFrom(int slot) {
    if (!IsAttached()) return false;
    for (int i = slot < 0 ? 0 : slot; i < kSlotCount; ++i) {
        std::uint32_t* valid = &MarkerSlot(i)[kMarkerValidWord];
        if (LoadWord(valid) != 0u) StoreWord(valid, 0u);
    }
    return true;
}

bool OutputBlock::SetInstanceSignal(int value) {
    if (!IsAttached()) return false;
    StoreWord(Word(kInstanceWordOffset), static_cast<std::uint32_t>(value));
    return true;
}

int OutputBlock::GetInstanceSignal() const {
    if (!IsAttached()) return -1;
    return static_cast<int>(LoadWord(Word(kInstanceWordOffset)));
}

bool OutputBlock::SetConnectedFlag(int value) {
    if (!IsAttached()) return false;
    StoreWord(Word(kConnectedWordOffset), static_cast<std::uint32_t>(value));
    return true;
}

// ---- Reader side

bool OutputBlock::WriterPresent() const {
    if (!IsAttached()) return false;
    // Only this attachment left: the client has gone, however it ended.
    if (Attachments(m_segmentId) <= 1) return false;
    const long writer = m_writerPid.load(std::memory_order_relaxed);
    if (writer >= 0 && !ProcessExists(writer)) return false;
    // A client that has not written its clock for the limit does not run:
    // stopped, traced or starved, it cannot clear what grows old.
    return ClockWordFresh(Word(kWriterClockOffset));
}

bool OutputBlock::PosesCurrent() const {
    return WriterPresent() && ClockWordFresh(Word(kFrameClockOffset));
}

bool OutputBlock::ClientHolds() const {
    return WriterPresent() && LoadWord(Word(kAliveWordOffset)) == 1u;
}

bool OutputBlock::Open() {
    if (IsAttached()) {
        if (ClientHolds()) return true;
        // The client has begun to shut down, or ended without it: let it go.
        Detach();
        return false;
    }
    // The same checks as the writer's: a block or semaphore set that
    // another user put under the keys is not the client's. A reader makes
    // nothing: what it made before any client ran would stay for good, and
    // made by another user it would keep this user's clients from starting.
    const int id = OpenOwnSegment(m_keys.segmentKey);
    if (id < 0 || !OpenExistingSemaphore()) return false;
    // The client holds its instance lock as long as it holds the block: a
    // lock file that nobody holds is the file of a client that has ended.
    // Without a lock file the attachments alone tell.
    const long writer = zavclient::InstanceLockHolderPid(m_keys.segmentKey);
    if (writer == 0) return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) return false;
    m_segmentId = id;
    m_writerPid.store(writer, std::memory_order_relaxed);
    m_base.store(static_cast<unsigned char*>(address), std::memory_order_release);
    if (WriterPresent()) return true;
    m_base.store(nullptr, std::memory_order_release);
    shmdt(address);
    return false;
}

bool OutputBlock::Detach() {
    unsigned char* base = Base();
    if (base == nullptr) return false;
    StoreWord(Word(kReleasedWordOffset), 1u);
    m_base.store(nullptr, std::memory_order_release);
    shmdt(base);
    return true;
}

int OutputBlock::IsTargetValid(int slot) const {
    if (slot < 0 || slot >= kSlotCount || !PosesCurrent()) return 0;
    return static_cast<int>(LoadWord(&TargetSlot(slot)[kTargetValidWord]));
}

bool OutputBlock::AnyTargetValid() const {
    if (!PosesCurrent()) return false;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (LoadWord(&TargetSlot(slot)[kTargetValidWord]) != 0u) return true;
    }
    return false;
}

bool OutputBlock::AnyMarkerValid() const {
    if (!PosesCurrent()) return false;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (LoadWord(&MarkerSlot(slot)[kMarkerValidWord]) != 0u) return true;
    }
    return false;
}

bool OutputBlock::CopyTarget(int slot, SharedTargetRecord* record, bool requireValid) const {
    std::uint32_t copy[kTargetWords];
    if (!CopySlot(TargetSlot(slot), kTargetWords, kTargetSequenceWord, copy)) return false;
    if (requireValid && copy[kTargetValidWord] == 0u) return false;
    std::memcpy(record->name, &copy[kTargetNameWord], kTargetNameSize);
    record->name[kTargetNameSize - 1] = '\0';
    record->id = slot;
    std::memcpy(record->pose, &copy[kTargetPoseWord], sizeof(record->pose));
    std::memcpy(&record->timestamp, &copy[kTargetStampWord], sizeof(double));
    return true;
}

bool OutputBlock::CopyMarker(int slot, SharedMarkerRecord* record) const {
    std::uint32_t copy[kMarkerWords];
    if (!CopySlot(MarkerSlot(slot), kMarkerWords, kMarkerSequenceWord, copy)) return false;
    if (copy[kMarkerValidWord] == 0u) return false;
    float position[3];
    std::memcpy(&record->id, &copy[kMarkerIdWord], sizeof(std::int32_t));
    std::memcpy(position, &copy[kMarkerXWord], sizeof(position));
    record->x = position[0];
    record->y = position[1];
    record->z = position[2];
    std::memcpy(&record->timestamp, &copy[kMarkerStampWord], sizeof(double));
    return true;
}

bool OutputBlock::ReadNextTarget(SharedTargetRecord* record) {
    if (record == nullptr || !PosesCurrent()) return false;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (TakeTarget(slot, record)) return true;
    }
    return false;
}

bool OutputBlock::ReadTarget(int slot, SharedTargetRecord* record) {
    if (record == nullptr || slot < 0 || slot >= kSlotCount || !PosesCurrent()) return false;
    return TakeTarget(slot, record);
}

bool OutputBlock::TakeTarget(int slot, SharedTargetRecord* record) {
    std::uint32_t* valid = &TargetSlot(slot)[kTargetValidWord];
    if (LoadWord(valid) == 0u || !CopyTarget(slot, record, true)) return false;
    StoreWord(valid, 0u);
    return true;
}

bool OutputBlock::ReadNextMarker(SharedMarkerRecord* record) {
    if (record == nullptr || !PosesCurrent()) return false;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        std::uint32_t* valid = &MarkerSlot(slot)[kMarkerValidWord];
        if (LoadWord(valid) == 0u || !CopyMarker(slot, record)) continue;
        StoreWord(valid, 0u);
        return true;
    }
    return false;
}

bool OutputBlock::PeekTarget(int slot, SharedTargetRecord* record) const {
    if (record == nullptr || slot < 0 || slot >= kSlotCount || !ClientHolds()) return false;
    return CopyTarget(slot, record, false);
}

bool OutputBlock::GetConnectedFlag(int* value) const {
    if (value == nullptr || !ClientHolds()) return false;
    *value = static_cast<int>(LoadWord(Word(kConnectedWordOffset)));
    return true;
}

bool OutputBlock::Lock() {
    if (!IsAttached()) return false;
    const int error = TakeLockWithin(m_semaphoreId, kLockWaitLimit);
    if (error == 0) return true;
    if (error == EAGAIN) {
        std::fputs("ZAV: Unable to lock shared memory, another reader holds it.\n", stderr);
    } else if (SetGone(error)) {
        // The client removed the block's semaphore set at its end.
        std::fputs("ZAV: Unable to lock shared memory, the block is gone.\n", stderr);
    } else {
        std::fprintf(stderr, "ZAV: Unable to lock shared memory: %s\n", std::strerror(error));
    }
    return false;
}

bool OutputBlock::Unlock() {
    if (!IsAttached()) return false;
    const int error = ApplyWithin(m_semaphoreId, 1, kLockWaitLimit);
    if (error == 0) return true;
    if (SetGone(error)) {
        std::fputs("ZAV: Could not unlock shared memory, the block is gone.\n", stderr);
    } else {
        std::fprintf(stderr, "ZAV: Could not unlock shared memory: %s\n", std::strerror(error));
    }
    return false;
}
