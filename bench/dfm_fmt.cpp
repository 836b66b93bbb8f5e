// Date-times written and read by a compiled format, against the C library:
// writing "YYYY-MM-DD HH24:MI:SS.FF6" against strftime plus snprintf of the
// fraction, reading "2024-03-05 10:20:30" with the fast type and with the
// general reader against strptime. Paired: each iteration times a batch of
// ours and a batch of the C library's back to back. The conversions' side:
// a login's TIMESTAMP format written through the per-call form against the
// former in-place preparation of the shared format, and parameter text read
// by the login's default format against the free-layout parser.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "bench/time_paired.h"
#include "calc/calc_var.h"
#include "calc/dfm_read.h"
#include "calc/kxtime_parse.h"
#include "knl/mem_heap.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/types/zql_dtfmt.h"
#include "zql/src/zql_handles.h"

namespace {

// One compiled format for the whole run.
struct Fmt {
  mem_heap *heap;
  dfm *f = nullptr;
  Fmt(const char *text, sdint4 type, sdint4 mode) {
    const sdint4 saved = global_calc_var.compatible_mode;
    global_calc_var.compatible_mode = mode;
    heap = mem_heap_create_low2(nullptr, nullptr, nullptr, 8096, nullptr, __FILE__, __LINE__, 1, 0);
    parse_date_fmt(nullptr, text, heap, type, 6, 6, &f);
    global_calc_var.compatible_mode = saved;
  }
  ~Fmt() { mem_heap_free(nullptr, heap); }
};

const char *const k_text = "2024-03-05 10:20:30";

void BM_write_vs_strftime(benchmark::State &st) {
  Fmt fmt("YYYY-MM-DD HH24:MI:SS.FF6", 16, 0);
  kxtime_info info;
  kxtime_info_set(nullptr, &info, 16);
  kxtime v;
  kxtime_encode_without_check(&v, 2024, 3, 5, 10, 20, 30, 123456000, KXTIME_TZ_NONE);
  struct tm tm {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 10;
  tm.tm_min = 20;
  tm.tm_sec = 30;
  int usec = 123456;
  char buf[64];
  timebench::run_paired(
      st,
      [&](size_t) {
        benchmark::DoNotOptimize(v);
        sdint4 rc = dfm_char_get(nullptr, &info, v, fmt.f, buf);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(buf);
      },
      [&](size_t) {
        benchmark::DoNotOptimize(tm);
        benchmark::DoNotOptimize(usec);
        size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        snprintf(buf + n, sizeof buf - n, ".%06d", usec);
        benchmark::DoNotOptimize(buf);
      });
}
BENCHMARK(BM_write_vs_strftime);

// Reading k_text for a TIMESTAMP by "YYYY-MM-DD HH24:MI:SS" compiled in
// mode (2: fast type 9, read straight; 0: the general reader), against
// strptime.
void read_vs_strptime(benchmark::State &st, sdint4 mode) {
  Fmt fmt("YYYY-MM-DD HH24:MI:SS", 16, mode);
  if (fmt.f == nullptr || (mode == 2) != (fmt.f->fast_type == DFM_FAST_DATETIME)) {
    st.SkipWithError("unexpected fast type");
    return;
  }
  kxtime_info info;
  kxtime_info_set(nullptr, &info, 16);
  info.compatible_mode = mode;
  info.cur_year = 2026;
  const udint4 len = (udint4)strlen(k_text);
  kxtime v;
  struct tm tm {};
  timebench::run_paired(
      st,
      [&](size_t) {
        const char *t = k_text;
        benchmark::DoNotOptimize(t);
        sdint4 rc = char_to_date_simple_with_alen(nullptr, t, len, fmt.f, &info, &v);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(v);
      },
      [&](size_t) {
        const char *t = k_text;
        benchmark::DoNotOptimize(t);
        const char *end = strptime(t, "%Y-%m-%d %H:%M:%S", &tm);
        benchmark::DoNotOptimize(end);
        benchmark::DoNotOptimize(tm);
      });
}

void BM_read_fast_type_vs_strptime(benchmark::State &st) { read_vs_strptime(st, 2); }
BENCHMARK(BM_read_fast_type_vs_strptime);

void BM_read_general_vs_strptime(benchmark::State &st) { read_vs_strptime(st, 0); }
BENCHMARK(BM_read_general_vs_strptime);

// A connection's compiled format of kind 2 (TIMESTAMP) in a conversion
// context: English words, a UTF-8 client.
struct ConFmt {
  dhcon con{};
  zone_info z;
  explicit ConFmt(const char *text) {
    con.cnvt_info.svr_lang_id = 1;
    con.cnvt_info.local_code = PG_UTF8;
    strcpy(con.dtfmt.dt_fmt_text[2], text);
    zql_parse_dtfmt_dec(text, &con.dtfmt.parsed[2], 46, 2, '.');
    zql_init_zone_info(&z, &con);
    zql_set_dynamic_zone_info(&z, &con, nullptr);
  }
  ~ConFmt() { zql_con_dtfmt_free(&con.dtfmt); }
  const dfm *shared() const { return static_cast<const dfm *>(z.dt_fmt[ZQL_FMT_TIMESTAMP]); }
};

// How conversions prepared the shared format before: written in place on
// every call.
const dfm *in_place(const zone_info *ctx, sdint4 msec) {
  dfm *f = const_cast<dfm *>(static_cast<const dfm *>(ctx->dt_fmt[ZQL_FMT_TIMESTAMP]));
  const sdint4 cp = ctx->local_code;
  dfm_set_lang(f, ctx->cnvt->svr_lang_id, cp == 1 ? 1 : cp == 3 ? 1000 : cp == 6 ? 2 : 0);
  f->dec_char = zql_zone_dchar(ctx);
  if (msec != -1) dfm_set_msec(f, (sdint2)msec);
  return f;
}

// The body of zql_ddatetime_text with a format: the length check, then the
// writer.
sdint4 write_by(const dfm *f, const kxtime_info *info, kxtime v, char *buf) {
  sdint4 need = f->lead.print_len;
  for (const dfm_node *nd = f->first; nd; nd = nd->next) need += dfm_get_len_by_dfm_elem(f, nd);
  if (need >= 128) return -1;
  return dfm_char_get(nullptr, info, v, f, buf);
}

// Ours: zql_zone_dfm (the shared format only read, a per-call copy when the
// call needs other words or precision); reference: the in-place form, on a
// format of its own.
void BM_con_write_per_call_vs_in_place(benchmark::State &st) {
  ConFmt ours("YYYY-MM-DD HH24:MI:SS.FF"), ref("YYYY-MM-DD HH24:MI:SS.FF");
  kxtime_info info;
  kxtime_info_set(nullptr, &info, 16);
  kxtime v;
  kxtime_encode_without_check(&v, 2024, 3, 5, 10, 20, 30, 123456000, KXTIME_TZ_NONE);
  char buf[128];
  timebench::run_paired(
      st,
      [&](size_t) {
        benchmark::DoNotOptimize(v);
        dfm local;
        const dfm *f = zql_zone_dfm(&ours.z, ZQL_FMT_TIMESTAMP, 6, &local);
        sdint4 rc = write_by(f, &info, v, buf);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(buf);
      },
      [&](size_t) {
        benchmark::DoNotOptimize(v);
        const dfm *f = in_place(&ref.z, 6);
        sdint4 rc = write_by(f, &info, v, buf);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(buf);
      });
  st.SetLabel(strcmp(buf, "2024-03-05 10:20:30.123456") == 0 ? "same text" : buf);
}
BENCHMARK(BM_con_write_per_call_vs_in_place);

// Parameter text into a TIMESTAMP(6) column when the login's TIMESTAMP
// format is the default one: the general reader by that format (ours)
// against the free-layout parser that reads text without a format.
void BM_param_text_default_fmt_vs_free_layout(benchmark::State &st) {
  ConFmt c("YYYY-MM-DD HH24:MI:SS.FF");
  static const char text[] = "2024-03-05 10:20:30.123456";
  const udint4 len = (udint4)strlen(text);
  kxtime_info info;
  kxtime_info_set(nullptr, &info, 16);
  kxtime a, b;
  timebench::run_paired(
      st,
      [&](size_t) {
        dfm local;
        const dfm *f = zql_zone_dfm(&c.z, ZQL_FMT_TIMESTAMP, 6, &local);
        sdint4 rc = char_to_date_simple_with_alen(nullptr, text, len, f, &info, &a);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(a);
      },
      [&](size_t) {
        const char *t = text;
        benchmark::DoNotOptimize(t);
        sdint4 rc = kxtime_from_char_ex2_with_info(nullptr, t, len, &info, &b, nullptr);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(b);
      });
  st.SetLabel("fast type " + std::to_string(c.shared()->fast_type) +
              (memcmp(&a, &b, sizeof a) == 0 ? ", same value" : ", values differ"));
}
BENCHMARK(BM_param_text_default_fmt_vs_free_layout);

// The same text as a parameter cell (zql_ctype2dtype into TIMESTAMP(6)):
// read straight for the default format (ours) against the general reader
// by that format (the context told the format is not the default one).
void BM_param_cell_straight_vs_general(benchmark::State &st) {
  ConFmt c("YYYY-MM-DD HH24:MI:SS.FF");
  zone_info general = c.z;
  general.ts_fmt_is_default = 0;
  static const char text[] = "2024-03-05 10:20:30.123456";
  const dtype t{DT_DATETIME, 0, 6, nullptr};
  udbyte a[32] = {}, b[32] = {};
  slength w = 0, ch = 0, by = 0;
  sdint4 ra = 0, rb = 0;
  timebench::run_paired(
      st,
      [&](size_t) {
        ra = zql_ctype2dtype(text, 26, RAZA_C_NCHAR, a, sizeof a, &t, &c.z, &w, &ch, &by);
        benchmark::DoNotOptimize(a);
      },
      [&](size_t) {
        rb = zql_ctype2dtype(text, 26, RAZA_C_NCHAR, b, sizeof b, &t, &general, &w, &ch, &by);
        benchmark::DoNotOptimize(b);
      });
  st.SetLabel(ra == 70000 && rb == 70000 && memcmp(a, b, sizeof a) == 0 ? "same value"
                                                                        : "values differ");
}
BENCHMARK(BM_param_cell_straight_vs_general);

}  // namespace
