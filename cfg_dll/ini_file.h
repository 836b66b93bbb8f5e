// Crash-safe replacement of the files the configuration library writes:
// the text is built in memory, written to a fresh file beside the old one
// (same directory, the old file's mode), flushed, renamed over the old name,
// and the directory is flushed. A crash at any point leaves the old text or
// the new one, whole. A name that is a symbolic link is replaced at its
// target; the link stays.
#pragma once

#include <stddef.h>

#include "base/kx_base.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

// A growing text buffer; failed is set (and stays) when memory ran short.
typedef struct ini_text_buf {
  char *data;
  size_t len;
  size_t cap;
  sdint4 failed;
} ini_text_buf;

void ini_text_buf_init(ini_text_buf *b);
void ini_text_buf_free(ini_text_buf *b);
void ini_text_buf_printf(ini_text_buf *b, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Replaces path by len bytes of data. 0, or -9728 ("Create file failed",
// pushed) when a step fails; the old file is then untouched and the
// temporary file removed.
sdint4 ini_file_replace(rt_env *env, const char *path, const char *data, size_t len);
// The same with the new file's mode given (a file that may hold a password
// gets 0600 whatever the old one had); mode -1 keeps the old file's.
sdint4 ini_file_replace_mode(rt_env *env, const char *path, const char *data, size_t len,
                             sdint4 mode);

// The steps of a replacement, as seen by a probe.
#define INI_FILE_STEP_WRITE 1
#define INI_FILE_STEP_FSYNC 2
#define INI_FILE_STEP_RENAME 3
// Called before every write, fsync and rename (tests: a probe that stops the
// process at the k-th step). Null: none.
void ini_file_set_probe(void (*probe)(sdint4 step));

ZQL_C_END
