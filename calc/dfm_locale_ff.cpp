// Reads the compiled-format records (calc/dfm.h).
#include "calc/dfm_locale_ff.h"

#include <string.h>

#include "calc/calc_var.h"

// Works from the literal stored on the previous node, since a node holds the text after its
// element; an FF that opens the format returns 0, even behind a leading dot.
sdint4 dfm_result_need_trunc_ff_for_sqlserver(void *env, const dfm_node *node, sdint4 code,
                                              const void *fields) {
  if (calc_var_get_compatible_mode(env) != CALC_COMPAT_MSSQL) return 0;
  if (node == nullptr || node->prev == nullptr) return 0;
  const dfm_literal &lit = node->prev->literal;
  if (lit.quoted || lit.match_len != 1 || lit.match[0] != '.') return 0;
  if (code == DFM_FF0) return 1;
  sdint4 f[7];
  memcpy(f, fields, sizeof f);
  return f[6] == 0 ? 1 : 0;
}
