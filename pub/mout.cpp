#include "pub/mout.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "base/kx_base.h"
#include "base/kx_locale.h"

namespace {

// Codeset names compared without case and without '-' and '_'.
struct codeset {
  const char *name;
  sdint4 id;
};
const codeset k_codesets[] = {
    {"utf8", PG_UTF8},
    {"gbk", PG_GBK},
    {"cp936", PG_GBK},
    {"gb2312", PG_GBK},
    {"euccn", PG_GBK},
    {"big5", PG_BIG5},
    {"big5hkscs", PG_BIG5},
    {"cp950", PG_BIG5},
    {"iso88599", PG_ISO_8859_9},
    {"eucjp", PG_EUC_JP},
    {"ujis", PG_EUC_JP},
    {"euckr", PG_EUC_KR},
    {"koi8r", PG_KOI8R},
    {"iso88591", PG_ISO_8859_1},
    {"latin1", PG_ISO_8859_1},
    {"ansix3.41968", PG_SQL_ASCII},
    {"ansix341968", PG_SQL_ASCII},
    {"ascii", PG_SQL_ASCII},
    {"usascii", PG_SQL_ASCII},
    {"gb18030", PG_GB18030},
    {"iso885911", PG_ISO_8859_11},
    {"tis620", PG_ISO_8859_11},
};

// Code page of a locale named without a codeset, as the C library gives it.
struct bare_locale {
  const char *name;
  sdint4 id;
};
const bare_locale k_bare[] = {
    {"zh_CN", PG_GBK},        {"zh_SG", PG_GBK},         {"zh_TW", PG_BIG5},
    {"zh_HK", PG_BIG5},       {"ja_JP", PG_EUC_JP},      {"ko_KR", PG_EUC_KR},
    {"tr_TR", PG_ISO_8859_9}, {"th_TH", PG_ISO_8859_11}, {"en_US", PG_ISO_8859_1},
    {"en_GB", PG_ISO_8859_1}, {"de_DE", PG_ISO_8859_1},  {"fr_FR", PG_ISO_8859_1},
    {"es_ES", PG_ISO_8859_1}, {"it_IT", PG_ISO_8859_1},  {"pt_BR", PG_ISO_8859_1},
    {"nl_NL", PG_ISO_8859_1},
};

sdint4 codeset_id(const char *cs, size_t n) {
  char norm[32];
  size_t k = 0;
  for (size_t i = 0; i < n && k + 1 < sizeof norm; i++) {
    char c = cs[i];
    if (c == '-' || c == '_') continue;
    norm[k++] = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  norm[k] = '\0';
  for (const auto &e : k_codesets)
    if (strcmp(norm, e.name) == 0) return e.id;
  return 0;
}

}  // namespace

void mout_parse_locale(const char *locale, sdint4 *code_page_out, sdint4 *language_out) {
  // Unset, "C" and "POSIX" (and anything unknown) are taken as UTF-8 English:
  // the text such a process meets nowadays is UTF-8, and ASCII is a subset.
  sdint4 cp = PG_UTF8;
  sdint4 lang = KX_LANG_EN;
  if (locale != nullptr && locale[0] != '\0') {
    size_t len = strcspn(locale, "@");  // the modifier does not matter
    const char *dot = static_cast<const char *>(memchr(locale, '.', len));
    size_t name_len = dot != nullptr ? static_cast<size_t>(dot - locale) : len;
    std::string_view name(locale, name_len);
    lang = kx_locale_lang(locale);
    sdint4 id = 0;
    if (dot != nullptr) {
      id = codeset_id(dot + 1, len - name_len - 1);
    } else {
      for (const auto &b : k_bare)
        if (name == b.name) id = b.id;
    }
    if (id != 0) cp = id;
  }
  if (code_page_out != nullptr) *code_page_out = cp;
  if (language_out != nullptr) *language_out = lang;
}

sdint4 mout_get_os_code_ex(sdint4 *code_page_out, sdint4 *language_out) {
  // The code page follows the character-type locale, the language the
  // messages locale, as the error table does.
  mout_parse_locale(kx_locale_ctype(), code_page_out, nullptr);
  if (language_out != nullptr) *language_out = kx_locale_lang(kx_locale_messages());
  return 0;
}

sdint4 mout_get_os_code(sdint4 *code_page_out, sdint4 *language_out) {
  sdint4 cp = 0;
  mout_get_os_code_ex(&cp, language_out);
  if (cp == PG_GBK) cp = PG_GB18030;
  if (code_page_out != nullptr) *code_page_out = cp;
  return 0;
}
