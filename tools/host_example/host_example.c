/*
 * The smallest complete host of lib_flv_parser_arm11_elinux: it serves the
 * three callback tables over a file, loads the plug-in the way a media
 * framework does, and prints every sample. The README's host guide walks
 * through it.
 *
 *   host_example PLUGIN.so FILE.flv
 */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "flv_parser.h"

/* The create context: handed back with every stream and buffer call. */
struct host {
  const char* path;
  uint8_t* buffer; /* the output buffer; the host's, reused for each sample */
  uint32_t capacity;
};

/* ---- Stream table ---- */
static void* stream_open(const char* name, const char* mode, void* ctx) {
  (void)name; /* always NULL: the context says which stream */
  return fopen(((struct host*)ctx)->path, mode);
}
static void stream_close(void* file, void* ctx) {
  (void)ctx;
  fclose(file);
}
static int32_t stream_read(void* file, void* dst, uint32_t count, void* ctx) {
  (void)ctx;
  return (int32_t)fread(dst, 1, count, file);
}
static int32_t stream_seek(void* file, int64_t offset, int32_t whence, void* ctx) {
  (void)ctx;
  int origin = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  return fseeko(file, (off_t)offset, origin) == 0 ? 0 : -1;
}
static int64_t stream_tell(void* file, void* ctx) {
  (void)ctx;
  return (int64_t)ftello(file);
}
static int64_t stream_size(void* file, void* ctx) {
  (void)ctx;
  off_t here = ftello(file);
  fseeko(file, 0, SEEK_END);
  off_t end = ftello(file);
  fseeko(file, here, SEEK_SET);
  return (int64_t)end; /* 0 would make the stream live */
}
static int64_t stream_available(void* file, int64_t count, void* ctx) {
  (void)count; /* a file has all its bytes at once */
  return stream_size(file, ctx) - stream_tell(file, ctx);
}

/* ---- Memory table: no context ---- */
static void* mem_malloc(uint32_t size) { return malloc(size); }
static void mem_free(void* p) { free(p); }
static void* mem_realloc(void* p, uint32_t size) { return realloc(p, size); }

/* ---- Output buffer table ---- */
static uint8_t* request_buffer(uint32_t track, uint32_t* size, void** buffer_context, void* ctx) {
  struct host* h = ctx;
  (void)track;
  (void)buffer_context;
  if (*size > h->capacity) {
    uint8_t* bigger = realloc(h->buffer, *size);
    if (bigger == NULL) return NULL; /* or lower *size: the rest comes in parts */
    h->buffer = bigger;
    h->capacity = *size;
  }
  return h->buffer;
}

static const FLVStreamOps kStreamOps = {stream_open,      stream_close, stream_read,
                                        stream_seek,      stream_tell,  stream_size,
                                        stream_available, NULL,         NULL};
static const FLVMemoryOps kMemoryOps = {NULL, mem_malloc, mem_free, mem_realloc};
static const FLVBufferOps kBufferOps = {request_buffer, NULL};

/* Looks an entry point up by interface number. */
static FLVEntryPoint entry(int32_t (*query)(int32_t, FLVEntryPoint*), int32_t id) {
  FLVEntryPoint e = NULL;
  if (query(id, &e) != FLV_OK || e == NULL) {
    fprintf(stderr, "no entry point %d\n", id);
    exit(1);
  }
  return e;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: host_example PLUGIN.so FILE.flv\n");
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  int32_t (*query)(int32_t, FLVEntryPoint*);
  *(void**)&query = dlsym(lib, "VekParserQueryInterface");
  if (query == NULL) return 1;

  FLVCreateParser2Fn create = (FLVCreateParser2Fn)entry(query, FLV_IF_CREATE_PARSER2);
  FLVDeleteParserFn destroy = (FLVDeleteParserFn)entry(query, FLV_IF_DELETE_PARSER);
  FLVGetNumTracksFn num_tracks = (FLVGetNumTracksFn)entry(query, FLV_IF_GET_NUM_TRACKS);
  FLVEnableTrackFn enable = (FLVEnableTrackFn)entry(query, FLV_IF_ENABLE_TRACK);
  FLVGetFileNextSampleFn next_sample =
      (FLVGetFileNextSampleFn)entry(query, FLV_IF_GET_FILE_NEXT_SAMPLE);

  struct host h = {argv[2], NULL, 0};
  FLVParserHandle parser = NULL;
  int32_t r = create(0, &kStreamOps, &kMemoryOps, &kBufferOps, &h, &parser);
  if (r != FLV_OK) {
    fprintf(stderr, "%s: create failed: %d\n", argv[2], r);
    if (parser != NULL) destroy(parser); /* a failed create may hand the record back */
    return 1;
  }

  uint32_t tracks = 0;
  num_tracks(parser, &tracks);
  for (uint32_t t = 0; t < tracks; ++t) enable(parser, t, 1); /* tracks start disabled */

  for (;;) {
    uint32_t track = 0, size = 0, flags = 0;
    uint8_t* data = NULL;
    void* buffer_context = NULL; /* passed to request_buffer unchanged */
    uint64_t time_us = 0, reserved = 0;
    r = next_sample(parser, &track, &data, &buffer_context, &size, &time_us, &reserved, &flags);
    if (r != FLV_OK) break; /* FLV_END_OF_STREAM, or a failure */
    /* data is h.buffer: consume it before the next call reuses it. */
    printf("track %u time_us %llu size %u%s%s\n", track, (unsigned long long)time_us, size,
           (flags & FLV_SAMPLE_SYNC) ? " keyframe" : "",
           (flags & FLV_SAMPLE_PARTIAL) ? " partial" : "");
  }

  destroy(parser); /* closes the stream, frees everything the parser took */
  free(h.buffer);  /* the output buffer was always the host's */
  dlclose(lib);
  return r == FLV_END_OF_STREAM ? 0 : 1;
}
