// One LOB value as the library knows it: what a LOB head of a fetched row
// was parsed into, or what a description says of a LOB column. IRD and IPD
// records and LOB locators each own one.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// In-row data and the carry area of a value converted piece by piece.
#define LOB_INFO_DATA_MAX 32768u
#define LOB_ROWID_LEN 12u

typedef struct lob_info {
  udbyte null_flag;  // 1 for NULL and before any head is parsed
  udbyte kind;       // the head's kind, 1 initially
  udbyte data[LOB_INFO_DATA_MAX];
  udint4 data_len;
  udint4 table_id;              // all ones when unknown
  udint2 col_id;                // all ones when unknown
  sdint8 lob_id;                // -1 when unknown
  udbyte rowid[LOB_ROWID_LEN];  // all bits set when unknown
  sdint8 lob_len;               // bytes of a BLOB, characters of a CLOB
  udint2 first_group;           // first storage position, all ones when unknown
  udint2 first_file;
  udint4 first_page;
  udint2 cur_file;  // current storage position
  udint4 cur_page;
  udint4 cur_offset;
  udbyte parsed;  // a head has been parsed into the record
  udbyte ended;   // the server reported the last piece
} lob_info;

// Both give every field its initial value.
void zql_init_lob_info(lob_info *info);
void zql_reset_lob_info(lob_info *info);
// The record holds no pointer: a copy is one block, freed by
// zql_free_lob_info (null is ignored). Null when memory runs out.
lob_info *zql_dup_lob_info(const lob_info *info);
void zql_free_lob_info(lob_info *info);

ZQL_C_END
