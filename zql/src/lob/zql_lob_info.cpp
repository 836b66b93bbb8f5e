// LOB information records.
#include "zql/src/lob/zql_lob_info.h"

#include <string.h>

#include "knl/di_mem.h"

// Gives a LOB record its unknown state and copies or frees it as one block; unknown means all ones
// in the ids and positions, zero in the lengths.
static_assert(sizeof(lob_info) == 32840, "the record's size as the LOB layer counts it");

extern "C" void zql_init_lob_info(lob_info *l) {
  l->null_flag = 1;
  l->kind = 1;
  // The data bytes keep their old content; this zero count alone makes them empty.
  l->data_len = 0;
  l->table_id = 0xFFFFFFFFu;
  l->col_id = 0xFFFF;
  l->lob_id = -1;
  memset(l->rowid, 0xFF, sizeof l->rowid);
  l->lob_len = 0;
  l->first_group = l->first_file = 0xFFFF;
  l->first_page = 0xFFFFFFFFu;
  l->cur_file = 0xFFFF;
  l->cur_page = 0xFFFFFFFFu;
  l->cur_offset = 0;
  l->parsed = 0;
  l->ended = 0;
}

extern "C" void zql_reset_lob_info(lob_info *l) { zql_init_lob_info(l); }

extern "C" lob_info *zql_dup_lob_info(const lob_info *l) {
  auto *c = (lob_info *)di_malloc(nullptr, sizeof *l, KX_FLINE);
  if (c) memcpy(c, l, sizeof *l);
  return c;
}

extern "C" void zql_free_lob_info(lob_info *l) { di_free(nullptr, l); }
