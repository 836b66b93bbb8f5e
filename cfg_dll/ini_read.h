// Pieces of the parameter file reader that stand alone: the test for paths
// in a temporary directory, the excluded database names, and the validity
// test of a text value.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// 1 when path lies in an operating-system temporary directory (/tmp,
// /var/tmp or $TMPDIR), compared by whole path components and
// case-sensitively, after resolving the first symbolic link met walking up
// from the path. strip_name: test the directory of the path. 0 for a null
// or empty path, one without '/', or one elsewhere.
ZQL_EXPORT sdint4 ini_path_is_os_tmpdir(const char *path, sdint4 strip_name);

typedef struct ini_exclude_node {
  char *name;
  udint4 zero;
  struct ini_exclude_node *prev;
  struct ini_exclude_node *next;
} ini_exclude_node;

typedef struct ini_exclude_list {
  udint4 count;
  ini_exclude_node *head;
  ini_exclude_node *tail;
  sdint4 built;
} ini_exclude_list;

extern ini_exclude_list global_exclude_db_name;

// Rebuilds the list from a comma-separated text: pieces of 1 to 128
// characters in order (an empty piece between commas is an empty name, one
// after the last comma is none); longer pieces are dropped.
void ini_exclude_db_name_calc(const char *text);
ini_exclude_list *ini_get_exclude_db_name(void);
void ini_get_exclude_db_name_deinit(void);
// 1 when name is in the list: exactly when GLOBAL_STR_CASE_SENSITIVE is 1,
// else ignoring case.
ZQL_EXPORT sdint4 is_exclude_db_name(const char *name);

// 0 when text is a valid value of text parameter n, else -838 (the address
// lists: their validator's code).
sdint4 ini_str_para_is_valid(void *ctx, sdint4 n, const char *text);

ZQL_C_END
