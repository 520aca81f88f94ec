/* A full disk for a program under test, loaded with LD_PRELOAD: while the
 * file named by ZAV_FULL_DISK_SWITCH exists, every write() to a regular file
 * in the folder ZAV_FULL_DISK_FOLDER (not below it) fails with ENOSPC, as it
 * does on a file system without free blocks. Writes elsewhere, and all
 * writes while the switch file is missing, go through unchanged, so that the
 * program starts as usual and the test fills the disk when it wants to.
 * Built without sanitizers: it only forwards to the C library's write. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef ssize_t (*WriteFunction)(int, const void*, size_t);

/* Whether the open file `fd` is a regular file directly in `folder`. */
static int InFolder(int fd, const char* folder) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return 0;
    path[length] = '\0';
    const char* slash = strrchr(path, '/');
    if (slash == NULL) return 0;
    const size_t folderLength = strlen(folder);
    return (size_t)(slash - path) == folderLength && strncmp(path, folder, folderLength) == 0;
}

static int DiskFull(int fd) {
    const char* sw = getenv("ZAV_FULL_DISK_SWITCH");
    const char* folder = getenv("ZAV_FULL_DISK_FOLDER");
    if (sw == NULL || folder == NULL || access(sw, F_OK) != 0) return 0;
    return InFolder(fd, folder);
}

ssize_t write(int fd, const void* data, size_t size) {
    static WriteFunction next = NULL;
    if (next == NULL) next = (WriteFunction)dlsym(RTLD_NEXT, "write");
    if (size > 0 && DiskFull(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return next(fd, data, size);
}
