/* SPDX-License-Identifier: MIT */
/*
 * The device audio path's effect-library interface, declared by us with our own names
 * and the platform's binary layout: field order, field types and constant values as the
 * platform documents them, so that the framework's effects factory can load this library
 * and talk to it. Only what this library and its test host use is declared.
 *
 * Layout facts that matter for binary compatibility (pinned by static_assert below for
 * ILP32 and LP64):
 *   - a UUID is {u32, u16, u16, u16, u8[6]}, 16 bytes;
 *   - the descriptor is {type UUID, implementation UUID, u32 api version, u32 flags,
 *     u16 cpu load, u16 memory, char name[64], char implementor[64]}, 172 bytes;
 *   - an effect handle is the address of a pointer to the table of four functions
 *     (process, command, get_descriptor, process_reverse), in that order;
 *   - a buffer is {size_t frame count, pointer}, a buffer configuration is {buffer,
 *     u32 rate, u32 channel mask, provider (3 pointers), u8 format, u8 access mode,
 *     u16 mask}, a configuration is {input, output};
 *   - the library record begins {u32 tag 'AELT', u32 version, name, implementor,
 *     create, release, get_descriptor} and is found under the symbol "AELI".
 * Status codes are negated errno values of the Linux ABI (Bionic uses the same numbers).
 */
#ifndef QVFX_API_H
#define QVFX_API_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Identification ----------------------------------------------------------- */
typedef struct qvfx_uuid {
    uint32_t time_low;
    uint16_t time_mid;
    uint16_t time_hi_and_version;
    uint16_t clock_seq;
    uint8_t node[6];
} qvfx_uuid;

#define QVFX_STRING_LEN_MAX 64

typedef struct qvfx_descriptor {
    qvfx_uuid type;          /* what kind of effect: selects the control interface */
    qvfx_uuid uuid;          /* this implementation */
    uint32_t api_version;    /* effect control interface version, QVFX_MAKE_API_VERSION */
    uint32_t flags;          /* QVFX_FLAG_* */
    uint16_t cpu_load;       /* 0.1 MIPS units on an ARM9E (ARMv5TE) core, 0 wait states */
    uint16_t memory_usage;   /* KB of dynamically allocated memory per instance */
    char name[QVFX_STRING_LEN_MAX];
    char implementor[QVFX_STRING_LEN_MAX];
} qvfx_descriptor;

#define QVFX_MAKE_API_VERSION(major, minor) (((uint32_t)(major) << 16) | ((minor)&0xFFFFu))
#define QVFX_CONTROL_API_VERSION QVFX_MAKE_API_VERSION(2, 0)
#define QVFX_LIBRARY_API_VERSION QVFX_MAKE_API_VERSION(3, 0)

/* Descriptor flags: fields of a 32-bit word. */
#define QVFX_FLAG_TYPE_MASK 0x00000007u        /* bits 0..2: connection mode */
#define QVFX_FLAG_TYPE_INSERT 0x00000000u
#define QVFX_FLAG_TYPE_AUXILIARY 0x00000001u
#define QVFX_FLAG_TYPE_REPLACE 0x00000002u
#define QVFX_FLAG_TYPE_PRE_PROC 0x00000003u
#define QVFX_FLAG_TYPE_POST_PROC 0x00000004u
#define QVFX_FLAG_INSERT_MASK 0x00000038u      /* bits 3..5: place in the insert chain */
#define QVFX_FLAG_INSERT_ANY 0x00000000u
#define QVFX_FLAG_INSERT_FIRST 0x00000008u
#define QVFX_FLAG_INSERT_LAST 0x00000010u
#define QVFX_FLAG_INSERT_EXCLUSIVE 0x00000018u
#define QVFX_FLAG_VOLUME_MASK 0x000001C0u      /* bits 6..8 */
#define QVFX_FLAG_VOLUME_CTRL 0x00000040u
#define QVFX_FLAG_VOLUME_IND 0x00000080u
#define QVFX_FLAG_DEVICE_MASK 0x00000E00u      /* bits 9..11 */
#define QVFX_FLAG_DEVICE_IND 0x00000200u
#define QVFX_FLAG_INPUT_MASK 0x00003000u       /* bits 12..13 */
#define QVFX_FLAG_INPUT_DIRECT 0x00001000u
#define QVFX_FLAG_INPUT_PROVIDER 0x00002000u
#define QVFX_FLAG_OUTPUT_MASK 0x0000C000u      /* bits 14..15 */
#define QVFX_FLAG_OUTPUT_DIRECT 0x00004000u
#define QVFX_FLAG_OUTPUT_PROVIDER 0x00008000u
#define QVFX_FLAG_HW_ACC_MASK 0x00030000u      /* bits 16..17 */
#define QVFX_FLAG_AUDIO_MODE_MASK 0x000C0000u  /* bits 18..19 */
#define QVFX_FLAG_AUDIO_MODE_IND 0x00040000u
#define QVFX_FLAG_AUDIO_SOURCE_MASK 0x00300000u /* bits 20..21 */
#define QVFX_FLAG_AUDIO_SOURCE_IND 0x00100000u
#define QVFX_FLAG_OFFLOAD_SUPPORTED 0x00400000u /* bit 22 */

/* ---- Buffers and configuration ------------------------------------------------ */
typedef struct qvfx_buffer {
    size_t frame_count;      /* frames: one sample of every channel */
    union {
        void *raw;
        float *f32;
        int32_t *s32;
        int16_t *s16;
        uint8_t *u8;
    };
} qvfx_buffer;

typedef int32_t (*qvfx_buffer_function)(void *cookie, qvfx_buffer *buffer);

typedef struct qvfx_buffer_provider {
    qvfx_buffer_function get_buffer;
    qvfx_buffer_function release_buffer;
    void *cookie;
} qvfx_buffer_provider;

typedef struct qvfx_buffer_config {
    qvfx_buffer buffer;      /* used by process() when it is given no buffer */
    uint32_t sampling_rate;  /* Hz */
    uint32_t channels;       /* channel mask */
    qvfx_buffer_provider buffer_provider;
    uint8_t format;          /* QVFX_FORMAT_* */
    uint8_t access_mode;     /* QVFX_ACCESS_* */
    uint16_t mask;           /* QVFX_CONFIG_*: which of the fields above are meant */
} qvfx_buffer_config;

typedef struct qvfx_config {
    qvfx_buffer_config input;
    qvfx_buffer_config output;
} qvfx_config;

/* Access modes of a buffer configuration. */
enum { QVFX_ACCESS_WRITE = 0, QVFX_ACCESS_READ = 1, QVFX_ACCESS_ACCUMULATE = 2 };

/* Mask bits of a buffer configuration. */
#define QVFX_CONFIG_BUFFER 0x0001u
#define QVFX_CONFIG_SMP_RATE 0x0002u
#define QVFX_CONFIG_CHANNELS 0x0004u
#define QVFX_CONFIG_FORMAT 0x0008u
#define QVFX_CONFIG_ACC_MODE 0x0010u
#define QVFX_CONFIG_PROVIDER 0x0020u
#define QVFX_CONFIG_ALL 0x003Fu

/* Sample formats (the platform's 32-bit format word; both fit the 8-bit field). */
#define QVFX_FORMAT_PCM_16_BIT 0x1u
#define QVFX_FORMAT_PCM_FLOAT 0x5u

/* Output channel masks: one bit per speaker, interleaved from the lowest bit up. */
#define QVFX_CHANNEL_OUT_FRONT_LEFT 0x1u
#define QVFX_CHANNEL_OUT_FRONT_RIGHT 0x2u
#define QVFX_CHANNEL_OUT_MONO QVFX_CHANNEL_OUT_FRONT_LEFT
#define QVFX_CHANNEL_OUT_STEREO (QVFX_CHANNEL_OUT_FRONT_LEFT | QVFX_CHANNEL_OUT_FRONT_RIGHT)

/* ---- Parameters ------------------------------------------------------------------ */
/* Command data of SET_PARAM and GET_PARAM: the header, then psize bytes of parameter,
 * padded to a multiple of 4, then vsize bytes of value. */
typedef struct qvfx_param {
    int32_t status;          /* reply only */
    uint32_t psize;
    uint32_t vsize;
    /* char data[]: parameter, padding, value */
} qvfx_param;

/* Offset of the value behind a parameter of psize bytes, from the record's start. */
#define QVFX_PARAM_VALUE_OFFSET(psize) \
    (sizeof(qvfx_param) + ((((size_t)(psize)) + 3u) & ~(size_t)3u))

/* Command data of OFFLOAD. */
typedef struct qvfx_offload_param {
    uint8_t is_offload;      /* a C bool */
    int32_t io_handle;
} qvfx_offload_param;

/* ---- Commands ----------------------------------------------------------------- */
enum {
    QVFX_CMD_INIT = 0,                  /* -> int status */
    QVFX_CMD_SET_CONFIG = 1,            /* qvfx_config -> int status */
    QVFX_CMD_RESET = 2,                 /* no reply */
    QVFX_CMD_ENABLE = 3,                /* -> int status */
    QVFX_CMD_DISABLE = 4,               /* -> int status */
    QVFX_CMD_SET_PARAM = 5,             /* qvfx_param + parameter + value -> int status */
    QVFX_CMD_SET_PARAM_DEFERRED = 6,    /* as SET_PARAM, applied by COMMIT; no reply */
    QVFX_CMD_SET_PARAM_COMMIT = 7,      /* -> int status */
    QVFX_CMD_GET_PARAM = 8,             /* qvfx_param + parameter -> qvfx_param + p + value */
    QVFX_CMD_SET_DEVICE = 9,            /* uint32 device; no reply */
    QVFX_CMD_SET_VOLUME = 10,           /* uint32 8.24 per channel; reply only with VOLUME_CTRL */
    QVFX_CMD_SET_AUDIO_MODE = 11,       /* uint32 mode; no reply */
    QVFX_CMD_SET_CONFIG_REVERSE = 12,   /* qvfx_config -> int status */
    QVFX_CMD_SET_INPUT_DEVICE = 13,     /* uint32 device; no reply */
    QVFX_CMD_GET_CONFIG = 14,           /* -> qvfx_config */
    QVFX_CMD_GET_CONFIG_REVERSE = 15,   /* -> qvfx_config */
    QVFX_CMD_GET_FEATURE_SUPPORTED_CONFIGS = 16, /* u32 feature, u32 max -> u32 status, ... */
    QVFX_CMD_GET_FEATURE_CONFIG = 17,   /* u32 feature -> u32 status, ... */
    QVFX_CMD_SET_FEATURE_CONFIG = 18,   /* u32 feature, ... -> u32 status */
    QVFX_CMD_SET_AUDIO_SOURCE = 19,     /* uint32 source; no reply */
    QVFX_CMD_OFFLOAD = 20,              /* qvfx_offload_param -> u32 status */
    QVFX_CMD_FIRST_PROPRIETARY = 0x10000
};

/* ---- Effect handle and library record ------------------------------------------- */
struct qvfx_interface;
typedef const struct qvfx_interface **qvfx_handle;

struct qvfx_interface {
    /* 0, -ENODATA once a disabled effect has drained, -EINVAL for a bad handle or
     * buffer. A null buffer means the one given by SET_CONFIG. */
    int32_t (*process)(qvfx_handle self, qvfx_buffer *in, qvfx_buffer *out);
    /* 0 or -EINVAL (bad handle, size or format); a command's own outcome goes into
     * its reply. *reply_size is the room on entry and the reply's size on return. */
    int32_t (*command)(qvfx_handle self, uint32_t code, uint32_t cmd_size, void *cmd,
                       uint32_t *reply_size, void *reply);
    int32_t (*get_descriptor)(qvfx_handle self, qvfx_descriptor *out);
    int32_t (*process_reverse)(qvfx_handle self, qvfx_buffer *in, qvfx_buffer *out);
};

#define QVFX_LIBRARY_TAG \
    (((uint32_t)'A' << 24) | ((uint32_t)'E' << 16) | ((uint32_t)'L' << 8) | (uint32_t)'T')
#define QVFX_LIBRARY_INFO_SYM_AS_STR "AELI"

typedef struct qvfx_library {
    uint32_t tag;            /* QVFX_LIBRARY_TAG */
    uint32_t version;        /* QVFX_LIBRARY_API_VERSION */
    const char *name;
    const char *implementor;
    /* 0, -EINVAL (null argument), -ENOENT (no such implementation), -ENOMEM */
    int32_t (*create_effect)(const qvfx_uuid *uuid, int32_t session_id, int32_t io_id,
                             qvfx_handle *out);
    /* 0 or -EINVAL (not a handle of this library) */
    int32_t (*release_effect)(qvfx_handle handle);
    /* 0, -EINVAL (null argument), -ENOENT */
    int32_t (*get_descriptor)(const qvfx_uuid *uuid, qvfx_descriptor *out);
} qvfx_library;

#ifdef __cplusplus
}
#endif

/* The binary layout on both 32-bit and 64-bit device ABIs. */
#ifdef __cplusplus
#define QVFX_STATIC_ASSERT static_assert
#else
#define QVFX_STATIC_ASSERT _Static_assert
#endif
QVFX_STATIC_ASSERT(sizeof(qvfx_uuid) == 16, "uuid is 16 bytes");
QVFX_STATIC_ASSERT(sizeof(qvfx_descriptor) == 172, "descriptor is 172 bytes");
QVFX_STATIC_ASSERT(offsetof(qvfx_descriptor, cpu_load) == 40, "cpu load after the flags");
QVFX_STATIC_ASSERT(offsetof(qvfx_descriptor, name) == 44, "name after the memory figure");
QVFX_STATIC_ASSERT(sizeof(qvfx_param) == 12, "parameter header is three words");
QVFX_STATIC_ASSERT(sizeof(qvfx_buffer) == 2 * sizeof(void *), "buffer is count and pointer");
QVFX_STATIC_ASSERT(offsetof(qvfx_buffer_config, sampling_rate) == 2 * sizeof(void *),
                   "rate after the buffer");
QVFX_STATIC_ASSERT(offsetof(qvfx_buffer_config, format) == 2 * sizeof(void *) + 8 +
                                                              3 * sizeof(void *),
                   "format after the provider");
QVFX_STATIC_ASSERT(sizeof(qvfx_buffer_config) == (sizeof(void *) == 8 ? 56 : 32),
                   "buffer configuration size");
QVFX_STATIC_ASSERT(sizeof(qvfx_config) == 2 * sizeof(qvfx_buffer_config), "two records");
QVFX_STATIC_ASSERT(offsetof(qvfx_library, create_effect) == 8 + 2 * sizeof(void *),
                   "functions after the two strings");
QVFX_STATIC_ASSERT(sizeof(qvfx_offload_param) == 8, "offload record is two words");

#endif /* QVFX_API_H */
