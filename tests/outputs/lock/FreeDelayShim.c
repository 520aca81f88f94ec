/* Preloaded into a program that may free the output block's readers' lock:
 * every call that can set the lock free (a SETVAL of a semaphore, or a raise
 * of semaphore 0 that the kernel would not undo at the caller's end) waits
 * ZAV_TEST_FREE_DELAY_MS milliseconds first. This widens the moment between
 * a recoverer's look at the lock's holder and its freeing of the lock, where
 * another recoverer or reader may come in. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/sem.h>
#include <time.h>

union shim_semun {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

static void delay(void) {
    const char* text = getenv("ZAV_TEST_FREE_DELAY_MS");
    long ms = text != NULL ? atol(text) : 0;
    struct timespec wait;
    if (ms <= 0) return;
    wait.tv_sec = ms / 1000;
    wait.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&wait, NULL);
}

static int frees(const struct sembuf* sops, size_t nsops) {
    size_t i;
    for (i = 0; i < nsops; ++i) {
        if (sops[i].sem_num == 0 && sops[i].sem_op > 0 && (sops[i].sem_flg & SEM_UNDO) == 0)
            return 1;
    }
    return 0;
}

int semctl(int semid, int semnum, int cmd, ...) {
    typedef int (*real_semctl)(int, int, int, ...);
    static real_semctl real = NULL;
    union shim_semun argument;
    va_list list;
    va_start(list, cmd);
    argument = va_arg(list, union shim_semun);
    va_end(list);
    if (real == NULL) real = (real_semctl)dlsym(RTLD_NEXT, "semctl");
    if (cmd == SETVAL || cmd == SETALL) delay();
    return real(semid, semnum, cmd, argument);
}

int semop(int semid, struct sembuf* sops, size_t nsops) {
    typedef int (*real_semop)(int, struct sembuf*, size_t);
    static real_semop real = NULL;
    if (real == NULL) real = (real_semop)dlsym(RTLD_NEXT, "semop");
    if (frees(sops, nsops)) delay();
    return real(semid, sops, nsops);
}

int semtimedop(int semid, struct sembuf* sops, size_t nsops, const struct timespec* timeout) {
    typedef int (*real_semtimedop)(int, struct sembuf*, size_t, const struct timespec*);
    static real_semtimedop real = NULL;
    if (real == NULL) real = (real_semtimedop)dlsym(RTLD_NEXT, "semtimedop");
    if (frees(sops, nsops)) delay();
    return real(semid, sops, nsops, timeout);
}
