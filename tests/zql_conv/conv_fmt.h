// A connection format compiled for a conversion context, released with the
// test (the context only points at it).
#pragma once

#include <gtest/gtest.h>

#include "zql/src/conv/zql_conv.h"
#include "zql/src/types/zql_dtfmt.h"

struct ConvFmt {
  void *slot = nullptr;
  // kind: the context's slot (ZQL_FMT_*); the connection numbers the two
  // zoned kinds the other way round.
  ConvFmt(const char *text, sdint4 kind) {
    const sdint4 con_kind = kind == ZQL_FMT_TIME_TZ ? 4 : kind == ZQL_FMT_TIMESTAMP_TZ ? 3 : kind;
    EXPECT_EQ(zql_parse_dtfmt(text, &slot, 46, con_kind), 70000) << text;
  }
  ~ConvFmt() { zql_deinit_dtfmt(slot); }
  ConvFmt(const ConvFmt &) = delete;
  ConvFmt &operator=(const ConvFmt &) = delete;
  // Puts the format into the context's slot of its kind.
  void into(zone_info *z, sdint4 kind) const {
    z->dt_fmt[kind] = zql_dtfmt_compiled(slot);
    z->dt_fmt_set[kind] = 1;
  }
};
