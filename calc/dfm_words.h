// The words of the locale-word tables that the format model reads. The
// format model asks only through these calls; the word tables
// (calc/dfm_locale.cpp) answer them from their own blocks.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Word character sets that have words (dfm.charset).
#define DFM_WORDS_GB18030 0
#define DFM_WORDS_UTF8 1
#define DFM_WORDS_EUCKR 2
#define DFM_WORDS_BIG5 1000

#define DFM_WORD_UNIT_YEAR 0
#define DFM_WORD_UNIT_MONTH 1
#define DFM_WORD_UNIT_DAY 2

// The unit word for year, month or day (DFM_WORD_UNIT_*) in the word table
// of charset, in that character set, with its byte length in *len; null
// with *len 0 for a character set without words. DL writes these.
const char *dfm_words_unit(sdint4 charset, sdint4 which, sdint4 *len);

ZQL_C_END
