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
 *                    the client saves it, and the save is reported done;
 *   drop-setting:KEY the settings file is saved without the line of KEY;
 *   swap-dtrack      DTrack bodies 1 and 2 carry each other's id;
 *   swap-vrpn        VRPN reports of sensors 1 and 2 carry each other's
 *                    sensor number;
 *   swap-block-names the block's target slots 1 and 2 carry each other's
 *                    name;
 *   swap-log-columns the track log's first two target columns carry each
 *                    other's pose (their names stay);
 *   valid-after-loss once the block's connected word dropped from 1 to 0,
 *                    the slots valid before are set valid again for 2 s;
 *   held-block:H:P   every P seconds, the block's target slots keep the
 *                    pose they had for H seconds, their stamps fresh: a
 *                    frame repeated as new;
 *   log-drop-last    the track log's last write (at its close) is lost;
 *   log-not-relative the track log's stamps are written 1000 s late, as if
 *                    its first frame's time were not taken off;
 *   log-offset:MM    the track log's positions are written MM millimetres
 *                    off along x.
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
#include <sys/uio.h>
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
    SKIP_SETTINGS,
    DROP_SETTING,
    SWAP_DTRACK,
    SWAP_VRPN,
    SWAP_BLOCK_NAMES,
    SWAP_LOG_COLUMNS,
    VALID_AFTER_LOSS,
    HELD_BLOCK,
    LOG_DROP_LAST,
    LOG_NOT_RELATIVE,
    LOG_OFFSET
};

static enum fault g_fault = NONE;
static double g_first = 0.0;  /* crash, stale: seconds; freeze: blocked */
static double g_second = 0.0; /* freeze: period */
static double g_start = 0.0;
static double g_lastFreeze = 0.0;
static char g_settingKey[128]; /* drop-setting: the key */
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
    } else if (sscanf(text, "drop-setting:%127s", g_settingKey) == 1) {
        g_fault = DROP_SETTING;
    } else if (strcmp(text, "swap-dtrack") == 0) {
        g_fault = SWAP_DTRACK;
    } else if (strcmp(text, "swap-vrpn") == 0) {
        g_fault = SWAP_VRPN;
    } else if (strcmp(text, "swap-block-names") == 0) {
        g_fault = SWAP_BLOCK_NAMES;
    } else if (strcmp(text, "swap-log-columns") == 0) {
        g_fault = SWAP_LOG_COLUMNS;
    } else if (strcmp(text, "valid-after-loss") == 0) {
        g_fault = VALID_AFTER_LOSS;
    } else if (sscanf(text, "held-block:%lf:%lf", &g_first, &g_second) == 2) {
        g_fault = HELD_BLOCK;
    } else if (strcmp(text, "log-drop-last") == 0) {
        g_fault = LOG_DROP_LAST;
    } else if (strcmp(text, "log-not-relative") == 0) {
        g_fault = LOG_NOT_RELATIVE;
    } else if (sscanf(text, "log-offset:%lf", &g_first) == 1) {
        g_fault = LOG_OFFSET;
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

/* Ids 1 and 2 swapped, in place, in the body groups ("[id q]", every third
 * group) of a "6d" line that ends at `end`. */
static void swap_ids(char* line, const char* end) {
    int group = 0;
    for (char* at = strchr(line, '['); at != NULL && at < end; at = strchr(at + 1, '[')) {
        if (group++ % 3 != 0 || at + 2 >= end || at[2] != ' ') continue;
        if (at[1] == '1')
            at[1] = '2';
        else if (at[1] == '2')
            at[1] = '1';
    }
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
    if (g_fault == SWAP_DTRACK) {
        memcpy(g_staleTargets, line, length);
        g_staleTargets[length] = '\0';
        if (armed_for(0.0)) swap_ids(g_staleTargets, g_staleTargets + length);
    } else if (g_fault == STALE_ROTATION) {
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
    return g_fault == STALE_DTRACK || g_fault == STALE_ROTATION || g_fault == LATE_POSE ||
           g_fault == SWAP_DTRACK;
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

/* Whether a held frame stands now: H (g_first) seconds at the end of every
 * period of P (g_second) seconds since the fault was armed. */
static int holding(void) {
    const double at = armed_at();
    if (at < 0.0 || g_second <= 0.0) return 0;
    const double since = now() - at;
    const double phase = since - (double)(long)(since / g_second) * g_second;
    return phase >= g_second - g_first;
}

/* Slots 1 and 2 carry each other's name: the name the client wrote into
 * each (its last one that was not the other's) goes into the other. */
enum { kNameOffset = 4, kNameSize = 80 };
static char g_clientNames[3][kNameSize];

static void swap_name(uint32_t* slot, int id) {
    if (id != 1 && id != 2) return;
    char* name = (char*)slot + kNameOffset;
    char now[kNameSize];
    memcpy(now, name, kNameSize);
    const int other = 3 - id;
    if (memcmp(now, g_clientNames[other], kNameSize) != 0 || g_clientNames[other][0] == '\0')
        memcpy(g_clientNames[id], now, kNameSize);
    if (armed_for(0.0) && g_clientNames[other][0] != '\0')
        memcpy(name, g_clientNames[other], kNameSize);
}

/* A slot the client has just written: its pose as the fault wants it. */
static void rewrite_slot(uint32_t* slot, int id, uint32_t kept[kPoseWords], int* has) {
    if (g_fault == SWAP_BLOCK_NAMES) {
        swap_name(slot, id);
        return;
    }
    if (g_fault == HELD_BLOCK) {
        if (!holding() || !*has) {
            for (int i = 0; i < kPoseWords; ++i)
                kept[i] = __atomic_load_n(&slot[kPoseWord + i], __ATOMIC_RELAXED);
            *has = 1;
            return;
        }
        for (int i = 0; i < kPoseWords; ++i)
            __atomic_store_n(&slot[kPoseWord + i], kept[i], __ATOMIC_RELAXED);
        return;
    }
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

/* Once the connected word dropped from 1 to 0 while armed, the slots valid
 * in the 5 s before are set valid again for 2 s. */
static void valid_after_loss(uint32_t* block) {
    static int seenConnected = 0;
    static double until = -1.0;
    static double validAt[kSlots];
    const double at = now();
    const uint32_t word = __atomic_load_n(&block[kConnectedWord], __ATOMIC_ACQUIRE);
    for (int id = 0; id < kSlots; ++id)
        if (__atomic_load_n(&block[2 + id * kSlotWords + kValidWord], __ATOMIC_ACQUIRE) == 1u &&
            until < 0.0)
            validAt[id] = at;
    if (word == 1u) seenConnected = 1;
    if (word == 0u && seenConnected && until < 0.0 && armed_for(0.0)) until = at + 2.0;
    if (until < 0.0 || at > until) return;
    for (int id = 0; id < kSlots; ++id)
        if (validAt[id] > 0.0 && until - 2.0 - validAt[id] < 5.0)
            __atomic_store_n(&block[2 + id * kSlotWords + kValidWord], 1u, __ATOMIC_RELEASE);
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
        if (block != NULL && g_fault == VALID_AFTER_LOSS) valid_after_loss(block);
        const int slotsRewritten = g_fault != CONNECTED_HELD && g_fault != VALID_AFTER_LOSS;
        for (int id = 0; block != NULL && slotsRewritten && id < kSlots; ++id) {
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
           g_fault == CONNECTED_HELD || g_fault == SWAP_BLOCK_NAMES ||
           g_fault == VALID_AFTER_LOSS || g_fault == HELD_BLOCK;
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

/* The settings file written without the line of `g_settingKey` ("KEY =
 * value", blanks around the key allowed). */
static void drop_setting(const char* path) {
    FILE* file = fopen(path, "r");
    if (file == NULL) return;
    static char text[1 << 16];
    static char kept[1 << 16];
    const size_t size = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[size] = '\0';
    size_t used = 0;
    for (char* line = text; *line != '\0';) {
        char* end = strchr(line, '\n');
        const size_t length = end != NULL ? (size_t)(end - line) + 1 : strlen(line);
        const char* key = line;
        while (*key == ' ' || *key == '\t') ++key;
        const size_t keyLength = strlen(g_settingKey);
        const char* after = key + keyLength;
        while (after < line + length && (*after == ' ' || *after == '\t')) ++after;
        const int dropped = strncmp(key, g_settingKey, keyLength) == 0 && *after == '=';
        if (!dropped && used + length < sizeof kept) {
            memcpy(kept + used, line, length);
            used += length;
        }
        line += length;
    }
    file = fopen(path, "w");
    if (file == NULL) return;
    fwrite(kept, 1, used, file);
    fclose(file);
}

/* The settings file's save: the client writes a temporary file and renames
 * it over "zavclient.ini"; the rename is skipped (the temporary file
 * removed) and reported done, or the file loses a key first. */
int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*) = NULL;
    if (real == NULL) real = dlsym(RTLD_NEXT, "rename");
    const char* name = strrchr(to, '/');
    const int settings = strcmp(name != NULL ? name + 1 : to, "zavclient.ini") == 0;
    if (settings && g_fault == SKIP_SETTINGS && armed_for(0.0)) {
        unlink(from);
        return 0;
    }
    if (settings && g_fault == DROP_SETTING && armed_for(0.0)) drop_setting(from);
    return real(from, to);
}

/* What kind each socket is, as far as the faults care: unknown yet, a VRPN
 * connection, or other. Forgotten when it is closed. */
enum { kFds = 4096, FD_UNKNOWN = 0, FD_VRPN, FD_OTHER };
static pthread_mutex_t g_fdLock = PTHREAD_MUTEX_INITIALIZER;
static unsigned char g_fdKind[kFds];

/* Whether `fd` is the track log's file: looked up at every write, as the
 * log's stream closes its file through the C library, whose close of the
 * descriptor no preloaded close sees (a number may be another file's next). */
static int is_log(int fd) {
    if (fd < 0 || fd >= kFds || g_fdKind[fd] == FD_VRPN) return 0;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 4) return 0;
    path[length] = '\0';
    return strcmp(path + length - 4, ".csv") == 0;
}

static int rewrites_log(void) {
    return g_fault == SWAP_LOG_COLUMNS || g_fault == LOG_NOT_RELATIVE || g_fault == LOG_OFFSET ||
           g_fault == LOG_DROP_LAST;
}

/* A track log row rewritten as the fault says: the first two target
 * columns' poses swapped, the stamp 1000 s late, or each x `g_first` mm
 * off (fields "Frame,timestamp,numdevs" then "name,x,y,z,a1,a2,a3" per
 * target). The header stays. */
static size_t rewrite_row(const char* row, size_t length, char* out, size_t room) {
    char copy[8192];
    if (length >= sizeof copy || strncmp(row, "Frame", 5) == 0) {
        const size_t kept = length < room ? length : room;
        memcpy(out, row, kept);
        return kept;
    }
    memcpy(copy, row, length);
    copy[length] = '\0';
    char* fields[512];
    int count = 0;
    for (char* field = copy; count < 512;) {
        fields[count++] = field;
        char* comma = strchr(field, ',');
        if (comma == NULL) break;
        *comma = '\0';
        field = comma + 1;
    }
    char stamp[64];
    char xs[64][64];
    if (g_fault == LOG_NOT_RELATIVE && count > 1) {
        snprintf(stamp, sizeof stamp, "%.8f", atof(fields[1]) + 1000.0);
        fields[1] = stamp;
    }
    for (int group = 0; g_fault == LOG_OFFSET && group < 64 && 3 + 7 * group + 1 < count; ++group) {
        char** x = &fields[3 + 7 * group + 1];
        if (**x == '\0') continue;
        snprintf(xs[group], sizeof xs[group], "%.8f", atof(*x) + g_first / 1000.0);
        *x = xs[group];
    }
    if (g_fault == SWAP_LOG_COLUMNS && count >= 3 + 14)
        for (int i = 1; i < 7; ++i) {
            char* kept = fields[3 + i];
            fields[3 + i] = fields[10 + i];
            fields[10 + i] = kept;
        }
    size_t used = 0;
    for (int i = 0; i < count && used < room; ++i)
        used += (size_t)snprintf(out + used, room - used, "%s%s", i > 0 ? "," : "", fields[i]);
    return used < room ? used : room;
}

/* The log's bytes not yet written: a line not yet whole (rewritten faults),
 * or the last write held back (log-drop-last). */
static char g_logPending[1 << 20];
static size_t g_logPendingSize = 0;

static void write_all(int fd, const char* data, size_t size) {
    static ssize_t (*real)(int, const void*, size_t) = NULL;
    if (real == NULL) real = dlsym(RTLD_NEXT, "write");
    while (size > 0) {
        const ssize_t n = real(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= (size_t)n;
    }
}

/* A write of the track log, as the fault wants it; the client is told it
 * all went. */
static void write_log(int fd, const char* data, size_t size) {
    if (g_fault == LOG_DROP_LAST) {
        write_all(fd, g_logPending, g_logPendingSize);
        g_logPendingSize = size < sizeof g_logPending ? size : 0;
        memcpy(g_logPending, data, g_logPendingSize);
        return;
    }
    static char out[1 << 20];
    size_t used = 0;
    for (size_t at = 0; at < size; ++at) {
        if (g_logPendingSize < sizeof g_logPending) g_logPending[g_logPendingSize++] = data[at];
        if (data[at] != '\n') continue;
        used += rewrite_row(g_logPending, g_logPendingSize - 1, out + used, sizeof out - used - 1);
        out[used++] = '\n';
        g_logPendingSize = 0;
        if (used + 8192 > sizeof out) {
            write_all(fd, out, used);
            used = 0;
        }
    }
    write_all(fd, out, used);
}

ssize_t write(int fd, const void* data, size_t size) {
    static ssize_t (*real)(int, const void*, size_t) = NULL;
    if (real == NULL) real = dlsym(RTLD_NEXT, "write");
    if (!rewrites_log()) return real(fd, data, size);
    pthread_mutex_lock(&g_fdLock);
    const int log = is_log(fd);
    if (log) write_log(fd, data, size);
    pthread_mutex_unlock(&g_fdLock);
    return log ? (ssize_t)size : real(fd, data, size);
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
    static ssize_t (*real)(int, const struct iovec*, int) = NULL;
    if (real == NULL) real = dlsym(RTLD_NEXT, "writev");
    if (!rewrites_log()) return real(fd, pieces, count);
    pthread_mutex_lock(&g_fdLock);
    const int log = is_log(fd);
    size_t total = 0;
    for (int i = 0; log && i < count; ++i) {
        write_log(fd, pieces[i].iov_base, pieces[i].iov_len);
        total += pieces[i].iov_len;
    }
    pthread_mutex_unlock(&g_fdLock);
    return log ? (ssize_t)total : real(fd, pieces, count);
}

/* The VRPN stream of a connection: where the next message begins (bytes of
 * the current one left to pass). */
static size_t g_vrpnSkip[kFds];

static uint32_t get_be32(const unsigned char* at) {
    return (uint32_t)at[0] << 24 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 8 | at[3];
}

/* Walks `size` bytes of connection `fd`'s stream from its current place,
 * and with `swap` swaps sensors 1 and 2 of each position report
 * (a message of 24 header and 64 payload bytes whose payload starts with the
 * sensor twice); gives the place after them. A header cut by the end of a
 * send stops the watch of that connection. */
static size_t walk_vrpn(int fd, size_t skip, unsigned char* data, size_t size, int swap) {
    size_t at = 0;
    while (at < size) {
        if (skip > 0) {
            const size_t passed = skip < size - at ? skip : size - at;
            skip -= passed;
            at += passed;
            continue;
        }
        const uint32_t length = size - at >= 24 ? get_be32(data + at) : 0;
        if (length < 24) {
            g_fdKind[fd] = FD_OTHER;
            return 0;
        }
        const uint32_t first = size - at >= 32 ? get_be32(data + at + 24) : 0;
        if (swap && length == 88 && size - at >= 32 && first == get_be32(data + at + 28) &&
            (first == 1 || first == 2)) {
            data[at + 27] = (unsigned char)(3 - first);
            data[at + 31] = (unsigned char)(3 - first);
        }
        skip = 24 + ((length - 24 + 7) / 8) * 8;
    }
    return skip;
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
    static ssize_t (*real)(int, const void*, size_t, int) = NULL;
    if (real == NULL) real = dlsym(RTLD_NEXT, "send");
    if (g_fault != SWAP_VRPN || fd < 0 || fd >= kFds || size > (1 << 20))
        return real(fd, data, size, flags);
    pthread_mutex_lock(&g_fdLock);
    if (g_fdKind[fd] == FD_UNKNOWN) {
        const int cookie = size >= 24 && memcmp(data, "vrpn: ver. ", 11) == 0;
        g_fdKind[fd] = cookie ? FD_VRPN : FD_OTHER;
        g_vrpnSkip[fd] = 24;
    }
    if (g_fdKind[fd] != FD_VRPN) {
        pthread_mutex_unlock(&g_fdLock);
        return real(fd, data, size, flags);
    }
    static unsigned char copy[1 << 20];
    memcpy(copy, data, size);
    walk_vrpn(fd, g_vrpnSkip[fd], copy, size, armed_for(0.0));
    const ssize_t sent = real(fd, copy, size, flags);
    if (sent > 0 && g_fdKind[fd] == FD_VRPN)
        g_vrpnSkip[fd] = walk_vrpn(fd, g_vrpnSkip[fd], copy, (size_t)sent, 0);
    pthread_mutex_unlock(&g_fdLock);
    return sent;
}

/* A closed descriptor is forgotten. (The track log's stream closes its file
 * through the C library, unseen here: its held last write is lost, as
 * log-drop-last wants, and the other log faults lose a line's last part.) */
int close(int fd) {
    static int (*real)(int) = NULL;
    if (real == NULL) real = dlsym(RTLD_NEXT, "close");
    if (fd >= 0 && fd < kFds && (rewrites_log() || g_fault == SWAP_VRPN)) {
        pthread_mutex_lock(&g_fdLock);
        g_fdKind[fd] = FD_UNKNOWN;
        pthread_mutex_unlock(&g_fdLock);
    }
    return real(fd);
}
