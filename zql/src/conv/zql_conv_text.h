// Internal: date-time values as text for the character cells.
#pragma once

#include "calc/kxtime.h"
#include "zql/src/conv/zql_conv.h"

ZQL_C_BEGIN

// A buffer of this size holds every text zql_ddatetime_to_char writes.
#define ZQL_DDATETIME_TEXT_MAX KXTIME_CHAR_BUF_LEN

// Writes a DATE, TIME, TIMESTAMP, TIME WITH TIME ZONE or TIMESTAMP WITH
// TIME ZONE value (t->type) as NUL-terminated text into buf (at least
// ZQL_DDATETIME_TEXT_MAX bytes): the default text form, with the fraction
// digits of the column's scale; a TIMESTAMP whose scale has bit 0x2000 is
// written as a DATE. When the context holds a compiled format for the
// type, the text comes from the date-format layer, which is not built yet:
// the answer is then -70054 "Optional feature not implemented". 70000, or
// -70008 for another type.
ZQL_EXPORT sdint4 zql_ddatetime_to_char(char *buf, kxtime v, const zone_info *ctx, const dtype *t);

// zql_ddatetime_to_char that also gives the text's length in *len.
ZQL_EXPORT sdint4 zql_ddatetime_text(char *buf, kxtime v, const zone_info *ctx, const dtype *t,
                                     slength *len);

ZQL_C_END
