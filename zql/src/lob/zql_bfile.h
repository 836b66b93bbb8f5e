// What names a bfile on the server: its directory, its file and the open id
// a fetched value carries. The bfile handle keeps it; names are held in the
// server's code page.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

#define BFILE_DIR_MAX 128u
#define BFILE_FILE_MAX 256u

typedef struct bfile_name {
  char dir[BFILE_DIR_MAX + 1];    // NUL-terminated
  char file[BFILE_FILE_MAX + 1];  // NUL-terminated
  udint4 open_id;                 // 0 for a bfile the application constructed
} bfile_name;

ZQL_C_END
