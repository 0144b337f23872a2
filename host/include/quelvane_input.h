/* SPDX-License-Identifier: MIT */
/*
 * How much audio a sound file's container declares, and whether the file holds it: one
 * rule for every front end (the tool, the Python package, the browser page), so a file
 * cut short is refused by all of them in the same words, whatever decoder reads it.
 *
 * The caller hands over a reader for the file's bytes and the file's size; the probe
 * reads the header's fields and walks its chunks (a few small reads, at most
 * QVH_INPUT_MAX_CHUNKS chunks, every step forward by at least one chunk header, so a
 * damaged size ends the walk instead of looping). Nothing here allocates or calls the
 * system.
 *
 * Containers that declare their length (the header's figure is compared with the bytes
 * the file holds): WAV/WAVEX (RIFF and RIFX), RF64/BW64, W64, AIFF/AIFC, AU, CAF, NIST,
 * VOC, SVX, MAT4, MAT5, HTK, SDS, AVR, WVE, MPC2K, and XI when its sample length is set.
 * Containers that declare none (IRCAM, PAF, PVF, XI with length 0, a WAV or AU whose size
 * says "stream", a CAF data chunk of size -1): a cut shows only as a partial last frame,
 * reported in partial_bytes. Compressed streams (FLAC, Ogg, MPEG) are not looked into:
 * only their decoder can tell what is missing.
 */
#ifndef QUELVANE_INPUT_H
#define QUELVANE_INPUT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVH_INPUT_MAX_CHUNKS 4096

enum {
    QVH_INPUT_COMPLETE = 0,   /* holds all the audio its header declares */
    QVH_INPUT_TRUNCATED = 1,  /* declares more audio than the file holds: refuse */
    QVH_INPUT_HEADER_CUT = 2, /* the file ends inside its header: refuse */
    QVH_INPUT_DAMAGED = 3,    /* a chunk size no file can have (smaller than its own
                                 header): refuse */
    QVH_INPUT_UNDECLARED = 4, /* the container declares no length: nothing missing can be
                                 seen but a partial last frame */
    QVH_INPUT_UNKNOWN = 5     /* not a container this reads, or a compressed stream */
};

/* Reads up to n bytes at offset into buf; returns the bytes read (fewer only past the
 * end of what it can give). */
typedef size_t (*qvh_input_read_fn)(void *user, uint64_t offset, void *buf, size_t n);

typedef struct {
    char container[8];       /* libsndfile's name of the major format: "WAV", "AIFF", ...;
                                "" when unknown */
    int32_t status;          /* QVH_INPUT_* */
    uint32_t frame_bytes;    /* bytes of one block of block_frames frames (1 frame for PCM);
                                0 when the encoding has no fixed size (G.72x, DWVW, ...) */
    uint32_t block_frames;   /* frames in frame_bytes: 1 for PCM, 64 for IMA ADPCM, ... */
    uint64_t data_offset;    /* where the audio begins */
    uint64_t declared_bytes; /* audio bytes the header declares; UINT64_MAX when none */
    uint64_t present_bytes;  /* audio bytes the file holds (at most the declared) */
    int64_t declared_frames; /* frames the header declares; -1 when it does not say */
    int64_t present_frames;  /* whole frames (or blocks' frames) held; -1 when unknown */
    uint64_t partial_bytes;  /* bytes past the last whole frame or block: readers drop them */
    uint64_t problem_at;     /* HEADER_CUT and DAMAGED: the byte where the header fails */
} qvh_input_info;

/* Probes a file of file_size bytes through read. hint is libsndfile's name of the
 * container when the caller knows it ("HTK" has no magic to find it by), or NULL to tell
 * it from the first bytes. Returns out->status. */
int32_t qvh_input_probe(qvh_input_read_fn read, void *user, uint64_t file_size, const char *hint,
                        qvh_input_info *out);

/* The same over the first n bytes of the file, held in memory (n may be less than
 * file_size: a header that reaches past them ends as HEADER_CUT at problem_at >= n, and
 * the caller may probe again with more). */
int32_t qvh_input_probe_memory(const void *bytes, size_t n, uint64_t file_size, const char *hint,
                               qvh_input_info *out);

/* Nonzero when status says the file must be refused. */
int32_t qvh_input_refused(const qvh_input_info *info);

/* The reason for a refusal, to follow the file's name, e.g. "is truncated: its header
 * declares 48000 frames, the file holds 47000 (1000 missing)"; for a file that is read,
 * a warning when a partial last frame is dropped ("ends with a partial frame of 3 bytes,
 * dropped"), else empty. Writes at most size bytes, always terminated; returns the
 * length it needed. */
size_t qvh_input_explain(const qvh_input_info *info, char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* QUELVANE_INPUT_H */
