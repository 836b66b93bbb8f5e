// Numbered event-log templates.
#pragma once

#include "base/kx_base.h"

struct elog_tmpl {
  sdint4 id;
  sdint4 level;
  sdint4 argc;  // arguments the text takes
  const char *text;
  const char *text_cn;  // simplified Chinese, null when the template has none
  const char *text_tw;  // traditional Chinese, null when the template has none
};

// Null for an unknown id.
const elog_tmpl *elog_tmpl_find(sdint4 id);
// The whole table, in ascending id order.
const elog_tmpl *elog_tmpl_all(size_t *count);
