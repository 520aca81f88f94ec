/* Faults put back into zav-client from outside, for the fault matrix's
 * proof that each invariant fails when its fault is there. Preloaded
 * (LD_PRELOAD) into every program of a matrix run, it acts only in the
 * program named zav-client, and only as ZAV_CLIENT_FAULT says:
 *
 *   crash:S          the client dies of SIGSEGV S seconds after its start;
 *   freeze:B:P       the main thread blocks B seconds in every P seconds
 *                    (inside its event wait: select or poll);
 *   drop-dtrack      every DTrack datagram ("fr " first) is dropped;
 *   stale-dtrack:S   from S seconds after the start on, every DTrack
 *                    datagram carries the targets of the last one sent
 *                    before then, its frame number and stamp fresh: a stale
 *                    frame written again;
 *   stale-block:S    from S seconds after the client first wrote a target
 *                    into its output block on, every target slot it writes
 *                    carries the pose that slot held then, its stamp and
 *                    sequence count fresh: the same fault in the block.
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

enum fault { NONE, CRASH, FREEZE, DROP_DTRACK, STALE_DTRACK, STALE_BLOCK };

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

static void* crash_later(void* unused) {
    (void)unused;
    struct timespec wait = {(time_t)g_first, (long)((g_first - (time_t)g_first) * 1e9)};
    nanosleep(&wait, NULL);
    /* A plain crash: no sanitizer's report in between. */
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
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
    g_start = now();
    g_lastFreeze = g_start;
    if (sscanf(text, "crash:%lf", &g_first) == 1) {
        g_fault = CRASH;
        pthread_t thread;
        if (pthread_create(&thread, NULL, crash_later, NULL) == 0) pthread_detach(thread);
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
    if (g_fault != FREEZE || syscall(SYS_gettid) != getpid()) return;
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

/* The datagram with its targets replaced by the kept stale ones: its new
 * size in `out`, or 0 to send it as it is. Keeps the targets while the
 * fault has not begun. */
static size_t stale_payload(const char* data, size_t size, char* out, size_t room) {
    size_t length = 0;
    const char* line = targets_line(data, size, &length);
    if (line == NULL || length >= sizeof g_staleTargets) return 0;
    pthread_mutex_lock(&g_staleLock);
    if (now() - g_start < g_first || !g_staleKept) {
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

ssize_t sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* to,
               socklen_t toLength) {
    static ssize_t (*real)(int, const void*, size_t, int, const struct sockaddr*, socklen_t) = NULL;
    if (real == NULL) real = dlsym(RTLD_NEXT, "sendto");
    if (!is_dtrack(data, size)) return real(fd, data, size, flags, to, toLength);
    if (g_fault == DROP_DTRACK) return (ssize_t)size;
    static char out[2 * sizeof g_staleTargets];
    const size_t total = g_fault == STALE_DTRACK ? stale_payload(data, size, out, sizeof out) : 0;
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
    if (g_fault == DROP_DTRACK) {
        for (unsigned int i = 0; i < count; ++i) messages[i].msg_len = (unsigned int)size;
        return (int)count;
    }
    static char out[2 * sizeof g_staleTargets];
    const size_t total =
        g_fault == STALE_DTRACK
            ? stale_payload(messages[0].msg_hdr.msg_iov[0].iov_base, size, out, sizeof out)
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

/* The stale block. The client writes its slots straight into the shared
 * segment, through no call that could be caught: a thread of the shim
 * watches the client's own mapping of the block (the address its shmat
 * returned, so that no attachment is added that a quit would wait for) and
 * puts the kept pose back into each slot right after the client wrote it
 * (its sequence count moved on, even). The pose words alone change; the
 * client's stamp, sequence count and clock words stay. Layout: target slots
 * of 160 bytes from byte 8, the valid word first, the pose (16 floats) at
 * byte 84, the sequence count at byte 148. */
enum {
    kBlockSize = 19224,
    kSlots = 100,
    kSlotWords = 40,
    kValidWord = 0,
    kPoseWord = 21,
    kPoseWords = 16,
    kSequenceWord = 37
};

static pthread_mutex_t g_blockLock = PTHREAD_MUTEX_INITIALIZER;
static uint32_t* g_block = NULL;
static int g_blockWatched = 0;

static void* keep_block_stale(void* unused) {
    (void)unused;
    static uint32_t kept[kSlots][kPoseWords];
    static int has[kSlots];
    static uint32_t lastSequence[kSlots];
    double firstWrite = -1.0;
    const struct timespec pause = {0, 200000};
    for (;;) {
        pthread_mutex_lock(&g_blockLock);
        uint32_t* block = g_block;
        for (int id = 0; block != NULL && id < kSlots; ++id) {
            uint32_t* slot = block + 2 + id * kSlotWords;
            const uint32_t sequence = __atomic_load_n(&slot[kSequenceWord], __ATOMIC_ACQUIRE);
            if (__atomic_load_n(&slot[kValidWord], __ATOMIC_ACQUIRE) != 1u || (sequence & 1u))
                continue;
            if (firstWrite < 0.0) firstWrite = now();
            if (now() - firstWrite < g_first || !has[id]) {
                for (int i = 0; i < kPoseWords; ++i)
                    kept[id][i] = __atomic_load_n(&slot[kPoseWord + i], __ATOMIC_RELAXED);
                has[id] = 1;
                lastSequence[id] = sequence;
                continue;
            }
            if (sequence == lastSequence[id]) continue;
            for (int i = 0; i < kPoseWords; ++i)
                __atomic_store_n(&slot[kPoseWord + i], kept[id][i], __ATOMIC_RELAXED);
            lastSequence[id] = sequence;
        }
        pthread_mutex_unlock(&g_blockLock);
        nanosleep(&pause, NULL);
    }
    return NULL;
}

void* shmat(int id, const void* address, int flags) {
    static void* (*real)(int, const void*, int) = NULL;
    if (real == NULL) real = dlsym(RTLD_NEXT, "shmat");
    void* base = real(id, address, flags);
    if (g_fault != STALE_BLOCK || base == (void*)-1 || (flags & SHM_RDONLY)) return base;
    const char* key = getenv("ZAV_CLIENT_BLOCK_KEY");
    struct shmid_ds status;
    if (key == NULL || shmctl(id, IPC_STAT, &status) != 0 ||
        status.shm_perm.__key != (key_t)strtol(key, NULL, 0) || status.shm_segsz < kBlockSize)
        return base;
    pthread_mutex_lock(&g_blockLock);
    if (g_block == NULL) g_block = base;
    if (!g_blockWatched) {
        pthread_t thread;
        g_blockWatched = pthread_create(&thread, NULL, keep_block_stale, NULL) == 0;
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
