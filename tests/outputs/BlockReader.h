#ifndef ZAV_TESTS_BLOCK_READER_H
#define ZAV_TESTS_BLOCK_READER_H
/* An outside consumer of the client's System V output block, in plain C and
 * written from the published layout only (no header of the client). The
 * tests use it to check the layout and the slot sequence counts. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct br_target {
    char name[80];
    float pose[16];
    double timestamp;
};

struct br_marker {
    int32_t id;
    float x, y, z;
    double timestamp;
};

/* Attaches to the block of the key; NULL when there is none. */
void* br_attach(int key);
void br_detach(void* block);

/* 1: the slot was valid and copied (its valid word left alone); 0: the slot
 * is not valid; -1: every copy within the retry budget was torn. */
int br_read_target(const void* block, int id, struct br_target* out);
int br_read_marker(const void* block, int slot, struct br_marker* out);
/* Reads the slot whatever its valid word says: 1 copied, -1 torn. */
int br_peek_target(const void* block, int id, struct br_target* out);

/* 1 when the frame clock is at most 3.1 s old: the slots' poses are
 * current only then, whatever their valid words say. */
int br_frame_current(const void* block);

int32_t br_target_valid(const void* block, int id);
int32_t br_instance_word(const void* block);
int32_t br_connected_word(const void* block);
int32_t br_alive_word(const void* block);
int32_t br_released_word(const void* block);
void br_set_released_word(void* block, int32_t value);

#ifdef __cplusplus
}
#endif

#endif
