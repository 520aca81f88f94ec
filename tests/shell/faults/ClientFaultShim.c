/* Faults put back into zav-client from outside, for the fault matrix's
 * proof that each invariant fails when its fault is there. Preloaded
 * (LD_PRELOAD) into every program of a matrix run, it acts only in the
 * program named zav-client, and only as ZAV_CLIENT_FAULT says. Each fault
 * starts once it is armed: when the file named by ZAV_CLIENT_FAULT_ARM
 * exists (the matrix's cell makes it at its confirmed moment), or at the
 * client's start without that variable. Times count from then:
 *
 *   crash:S          the client dies of SIGSEGV S seconds after;
 *   freeze:B:P       the main thread blocks B seconds in every P seconds
 *                    (inside its event wait: select or poll);
 *   drop-dtrack      every DTrack datagram ("fr " first) is dropped;
 *   stale-dtrack:S   from S seconds after on, every DTrack datagram carries
 *                    the targets of the last one sent before then, its
 *                    frame number and stamp fresh: a stale frame written
 *                    again;
 *   stale-block:S    from S seconds after on, every target slot the client
 *                    writes into its output block carries the pose that
 *                    slot held then, its stamp and sequence count fresh:
 *                    the same fault in the block;
 *   stale-rotation:S from S seconds after on, the block's slots and the
 *                    DTrack targets keep the rotation they had then (the
 *                    matrix, and DTrack's angles), their positions and
 *                    stamps fresh;
 *   late-pose:D      every block slot and DTrack target the client writes
 *                    carries its pose of D seconds before, stamps fresh: a
 *                    pose D seconds old presented as current;
 *   connected-held   once the block's connected word has dropped from 1 to
 *                    0, it is put back to 1 (the slots stay cleared): a
 *                    lost unit reported connected;
 *   quit:S           S seconds after, the client is sent SIGTERM by itself:
 *                    a clean end that nobody asked for, nothing said;
 *   skip-settings    the settings file (zavclient.ini) is not replaced when
 *                    the client saves it, and the save is reported done.
 *
 * Without the variable, or in any other program, every call passes
 * through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <libgen.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/select.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum fault {
    NONE,
    CRASH,
    FREEZE,
    DROP_DTRACK,
    STALE_DTRACK,
    STALE_BLOCK,
    STALE_ROTATION,
    LATE_POSE,
    CONNECTED_HELD,
    QUIT,
    SKIP_SETTINGS
};

static enum fault g_fault = NONE;
static double g_first = 0.0;  /* crash, stale: seconds; freeze: blocked */
static double g_second = 0.0; /* freeze: period */
static double g_start = 0.0;
static double g_lastFreeze = 0.0;
static pthread_mutex_t g_staleLock = PTHREAD_MUTEX_INITIALIZER;
static char g_staleTargets[65536];
static int g_staleKept = 0;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* When the fault was armed (seconds of the monotonic clock), or -1 while
 * it is not: the arm file is looked for at most every 20 ms. */
static const char* g_armFile = NULL;
static double g_armedAt = -1.0;
static double g_armLook = 0.0;
static pthread_mutex_t g_armLock = PTHREAD_MUTEX_INITIALIZER;

static double armed_at(void) {
    pthread_mutex_lock(&g_armLock);
    if (g_armedAt < 0.0 && now() - g_armLook >= 0.02) {
        g_armLook = now();
        if (g_armFile == NULL || access(g_armFile, F_OK) == 0) g_armedAt = g_armLook;
    }
    const double at = g_armedAt;
    pthread_mutex_unlock(&g_armLock);
    return at;
}

/* Whether the fault has been armed for at least `seconds`. */
static int armed_for(double seconds) {
    const double at = armed_at();
    return at >= 0.0 && now() - at >= seconds;
}

static void sleep_for(double seconds) {
    struct timespec wait = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
    nanosleep(&wait, NULL);
}

/* Waits until the fault has been armed for `seconds`. */
static void wait_armed_for(double seconds) {
    while (!armed_for(seconds)) sleep_for(0.01);
}

static void* crash_later(void* unused) {
    (void)unused;
    wait_armed_for(g_first);
    /* A plain crash: no sanitizer's report in between. */
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
    return NULL;
}

static void* quit_later(void* unused) {
    (void)unused;
    wait_armed_for(g_first);
    kill(getpid(), SIGTERM);
    return NULL;
}

__attribute__((constructor)) static void choose_fault(void) {
    char exe[4096];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) return;
    exe[length] = '\0';
    if (strcmp(basename(exe), "zav-client") != 0) return;
    const char* text = getenv("ZAV_CLIENT_FAULT");
    if (text == NULL) return;
    g_armFile = getenv("ZAV_CLIENT_FAULT_ARM");
    g_start = now();
    g_lastFreeze = g_start;
    if (sscanf(text, "crash:%lf", &g_first) == 1) {
        g_fault = CRASH;
        pthread_t thread;
        if (pthread_create(&thread, NULL, crash_later, NULL) == 0) pthread_detach(thread);
    } else if (sscanf(text, "quit:%lf", &g_first) == 1) {
        g_fault = QUIT;
        pthread_t thread;
        if (pthread_create(&thread, NULL, quit_later, NULL) == 0) pthread_detach(thread);
    } else if (sscanf(text, "stale-rotation:%lf", &g_first) == 1) {
        g_fault = STALE_ROTATION;
    } else if (sscanf(text, "late-pose:%lf", &g_first) == 1) {
        g_fault = LATE_POSE;
    } else if (strcmp(text, "connected-held") == 0) {
        g_fault = CONNECTED_HELD;
    } else if (strcmp(text, "skip-settings") == 0) {
        g_fault = SKIP_SETTINGS;
    } else if (sscanf(text, "freeze:%lf:%lf", &g_first, &g_second) == 2) {
        g_fault = FREEZE;
    } else if (strcmp(text, "drop-dtrack") == 0) {
        g_fault = DROP_DTRACK;
    } else if (sscanf(text, "stale-dtrack:%lf", &g_first) == 1) {
        g_fault = STALE_DTRACK;
    } else if (sscanf(text, "stale-block:%lf", &g_first) == 1) {
        g_fault = STALE_BLOCK;
    }
}

/* The main thread's event wait, frozen once a period. */
static void maybe_freeze(void) {
    if (g_fault != FREEZE || syscall(SYS_gettid) != getpid() || !armed_for(0.0)) return;
    const double at = now();
    if (at - g_lastFreeze < g_second - g_first) return;
    struct timespec wait = {(time_t)g_first, (long)((g_first - (time_t)g_first) * 1e9)};
    nanosleep(&wait, NULL);
    g_lastFreeze = now();
}

int select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout) {
    static int (*real)(int, fd_set*, fd_set*, fd_set*, struct timeval*) = NULL;
    if (real == NULL) real = dlsym(RTLD_NEXT, "select");
    maybe_freeze();
    return real(n, r, w, e, timeout);
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
    static int (*real)(struct pollfd*, nfds_t, int) = NULL;
    if (real == NULL) real = dlsym(RTLD_NEXT, "poll");
    maybe_freeze();
    return real(fds, count, timeout);
}

/* The "6d" line of a datagram: its start and length (0 when none). */
static const char* targets_line(const char* text, size_t size, size_t* length) {
    for (size_t at = 0; at + 3 <= size; ++at) {
        if ((at == 0 || text[at - 1] == '\n') && memcmp(text + at, "6d ", 3) == 0) {
            const char* end = memchr(text + at, '\n', size - at);
            *length = end != NULL ? (size_t)(end - (text + at)) + 1 : size - at;
            return text + at;
        }
    }
    *length = 0;
    return NULL;
}

/* The kept rotation of each DTrack target by id: its angles ("rx ry rz")
 * and its matrix's group (the nine numbers). */
enum { kTargetIds = 100, kRotationText = 256 };
static char g_keptAngles[kTargetIds][kRotationText];
static char g_keptMatrix[kTargetIds][kRotationText];

/* The "6d" line with each target's rotation replaced by the kept one (kept
 * while `keep` says so), into `line` (NUL-terminated, at most `room`). The
 * line: "6d N [id q][x y z rx ry rz][r00 .. r22] [id q]...". */
static void keep_rotations(const char* text, size_t length, int keep, char* line, size_t room) {
    char copy[sizeof g_staleTargets];
    memcpy(copy, text, length);
    copy[length] = '\0';
    const char* end = copy + length;
    char* first = strchr(copy, '[');
    size_t used = 0;
    const size_t head = first != NULL ? (size_t)(first - copy) : length;
    used += (size_t)snprintf(line, room, "%.*s", (int)head, copy);
    const char* at = first;
    while (at != NULL && at < end && used < room) {
        /* Three groups: [id q] [x y z rx ry rz] [matrix]. */
        const char* groups[3];
        const char* closes[3];
        int found = 0;
        for (const char* look = at; found < 3 && look != NULL && look < end; ++found) {
            groups[found] = strchr(look, '[');
            closes[found] = groups[found] != NULL ? strchr(groups[found], ']') : NULL;
            if (groups[found] == NULL || closes[found] == NULL) break;
            look = closes[found] + 1;
        }
        if (found < 3) break;
        const int id = atoi(groups[0] + 1);
        double x = 0.0, y = 0.0, z = 0.0;
        int angles = 0;
        if (sscanf(groups[1] + 1, "%lf %lf %lf %n", &x, &y, &z, &angles) < 3 || angles == 0) break;
        const char* angleText = groups[1] + 1 + angles;
        if (id >= 0 && id < kTargetIds && (keep || g_keptAngles[id][0] == '\0')) {
            snprintf(g_keptAngles[id], kRotationText, "%.*s", (int)(closes[1] - angleText),
                     angleText);
            snprintf(g_keptMatrix[id], kRotationText, "%.*s", (int)(closes[2] - groups[2] - 1),
                     groups[2] + 1);
        }
        const int known = id >= 0 && id < kTargetIds;
        used += (size_t)snprintf(line + used, room - used, "%.*s%.*s%s][%s]", (int)(groups[1] - at),
                                 at, (int)(angleText - groups[1]), groups[1],
                                 known ? g_keptAngles[id] : "", known ? g_keptMatrix[id] : "");
        at = closes[2] + 1;
    }
    if (at != NULL && used < room) snprintf(line + used, room - used, "%.*s", (int)(end - at), at);
}

/* The "6d" lines of the last seconds, with when each was sent, to present
 * one of `g_first` seconds before as current. */
enum { kHistory = 1024 };
static char g_history[kHistory][2048];
static double g_historyAt[kHistory];
static int g_historyNext = 0;

/* The newest kept line at least `age` seconds old (NULL when none is),
 * after `line` is kept as the newest. */
static const char* late_line(const char* line, size_t length, double age) {
    const double at = now();
    if (length < sizeof g_history[0]) {
        memcpy(g_history[g_historyNext], line, length);
        g_history[g_historyNext][length] = '\0';
        g_historyAt[g_historyNext] = at;
        g_historyNext = (g_historyNext + 1) % kHistory;
    }
    for (int back = 1; back <= kHistory; ++back) {
        const int i = (g_historyNext - back + kHistory) % kHistory;
        if (g_historyAt[i] <= 0.0) return NULL;
        if (at - g_historyAt[i] >= age) return g_history[i];
    }
    return NULL;
}

/* The datagram with its targets replaced by the kept stale ones (or their
 * rotations by the kept rotations, or by the targets of a line sent
 * `g_first` seconds before): its new size in `out`, or 0 to send it as it
 * is. Keeps the targets while the fault has not begun. */
static size_t stale_payload(const char* data, size_t size, char* out, size_t room) {
    size_t length = 0;
    const char* line = targets_line(data, size, &length);
    if (line == NULL || length >= sizeof g_staleTargets) return 0;
    pthread_mutex_lock(&g_staleLock);
    if (g_fault == STALE_ROTATION) {
        keep_rotations(line, length, !armed_for(g_first), g_staleTargets, sizeof g_staleTargets);
    } else if (g_fault == LATE_POSE) {
        const char* late = late_line(line, length, g_first);
        if (late != NULL && armed_for(0.0))
            snprintf(g_staleTargets, sizeof g_staleTargets, "%s", late);
        else
            snprintf(g_staleTargets, sizeof g_staleTargets, "%.*s", (int)length, line);
    } else if (!armed_for(g_first) || !g_staleKept) {
        memcpy(g_staleTargets, line, length);
        g_staleTargets[length] = '\0';
        g_staleKept = 1;
    }
    const size_t before = (size_t)(line - data);
    const size_t kept = strlen(g_staleTargets);
    const size_t after = size - before - length;
    size_t total = 0;
    if (before + kept + after <= room) {
        memcpy(out, data, before);
        memcpy(out + before, g_staleTargets, kept);
        memcpy(out + before + kept, line + length, after);
        total = before + kept + after;
    }
    pthread_mutex_unlock(&g_staleLock);
    return total;
}

static int is_dtrack(const void* data, size_t size) {
    return size >= 3 && memcmp(data, "fr ", 3) == 0;
}

/* Whether the fault rewrites DTrack datagrams. */
static int rewrites_dtrack(void) {
    return g_fault == STALE_DTRACK || g_fault == STALE_ROTATION || g_fault == LATE_POSE;
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* to,
               socklen_t toLength) {
    static ssize_t (*real)(int, const void*, size_t, int, const struct sockaddr*, socklen_t) = NULL;
    if (real == NULL) real = dlsym(RTLD_NEXT, "sendto");
    if (!is_dtrack(data, size)) return real(fd, data, size, flags, to, toLength);
    if (g_fault == DROP_DTRACK && armed_for(0.0)) return (ssize_t)size;
    static char out[2 * sizeof g_staleTargets];
    const size_t total = rewrites_dtrack() ? stale_payload(data, size, out, sizeof out) : 0;
    if (total == 0) return real(fd, data, size, flags, to, toLength);
    const ssize_t sent = real(fd, out, total, flags, to, toLength);
    return sent < 0 ? sent : (ssize_t)size;
}

/* The DTrack output sends one datagram to all its destinations at once: the
 * same payload (one buffer) in every message. */
int sendmmsg(int fd, struct mmsghdr* messages, unsigned int count, int flags) {
    static int (*real)(int, struct mmsghdr*, unsigned int, int) = NULL;
    if (real == NULL) real = dlsym(RTLD_NEXT, "sendmmsg");
    if (count == 0 || count > 64 || messages[0].msg_hdr.msg_iovlen != 1 ||
        !is_dtrack(messages[0].msg_hdr.msg_iov[0].iov_base, messages[0].msg_hdr.msg_iov[0].iov_len))
        return real(fd, messages, count, flags);
    const size_t size = messages[0].msg_hdr.msg_iov[0].iov_len;
    if (g_fault == DROP_DTRACK && armed_for(0.0)) {
        for (unsigned int i = 0; i < count; ++i) messages[i].msg_len = (unsigned int)size;
        return (int)count;
    }
    static char out[2 * sizeof g_staleTargets];
    const size_t total = rewrites_dtrack() ? stale_payload(messages[0].msg_hdr.msg_iov[0].iov_base,
                                                           size, out, sizeof out)
                                           : 0;
    if (total == 0) return real(fd, messages, count, flags);
    struct mmsghdr copies[64];
    struct iovec pieces[64];
    for (unsigned int i = 0; i < count; ++i) {
        copies[i] = messages[i];
        pieces[i].iov_base = out;
        pieces[i].iov_len = total;
        copies[i].msg_hdr.msg_iov = &pieces[i];
    }
    const int sent = real(fd, copies, count, flags);
    for (int i = 0; i < sent; ++i) messages[i].msg_len = (unsigned int)size;
    return sent;
}

/* The block's faults. The client writes its slots straight into the shared
 * segment, through no call that could be caught: a thread of the shim
 * watches the client's own mapping of the block (the address its shmat
 * returned, so that no attachment is added that a quit would wait for) and
 * puts the kept pose (or rotation, or the pose of `g_first` seconds
 * before) back into each slot right after the client wrote it (its
 * sequence count moved on, even). The pose words alone change; the
 * client's stamp, sequence count and clock words stay. Or it puts the
 * connected word back to 1 after its drop. Layout: target slots of 160
 * bytes from byte 8, the valid word first, the pose (16 floats, row by
 * row) at byte 84, the sequence count at byte 148; the connected word at
 * byte 19,208. */
enum {
    kBlockSize = 19224,
    kSlots = 100,
    kSlotWords = 40,
    kValidWord = 0,
    kPoseWord = 21,
    kPoseWords = 16,
    kSequenceWord = 37,
    kConnectedWord = 19208 / 4,
    kSlotHistory = 512
};

static pthread_mutex_t g_blockLock = PTHREAD_MUTEX_INITIALIZER;
static uint32_t* g_block = NULL;
static int g_blockWatched = 0;

/* Whether pose word `i` (row by row) is one of the rotation's. */
static int is_rotation_word(int i) {
    return i % 4 != 3 && i < 12;
}

/* Each slot's poses as the client wrote them, with when: for late-pose. */
static uint32_t g_slotHistory[kSlots][kSlotHistory][kPoseWords];
static double g_slotHistoryAt[kSlots][kSlotHistory];
static int g_slotHistoryNext[kSlots];

/* The newest pose of slot `id` kept at least `age` seconds ago, or NULL. */
static const uint32_t* late_pose(int id, double age) {
    const double at = now();
    for (int back = 1; back <= kSlotHistory; ++back) {
        const int i = (g_slotHistoryNext[id] - back + kSlotHistory) % kSlotHistory;
        if (g_slotHistoryAt[id][i] <= 0.0) return NULL;
        if (at - g_slotHistoryAt[id][i] >= age) return g_slotHistory[id][i];
    }
    return NULL;
}

/* A slot the client has just written: its pose as the fault wants it. */
static void rewrite_slot(uint32_t* slot, int id, uint32_t kept[kPoseWords], int* has) {
    if (g_fault == LATE_POSE) {
        uint32_t* pose = g_slotHistory[id][g_slotHistoryNext[id]];
        for (int i = 0; i < kPoseWords; ++i)
            pose[i] = __atomic_load_n(&slot[kPoseWord + i], __ATOMIC_RELAXED);
        g_slotHistoryAt[id][g_slotHistoryNext[id]] = now();
        g_slotHistoryNext[id] = (g_slotHistoryNext[id] + 1) % kSlotHistory;
        const uint32_t* late = armed_for(0.0) ? late_pose(id, g_first) : NULL;
        for (int i = 0; late != NULL && i < kPoseWords; ++i)
            __atomic_store_n(&slot[kPoseWord + i], late[i], __ATOMIC_RELAXED);
        return;
    }
    if (!armed_for(g_first) || !*has) {
        for (int i = 0; i < kPoseWords; ++i)
            kept[i] = __atomic_load_n(&slot[kPoseWord + i], __ATOMIC_RELAXED);
        *has = 1;
        return;
    }
    for (int i = 0; i < kPoseWords; ++i)
        if (g_fault == STALE_BLOCK || is_rotation_word(i))
            __atomic_store_n(&slot[kPoseWord + i], kept[i], __ATOMIC_RELAXED);
}

/* The connected word put back to 1 once it dropped from 1 while armed. */
static void hold_connected(uint32_t* block) {
    static int seenConnected = 0;
    static int dropped = 0;
    if (!armed_for(0.0)) return;
    const uint32_t word = __atomic_load_n(&block[kConnectedWord], __ATOMIC_ACQUIRE);
    if (word == 1u) seenConnected = 1;
    if (word == 0u && seenConnected) dropped = 1;
    if (dropped && word == 0u) __atomic_store_n(&block[kConnectedWord], 1u, __ATOMIC_RELEASE);
}

static void* watch_block(void* unused) {
    (void)unused;
    static uint32_t kept[kSlots][kPoseWords];
    static int has[kSlots];
    static uint32_t lastSequence[kSlots];
    const struct timespec pause = {0, 200000};
    for (;;) {
        pthread_mutex_lock(&g_blockLock);
        uint32_t* block = g_block;
        if (block != NULL && g_fault == CONNECTED_HELD) hold_connected(block);
        for (int id = 0; block != NULL && g_fault != CONNECTED_HELD && id < kSlots; ++id) {
            uint32_t* slot = block + 2 + id * kSlotWords;
            const uint32_t sequence = __atomic_load_n(&slot[kSequenceWord], __ATOMIC_ACQUIRE);
            if (__atomic_load_n(&slot[kValidWord], __ATOMIC_ACQUIRE) != 1u || (sequence & 1u) ||
                sequence == lastSequence[id])
                continue;
            lastSequence[id] = sequence;
            rewrite_slot(slot, id, kept[id], &has[id]);
        }
        pthread_mutex_unlock(&g_blockLock);
        nanosleep(&pause, NULL);
    }
    return NULL;
}

/* Whether the fault acts on the output block. */
static int acts_on_block(void) {
    return g_fault == STALE_BLOCK || g_fault == STALE_ROTATION || g_fault == LATE_POSE ||
           g_fault == CONNECTED_HELD;
}

void* shmat(int id, const void* address, int flags) {
    static void* (*real)(int, const void*, int) = NULL;
    if (real == NULL) real = dlsym(RTLD_NEXT, "shmat");
    void* base = real(id, address, flags);
    if (!acts_on_block() || base == (void*)-1 || (flags & SHM_RDONLY)) return base;
    const char* key = getenv("ZAV_CLIENT_BLOCK_KEY");
    struct shmid_ds status;
    if (key == NULL || shmctl(id, IPC_STAT, &status) != 0 ||
        status.shm_perm.__key != (key_t)strtol(key, NULL, 0) || status.shm_segsz < kBlockSize)
        return base;
    pthread_mutex_lock(&g_blockLock);
    if (g_block == NULL) g_block = base;
    if (!g_blockWatched) {
        pthread_t thread;
        g_blockWatched = pthread_create(&thread, NULL, watch_block, NULL) == 0;
        if (g_blockWatched) pthread_detach(thread);
    }
    pthread_mutex_unlock(&g_blockLock);
    return base;
}

int shmdt(const void* address) {
    static int (*real)(const void*) = NULL;
    if (real == NULL) real = dlsym(RTLD_NEXT, "shmdt");
    pthread_mutex_lock(&g_blockLock);
    if (address == g_block) g_block = NULL;
    pthread_mutex_unlock(&g_blockLock);
    return real(address);
}

/* The settings file's save: the client writes a temporary file and renames
 * it over "zavclient.ini"; the rename is skipped (the temporary file
 * removed) and reported done. */
int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*) = NULL;
    if (real == NULL) real = dlsym(RTLD_NEXT, "rename");
    if (g_fault == SKIP_SETTINGS && armed_for(0.0)) {
        const char* name = strrchr(to, '/');
        if (strcmp(name != NULL ? name + 1 : to, "zavclient.ini") == 0) {
            unlink(from);
            return 0;
        }
    }
    return real(from, to);
}
