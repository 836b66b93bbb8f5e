// The locale the process's messages and texts follow, by one rule for every
// table: LC_ALL, then the category's own variable, then LANG (POSIX order).
#pragma once

#include <stdlib.h>
#include <string.h>

#include "base/kx_base.h"

// Message languages: the column of every message table.
#define KX_LOCALE_LANG_CN 0  // simplified Chinese
#define KX_LOCALE_LANG_EN 1
#define KX_LOCALE_LANG_TW 2  // traditional Chinese

// The first non-empty of LC_ALL, category_var and LANG, or null.
static inline const char *kx_locale_for(const char *category_var) {
  const char *names[3] = {"LC_ALL", category_var, "LANG"};
  for (int i = 0; i < 3; i++) {
    const char *v = getenv(names[i]);
    if (v != NULL && v[0] != '\0') return v;
  }
  return NULL;
}

static inline const char *kx_locale_messages(void) { return kx_locale_for("LC_MESSAGES"); }
static inline const char *kx_locale_ctype(void) { return kx_locale_for("LC_CTYPE"); }

// Language of a locale name language[_territory][.codeset][@modifier]:
// zh_TW, zh_HK and zh_MO are traditional Chinese, other zh simplified,
// anything else (unset, "C", "POSIX") English.
static inline sdint4 kx_locale_lang(const char *name) {
  if (name == NULL || strncmp(name, "zh", 2) != 0) return KX_LOCALE_LANG_EN;
  size_t n = strcspn(name, ".@");
  if (n == 5 && name[2] == '_' &&
      (strncmp(name + 3, "TW", 2) == 0 || strncmp(name + 3, "HK", 2) == 0 ||
       strncmp(name + 3, "MO", 2) == 0))
    return KX_LOCALE_LANG_TW;
  return KX_LOCALE_LANG_CN;
}
