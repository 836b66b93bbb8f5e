// Stand-in for the word tables: the unit words of the four word character
// sets as fixed bytes. Replaced by the word-table module (same calls).
#include "calc/dfm_words.h"

namespace {

struct unit_words {
  sdint4 charset;
  const char *w[3];  // year, month, day
};

const unit_words k_units[] = {
    {DFM_WORDS_GB18030, {"\xC4\xEA", "\xD4\xC2", "\xC8\xD5"}},
    {DFM_WORDS_UTF8, {"\xE5\xB9\xB4", "\xE6\x9C\x88", "\xE6\x97\xA5"}},
    {DFM_WORDS_EUCKR, {"\xB3\xE2", "\xBF\xF9", "\xC0\xCF"}},
    {DFM_WORDS_BIG5, {"\xA6\x7E", "\xA4\xEB", "\xA4\xE9"}},
};

}  // namespace

const char *dfm_words_unit(sdint4 charset, sdint4 which, sdint4 *len) {
  *len = 0;
  if (which < 0 || which > 2) return nullptr;
  for (const unit_words &u : k_units) {
    if (u.charset != charset) continue;
    const char *w = u.w[which];
    sdint4 n = 0;
    while (w[n]) ++n;
    *len = n;
    return w;
  }
  return nullptr;
}
