/* An outside consumer of the client's System V output block, from its layout:
 *   0      int32 instance word
 *   8      100 target slots of 160 bytes:
 *            0 int32 valid, 4 char name[80], 84 float pose[16],
 *            148 uint32 sequence count (odd while written), 152 double stamp
 *   16008  100 marker slots of 32 bytes:
 *            0 int32 valid, 4 int32 id, 8 float x, 12 y, 16 z,
 *            20 uint32 sequence count, 24 double stamp
 *   4      uint32 writer clock, 19220 uint32 frame clock (CLOCK_MONOTONIC ms)
 *   19208  int32 connected, 19212 int32 alive, 19216 int32 released
 * The block is 19224 bytes. */
#include "BlockReader.h"

#include <sched.h>
#include <stddef.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#define BLOCK_SIZE 19224
#define TARGETS 8
#define TARGET_SIZE 160
#define MARKERS 16008
#define MARKER_SIZE 32
#define TRIES 1000

static uint32_t* word_at(const void* block, size_t offset) {
    return (uint32_t*)((char*)block + offset);
}

void* br_attach(int key) {
    int id = shmget(key, BLOCK_SIZE, 0);
    void* address;
    if (id < 0) return NULL;
    address = shmat(id, NULL, 0);
    return address == (void*)-1 ? NULL : address;
}

void br_detach(void* block) {
    if (block != NULL) shmdt(block);
}

/* Copies `words` 32-bit words of a slot between two equal even readings of
 * its sequence count. */
static int copy_slot(const uint32_t* slot, int words, int count_word, uint32_t* out) {
    int attempt, i;
    for (attempt = 0; attempt < TRIES; ++attempt) {
        uint32_t before = __atomic_load_n(&slot[count_word], __ATOMIC_ACQUIRE);
        if ((before & 1u) == 0u) {
            for (i = 0; i < words; ++i) out[i] = __atomic_load_n(&slot[i], __ATOMIC_RELAXED);
            __atomic_thread_fence(__ATOMIC_ACQUIRE);
            if (__atomic_load_n(&slot[count_word], __ATOMIC_RELAXED) == before) return 1;
        }
        sched_yield();
    }
    return 0;
}

static int copy_target(const void* block, int id, struct br_target* out, int need_valid) {
    uint32_t copy[40];
    if (id < 0 || id >= 100) return 0;
    if (!copy_slot(word_at(block, TARGETS + (size_t)TARGET_SIZE * (size_t)id), 40, 37, copy)) {
        return -1;
    }
    if (need_valid && copy[0] == 0u) return 0;
    memcpy(out->name, (const char*)copy + 4, 80);
    memcpy(out->pose, (const char*)copy + 84, sizeof(out->pose));
    memcpy(&out->timestamp, (const char*)copy + 152, sizeof(double));
    return 1;
}

int br_read_target(const void* block, int id, struct br_target* out) {
    return copy_target(block, id, out, 1);
}

int br_peek_target(const void* block, int id, struct br_target* out) {
    return copy_target(block, id, out, 0);
}

int br_read_marker(const void* block, int slot, struct br_marker* out) {
    uint32_t copy[8];
    if (slot < 0 || slot >= 100) return 0;
    if (!copy_slot(word_at(block, MARKERS + (size_t)MARKER_SIZE * (size_t)slot), 8, 5, copy)) {
        return -1;
    }
    if (copy[0] == 0u) return 0;
    memcpy(&out->id, (const char*)copy + 4, 4);
    memcpy(&out->x, (const char*)copy + 8, 4);
    memcpy(&out->y, (const char*)copy + 12, 4);
    memcpy(&out->z, (const char*)copy + 16, 4);
    memcpy(&out->timestamp, (const char*)copy + 24, sizeof(double));
    return 1;
}

static int32_t load(const void* block, size_t offset) {
    return (int32_t)__atomic_load_n(word_at(block, offset), __ATOMIC_ACQUIRE);
}

int br_frame_current(const void* block) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint32_t ms = (uint32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
    const uint32_t stamp = __atomic_load_n(word_at(block, 19220), __ATOMIC_ACQUIRE);
    return (uint32_t)(ms - stamp) <= 3100u;
}

int32_t br_target_valid(const void* block, int id) {
    return load(block, TARGETS + (size_t)TARGET_SIZE * (size_t)id);
}

int32_t br_instance_word(const void* block) {
    return load(block, 0);
}
int32_t br_connected_word(const void* block) {
    return load(block, 19208);
}
int32_t br_alive_word(const void* block) {
    return load(block, 19212);
}
int32_t br_released_word(const void* block) {
    return load(block, 19216);
}

void br_set_released_word(void* block, int32_t value) {
    __atomic_store_n(word_at(block, 19216), (uint32_t)value, __ATOMIC_RELEASE);
}
