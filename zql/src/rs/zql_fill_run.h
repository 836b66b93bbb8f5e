// The runs of rows of the column fill: the call, its bound columns, what
// a run records, and the column loops the type families share
// (zql_fill_num.cpp, zql_fill_text.cpp). Internal to rs/zql_fill*.cpp.
#pragma once

#include <stddef.h>
#include <string.h>

#include "base/kx_le.h"
#include "calc/kxtime.h"
#include "knl/di_mem.h"
#include "zql/src/conv/zql_conv_rowbuf.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/rs/zql_fill.h"
#include "zql/src/types/zql_util.h"
#include "zql/src/zql_handles.h"

namespace zql_fillrun {

// ---- the call ----------------------------------------------------------------------

// What every row of one call reads: the bindings of the ARD header, the
// row-status array, whether a failing row ends the fetch.
struct call {
  dhstmt *stmt;
  zql_cursor *cur;
  const desc_hdr *ard;
  udint2 *status;
  ulength bind_type;
  ulength ind_bind_type;
  slength off;
  sdint8 array;
  bool stop_on_fail;
  sdint4 lang, cp;

  call(dhstmt *s)
      : stmt(s),
        cur(s->st.cursor),
        ard(&s->desc.cur_ard->hdr),
        status(s->desc.ird->hdr.array_status_ptr),
        bind_type(ard->bind_type),
        ind_bind_type(ard->ind_bind_type),
        off(ard->bind_offset_ptr ? (slength)*ard->bind_offset_ptr : 0),
        array(ard->array_size == 0 ? 1 : (sdint8)ard->array_size),
        stop_on_fail(s->con->env != nullptr && zql_is_oracle_client(s->con->env->client_kind)),
        lang(s->con->cnvt_info.lang_id),
        cp(s->con->cnvt_info.local_code) {}

  sdint4 fail(sdint4 code, sdint8 col = -1, sdint8 row = -1) const {
    zql_diag(stmt, code, nullptr, col, row);
    return -1;
  }
  void set_status(sdint8 i, udint2 v) const {
    if (status) status[i] = v;
  }
};

inline bool is_lob(const dtype &t) { return t.type == DT_BLOB || t.type == DT_CLOB; }

// One bound column of the call.
struct col {
  udint2 no;  // 1-based
  const ird_rec *ird;
  ad_rec *ard;
  zql_bind_rec bind;
  sdint2 c_type;
  bool lob;
  bool enc;
  // Element 0 by the row-address routine, and how far each address moves
  // an element (the routine's own steps: element 1 minus element 0).
  zql_fill_elem e0;
  ptrdiff_t dstep, istep, ostep, sstep;
  zone_info ctx;
  // The conversion of the column's values as zql_dtype2ctype decides it
  // before it looks at a value (the row-buffer loops).
  zql_d2c_plan plan;
};

// The bound columns 1 .. min(IRD count, ARD count, limit), looked up once;
// ZQL_FILL_INLINE_COLS of them without an allocation.
class cols {
 public:
  cols() = default;
  cols(const cols &) = delete;
  cols &operator=(const cols &) = delete;
  ~cols() {
    for (udint4 i = 0; i < n_; i++) zql_release_dynamic_zone_info(&p_[i].ctx, con_);
    if (p_ != inline_) di_free(nullptr, p_);
  }

  // 0, or -70017.
  sdint4 load(const call &c, udint4 limit) {
    con_ = c.stmt->con;
    const dhdesc *ird = c.stmt->desc.ird;
    const dhdesc *ard = c.stmt->desc.cur_ard;
    udint4 top = ird->hdr.count < ard->hdr.count ? ird->hdr.count : ard->hdr.count;
    if (top > limit) top = limit;
    udint4 bound = 0;
    for (udint4 k = 1; k <= top; k++) {
      const ad_rec *a = zql_desc_ad_rec(ard, k);
      if (a != nullptr && a->bound && zql_desc_ird_rec(ird, k) != nullptr) bound++;
    }
    if (bound > ZQL_FILL_INLINE_COLS) {
      p_ = (col *)di_malloc(nullptr, sizeof(col) * bound, KX_FLINE);
      if (p_ == nullptr) {
        p_ = inline_;
        return EC_ZQL_OUT_OF_MEMORY;
      }
    }
    const sdint4 server = c.stmt->rpl.exec_server > 0 ? 1 : 0;
    const bool fe = con_->attr.fe_mode != 0;
    for (udint4 k = 1; k <= top && n_ < bound; k++) {
      ad_rec *a = zql_desc_ad_rec(ard, k);
      const ird_rec *r = zql_desc_ird_rec(ird, k);
      if (a == nullptr || !a->bound || r == nullptr) continue;
      col &x = p_[n_++];
      x.no = (udint2)k;
      x.ird = r;
      x.ard = a;
      x.bind = {a->data_ptr,          a->ind_ptr,           a->oct_len_ptr, a->second_ptr,
                a->type.octet_length, a->type.concise_type, a->charset};
      x.c_type = a->type.concise_type;
      x.lob = is_lob(r->col.type);
      x.enc = fe && r->col.fenc_flag != 0;
      zql_fill_elem e1;
      zql_get_nth_row_ad_data_ptr(&x.bind, c.bind_type, c.ind_bind_type, 0, c.off, &x.e0.data,
                                  &x.e0.buf_len, &x.e0.ind, &x.e0.oct, &x.e0.second);
      zql_get_nth_row_ad_data_ptr(&x.bind, c.bind_type, c.ind_bind_type, 1, c.off, &e1.data,
                                  &e1.buf_len, &e1.ind, &e1.oct, &e1.second);
      auto step = [](const void *a, const void *b) {
        return a ? (const udbyte *)b - (const udbyte *)a : 0;
      };
      x.dstep = step(x.e0.data, e1.data);
      x.istep = step(x.e0.ind, e1.ind);
      x.ostep = step(x.e0.oct, e1.oct);
      x.sstep = step(x.e0.second, e1.second);
      x.ctx = a->conv_ctx;
      x.ctx.src_port = server;
      zql_set_dynamic_zone_info(&x.ctx, con_, &r->col.type);
      zql_d2c_resolve(&r->col.type, x.c_type, x.e0.buf_len, &x.ctx, &x.plan);
    }
    return 0;
  }
  udint4 size() const { return n_; }
  col &operator[](udint4 i) { return p_[i]; }

 private:
  col inline_[ZQL_FILL_INLINE_COLS];
  col *p_ = inline_;
  udint4 n_ = 0;
  const dhcon *con_ = nullptr;
};

// The addresses of element n.
inline zql_fill_elem elem_of(const call &, const col &x, ulength n) {
  auto at = [n](void *p, ptrdiff_t step) -> void * {
    return p ? (udbyte *)p + (ptrdiff_t)n * step : nullptr;
  };
  return {at(x.e0.data, x.dstep), x.e0.buf_len, (slength *)at(x.e0.ind, x.istep),
          (slength *)at(x.e0.oct, x.ostep), (slength *)at(x.e0.second, x.sstep)};
}

// Indicator and length of a value (len) of which written bytes were placed.
inline void put_lens(const zql_fill_elem &e, slength len, slength written) {
  zql_set_ind_oct_len(len, written, e.ind, e.oct, e.second);
}
// A NULL value: indicator -1, a length apart from it 0.
inline void put_null(const zql_fill_elem &e) {
  *e.ind = DSQL_NULL_DATA;
  if (e.oct != nullptr && e.oct != e.ind) *e.oct = 0;
}

// Rows of a run: a run's rows, index slices and elements stay in the first
// cache level across its columns (row-wise elements lie a structure apart).
// With the column groups a run takes few passes; 128 rows measured faster
// than 64 with them.
constexpr udint4 kRun = 128;

// What the rows of a run record, until the run is done: a state per row
// (0 clean, 1 failed, 2 warned) and each row's codes in the order they came.
class run_log {
 public:
  static constexpr udbyte kFailed = 1, kWarned = 2;
  udbyte state[kRun];

  run_log() = default;
  run_log(const run_log &) = delete;
  run_log &operator=(const run_log &) = delete;
  ~run_log() {
    if (ev_ != inline_) di_free(nullptr, ev_);
  }
  void begin(udint4 m) {
    memset(state, 0, m);
    n_ = 0;
    lost_ = false;
    failed_ = false;
  }
  // The code of a cell for row i of column col (zql_set_err_info_code's
  // rule: 0 .. 70000 are not recorded).
  void rec(udint4 i, sdint2 col, sdint4 code) {
    if (code >= 0 && code <= EC_ZQL_SUCCESS) return;
    if (code < 0) {
      state[i] = kFailed;
      failed_ = true;
    } else if (state[i] == 0) {
      state[i] = kWarned;
    }
    if (lost_) return;
    if (n_ == cap_ && !grow()) {
      lost_ = true;
      return;
    }
    ev_[n_] = {code, col, kNone};
    if (!seen(i)) {
      head_[i] = n_;
    } else {
      ev_[tail_[i]].next = n_;
    }
    tail_[i] = n_;
    mark(i);
    n_++;
  }
  // False when a code could not be kept (the run is done again row by row).
  bool kept() const { return !lost_; }
  // A row of the run has failed.
  bool failed() const { return failed_; }
  // No row of the run has recorded anything.
  bool none() const { return n_ == 0 && !lost_; }
  // Row i's records, the row's number within the fetch row_no.
  void flush(const call &c, udint4 i, sdint8 row_no) {
    if (!seen(i)) return;
    for (udint4 e = head_[i]; e != kNone; e = ev_[e].next)
      zql_diag(c.stmt, ev_[e].code, nullptr, ev_[e].col, row_no);
  }

 private:
  static constexpr udint4 kNone = 0xFFFFFFFFu;
  struct ev {
    sdint4 code;
    sdint2 col;
    udint4 next;
  };
  // Rows with records of this run: a generation mark, so that a run clears
  // nothing but the state bytes.
  bool seen(udint4 i) const { return gen_of_[i] == gen_ && gen_ != 0; }
  void mark(udint4 i) { gen_of_[i] = gen_; }
  bool grow() {
    const udint4 cap = cap_ * 2;
    ev *p = (ev *)di_malloc(nullptr, sizeof(ev) * cap, KX_FLINE);
    if (p == nullptr) return false;
    memcpy(p, ev_, sizeof(ev) * n_);
    if (ev_ != inline_) di_free(nullptr, ev_);
    ev_ = p;
    cap_ = cap;
    return true;
  }

  static constexpr udint4 kInline = 2 * kRun;
  ev inline_[kInline];
  ev *ev_ = inline_;
  udint4 n_ = 0, cap_ = kInline;
  bool lost_ = false;
  bool failed_ = false;
  udint4 head_[kRun], tail_[kRun];
  udint4 gen_of_[kRun] = {};
  udint4 gen_ = 0;

 public:
  // Starts a run's generation (call with begin).
  void next_gen() {
    if (++gen_ == 0) {
      memset(gen_of_, 0, sizeof gen_of_);
      gen_ = 1;
    }
  }
};

// The rows of a run as the column loops read them.
struct run {
  const udbyte *base;    // the held block
  const zql_fld_rec *f;  // row i's fields at f + i * nc
  udint4 nc;
  udint4 m;           // rows
  ulength n0;         // element of row 0
  const udbyte *end;  // the end of the held block
};

// The element of n, stepped from element 0.
struct elem_walk {
  udbyte *d, *i, *o, *s;
  ptrdiff_t ds, is, os, ss;
  slength cap;
  elem_walk(const col &x, ulength n) : ds(x.dstep), is(x.istep), os(x.ostep), ss(x.sstep) {
    auto at = [n](void *p, ptrdiff_t step) -> udbyte * {
      return p ? (udbyte *)p + (ptrdiff_t)n * step : nullptr;
    };
    d = at(x.e0.data, ds);
    i = at(x.e0.ind, is);
    o = at(x.e0.oct, os);
    s = at(x.e0.second, ss);
    cap = x.e0.buf_len;
  }
  zql_fill_elem elem() const { return {d, cap, (slength *)i, (slength *)o, (slength *)s}; }
  // A null address stays null: its step is 0.
  void next() {
    d += ds;
    i += is;
    o += os;
    s += ss;
  }
};

// put_lens without the call.
inline void lens_of(const elem_walk &w, slength total, slength written) {
  slength *ind = (slength *)w.i, *oct = (slength *)w.o;
  if (ind != oct) {
    if (total == DSQL_NULL_DATA) {
      if (ind) *ind = DSQL_NULL_DATA;
    } else {
      if (ind) *ind = 0;
      if (oct) *oct = total;
    }
  } else if (ind) {
    *ind = total;
  }
  if (w.s) *(slength *)w.s = written;
}

// A value through the column's plan (put_row_value for a column that is
// neither a LOB nor encrypted, nor bound as a locator).
inline void put_planned(col &x, const zql_fill_elem &e, const udbyte *v, sdint4 len, run_log &log,
                        udint4 i) {
  if (len == ZQL_FLD_LEN_NULL) {
    if (e.ind == nullptr) return log.rec(i, (sdint2)x.no, EC_ZQL_INVALID_IND_PTR);
    return put_null(e);
  }
  if (e.data == nullptr && e.buf_len != 0) return log.rec(i, (sdint2)x.no, EC_ZQL_INVALID_DATA_BUF);
  if (e.data == nullptr) return put_lens(e, len, 0);
  udint4 used = 0;
  slength written = 0, total = 0;
  sdint4 rc = zql_d2c_call(&x.plan, &x.ird->col.type, v, (udint4)len, e.data, e.buf_len, &x.ctx,
                           &used, &written, &total);
  if (rc < 0) return log.rec(i, (sdint2)x.no, rc);
  put_lens(e, total, written);
  if (rc != EC_ZQL_SUCCESS) log.rec(i, (sdint2)x.no, rc);
}

// Every value of a column through its plan.
__attribute__((noinline)) inline void planned_loop(col &x, const run &r, run_log &log) {
  const udint4 k = x.no - 1u;
  elem_walk w(x, r.n0);
  for (udint4 i = 0; i < r.m; i++, w.next()) {
    if (log.state[i] == run_log::kFailed) continue;
    const zql_fld_rec f = r.f[(size_t)i * r.nc + k];
    put_planned(x, w.elem(), r.base + f.at, f.len, log, i);
  }
}

// A column of a fast form: conv(v, len, dst, &written, &total) for each
// value that is not NULL (the element's length is the column's, checked by
// the caller where the cell checks it); NULL, and any other negative
// length, through the plan. Any binding of the lengths.
template <class Conv>
__attribute__((noinline)) void any_lens_loop(col &x, const run &r, run_log &log, Conv conv) {
  const udint4 k = x.no - 1u;
  const udint4 nc = r.nc;
  const sdint2 no = (sdint2)x.no;
  elem_walk w(x, r.n0);
  const udbyte *base = r.base;
  const zql_fld_rec *fs = r.f + k;
  for (udint4 i = 0; i < r.m; i++, w.next()) {
    if (log.state[i] == run_log::kFailed) continue;
    const zql_fld_rec f = fs[(size_t)i * nc];
    const sdint4 len = f.len;
    const udbyte *v = base + f.at;
    if (len < 0) {
      put_planned(x, w.elem(), v, len, log, i);
      continue;
    }
    slength written, total;
    const sdint4 rc = conv(v, len, w.d, &written, &total);
    if (rc < 0) {
      log.rec(i, no, rc);
      continue;
    }
    lens_of(w, total, written);
    if (rc != EC_ZQL_SUCCESS) log.rec(i, no, rc);
  }
}

// The usual bindings of the lengths: one array of indicators that are the
// lengths too (kSep false), or indicators and lengths apart; no second
// length. kClean: no row of the run has failed before this column.
//
// The loop takes the values conv(v, len, dst, &total) places (true) and
// stops at the first it does not, or at a NULL, for the caller to put that
// one value through the plan; it keeps nothing else live, so that every
// invariant stays in a register.
struct tight_args {
  const udbyte *base;
  const zql_fld_rec *f;  // the column's first field; row i's at f[i * nc]
  size_t nc;
  udint4 m;
  const udbyte *state;
  udbyte *d;  // element of row 0
  udbyte *li;
  ptrdiff_t ds, ls, apart;  // apart: lengths from indicators (kSep)
};

template <bool kSep, bool kClean, class Conv>
__attribute__((noinline)) udint4 tight_loop(const tight_args &a, udint4 i, const Conv &fit) {
  const Conv conv = fit;  // a local the stores cannot reach
  const udbyte *base = a.base;
  const zql_fld_rec *fs = a.f;
  const size_t nc = a.nc;
  const udint4 m = a.m;
  const udbyte *state = a.state;
  const ptrdiff_t ds = a.ds, ls = a.ls, apart = a.apart;
  udbyte *d = a.d + (ptrdiff_t)i * ds;
  udbyte *li = a.li + (ptrdiff_t)i * ls;
  for (; i < m; i++, d += ds, li += ls) {
    if (!kClean && state[i] == run_log::kFailed) continue;
    const zql_fld_rec f = fs[i * nc];
    const sdint4 len = f.len;
    slength total;
    if (len < 0 || !conv(base + f.at, len, d, &total)) return i;
    if (kSep) {
      *(slength *)li = 0;
      *(slength *)(li + apart) = total;
    } else {
      *(slength *)li = total;
    }
  }
  return m;
}

// The usual bindings through tight(a, i): the index of the first value
// from i on that the tight loop leaves to the plan, or m.
template <bool kSep, class Tight>
void usual_lens_walk(col &x, const run &r, run_log &log, const Tight &tight) {
  const udint4 k = x.no - 1u;
  const ptrdiff_t ds = x.dstep, ls = x.istep;
  const tight_args a = {r.base,
                        r.f + k,
                        r.nc,
                        r.m,
                        log.state,
                        (udbyte *)x.e0.data + (ptrdiff_t)r.n0 * ds,
                        (udbyte *)x.e0.ind + (ptrdiff_t)r.n0 * ls,
                        ds,
                        ls,
                        kSep ? (udbyte *)x.e0.oct - (udbyte *)x.e0.ind : 0};
  for (udint4 i = 0; (i = tight(a, i)) < r.m; i++) {
    const zql_fld_rec f = r.f[(size_t)i * r.nc + k];
    udbyte *li = a.li + (ptrdiff_t)i * ls;
    put_planned(
        x,
        {a.d + (ptrdiff_t)i * ds, x.e0.buf_len, (slength *)li, (slength *)(li + a.apart), nullptr},
        r.base + f.at, f.len, log, i);
  }
}

template <bool kSep, bool kClean, class Conv>
void usual_lens_loop(col &x, const run &r, run_log &log, const Conv &conv) {
  usual_lens_walk<kSep>(x, r, log, [&conv](const tight_args &a, udint4 i) {
    return tight_loop<kSep, kClean>(a, i, conv);
  });
}

// A column of a fast form. conv(v, len, dst, &written, &total) converts a
// value that is not NULL and returns the cell's code (the element's length
// is the column's, checked by the caller where the cell checks it); fit(v,
// len, dst, &total) places the values that need nothing but the element
// and its length, and leaves every other to conv's loop or the plan.
template <class Conv, class Fit>
void fast_loop(col &x, const run &r, run_log &log, const Conv &conv, const Fit &fit) {
  const zql_fill_elem &e = x.e0;
  const bool usual = e.ind != nullptr && e.second == nullptr && x.sstep == 0;
  const bool clean = !log.failed();
  if (usual && e.oct == e.ind && x.ostep == x.istep)
    return clean ? usual_lens_loop<false, true>(x, r, log, fit)
                 : usual_lens_loop<false, false>(x, r, log, fit);
  // Apart in every element: distinct at element 0 and stepped alike.
  if (usual && e.oct != nullptr && e.oct != e.ind && x.ostep == x.istep)
    return clean ? usual_lens_loop<true, true>(x, r, log, fit)
                 : usual_lens_loop<true, false>(x, r, log, fit);
  any_lens_loop(x, r, log, conv);
}
// Columns next to each other of one integer or double form, their lengths
// bound alike and their elements stepped alike: a row's values of G of
// them in one pass, one row start and one element step for the group. A
// value the loop does not take (NULL, a short field) stops it at row i and
// column *stop, for the caller to put the row's values from there on
// through the plan.
constexpr udint4 kGroup = 6;
struct group_args {
  const udbyte *base;
  const zql_fld_rec *f;  // the group's first field of row 0
  size_t nc;
  udint4 m;
  const udbyte *state;
  udbyte *d, *li;  // the first column's element and indicator of row 0
  ptrdiff_t ds, ls;
  ptrdiff_t dd[kGroup], di[kGroup], dl[kGroup];  // column c's from the first's
};

// The columns of a group from cs[j] on, each one that kind(x) takes and
// whose lengths are bound the usual way, like the first's and stepped like
// it: how many (2 to kGroup; a longer row of such columns is taken 5 and 2,
// or 6 at a time), or 0.
template <class Kind>
udint4 group_size(cols &cs, udint4 j, const Kind &kind) {
  const col &x0 = cs[j];
  const zql_fill_elem &e0 = x0.e0;
  auto fits = [&](const col &x) {
    const zql_fill_elem &e = x.e0;
    return kind(x) && e.data != nullptr && e.ind != nullptr && e.second == nullptr &&
           x.sstep == 0 && e.oct != nullptr && x.ostep == x.istep &&
           (e.oct == e.ind) == (e0.oct == e0.ind) && x.dstep == x0.dstep && x.istep == x0.istep;
  };
  if (!fits(x0)) return 0;
  udint4 g = 1;
  while (g < 2 * kGroup && j + g < cs.size() && cs[j + g].no == x0.no + g && fits(cs[j + g])) g++;
  if (g < 2) return 0;
  return g <= kGroup ? g : g == kGroup + 1 ? kGroup - 1 : kGroup;
}

// The group of g columns from cs[j] on as its loops read it.
inline group_args group_of_cols(cols &cs, udint4 j, udint4 g, const run &r, const run_log &log) {
  const col &x0 = cs[j];
  group_args a;
  a.base = r.base;
  a.f = r.f + (x0.no - 1u);
  a.nc = r.nc;
  a.m = r.m;
  a.state = log.state;
  a.ds = x0.dstep;
  a.ls = x0.istep;
  a.d = (udbyte *)x0.e0.data + (ptrdiff_t)r.n0 * a.ds;
  a.li = (udbyte *)x0.e0.ind + (ptrdiff_t)r.n0 * a.ls;
  for (udint4 c = 0; c < kGroup; c++) {
    const zql_fill_elem &e = cs[j + (c < g ? c : 0)].e0;
    a.dd[c] = (udbyte *)e.data - (udbyte *)x0.e0.data;
    a.di[c] = (udbyte *)e.ind - (udbyte *)x0.e0.ind;
    a.dl[c] = (udbyte *)e.oct - (udbyte *)x0.e0.ind;
  }
  return a;
}

// The group's columns lie as a structure's arrays do: column c's element
// c elements of width bytes from the first's, its indicator and length c
// lengths from the first's. The loops then address them by constants,
// which keeps the columns' distances out of the registers (with five
// columns they were reloaded from the stack for every value).
// zql_fill_packed_groups: whether the loops take that form.
extern bool g_packed;
inline bool group_packed(const group_args &a, udint4 g, ptrdiff_t width) {
  if (!g_packed) return false;
  constexpr ptrdiff_t kLen = (ptrdiff_t)sizeof(slength);
  for (udint4 c = 0; c < g; c++)
    if (a.dd[c] != (ptrdiff_t)c * width || a.di[c] != (ptrdiff_t)c * kLen ||
        a.dl[c] != a.dl[0] + (ptrdiff_t)c * kLen)
      return false;
  return true;
}

// A group's run through loop(i, &stop); the rest of each row it stops at
// goes through the plan (a failed row takes no more).
template <class Loop>
void group_walk(cols &cs, udint4 j, udint4 g, const group_args &a, const run &r, run_log &log,
                const Loop &loop) {
  udint4 stop = 0;
  for (udint4 i = 0; (i = loop(i, &stop)) < r.m; i++) {
    udbyte *li = a.li + (ptrdiff_t)i * a.ls;
    for (udint4 c = stop; c < g && log.state[i] != run_log::kFailed; c++) {
      col &x = cs[j + c];
      const zql_fld_rec f = a.f[(size_t)i * r.nc + c];
      put_planned(x,
                  {a.d + a.dd[c] + (ptrdiff_t)i * a.ds, x.e0.buf_len, (slength *)(li + a.di[c]),
                   (slength *)(li + a.dl[c]), nullptr},
                  r.base + f.at, f.len, log, i);
    }
  }
}

// ---- date-time fields ----------------------------------------------------------

// A stored value's parts: the date is 24 bits (year 15, 10000 and above
// the negative years; month 4; day 5), the time after it 40 bits (hour 5,
// minute 6, second 6, microseconds 23) or 48 (nanoseconds 31), as
// kxtime_from_rec4 reads them.
struct parts {
  sdint2 year;
  udint4 month, day, hour, minute, second, frac;
};

inline void date_parts(udint8 x, parts *p) {
  const udint4 raw = (udint4)x & 0x7FFF;
  p->year = (sdint2)(udint2)(raw <= 9999 ? raw : raw | 0x8000);
  p->month = (udint4)(x >> 15) & 0xF;
  p->day = (udint4)(x >> 19) & 0x1F;
}

// The parts of a stored TIMESTAMP (with nanoseconds: kNano), its record's
// bytes at v.
template <bool kNano>
inline void tmsp_parts(const udbyte *v, parts *p) {
  const udint8 x = kx_le_get_u64(v);
  udint8 t = x >> 24;
  if (kNano) t |= (udint8)v[8] << 40;
  date_parts(x, p);
  p->hour = (udint4)t & 0x1F;
  p->minute = (udint4)(t >> 5) & 0x3F;
  p->second = (udint4)(t >> 11) & 0x3F;
  p->frac = kNano ? (udint4)(t >> 17) & 0x3FFFFFFF : ((udint4)(t >> 17) & 0xFFFFF) * 1000;
}

// kxtime_value_is_valid of a value without a zone: one of the calendar.
inline bool valid(const parts &p) {
  static const udbyte month_max[16] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 0, 0, 0, 0};
  const bool ok =
      ((udint4)((sdint4)p.year - KXTIME_YEAR_MIN) <= (udint4)(KXTIME_YEAR_MAX - KXTIME_YEAR_MIN)) &
      (p.day - 1u < (udint4)month_max[(p.month - 1u) & 15u]) & (p.month - 1u < 12u) &
      (p.hour <= 23) & (p.minute <= 59) & (p.second <= 59) & (p.frac <= 999999999u);
  if (KX_UNLIKELY(p.day == 29 && p.month == 2) && ok)
    return kxtime_is_leap_year(nullptr, p.year) != 0;
  return ok;
}

// The type families' loops: the column loop of an integer, double or
// decimal column (zql_fill_num.cpp) and of a text or date-time column into
// text (zql_fill_text.cpp), whose fast form the plan names; the group loop
// that converts the columns from cs[j] on, or 0.
void num_column(col &x, const run &r, run_log &log, const zql_rbconv::dec_mode &dm);
udint4 num_group_at(cols &cs, udint4 j, const run &r, run_log &log);
void text_column(col &x, const run &r, run_log &log);
udint4 text_group(cols &cs, udint4 j, const run &r, run_log &log);
// A DATE or TIMESTAMP column into its C structure (zql_fill_dt.cpp): true
// when its loop filled the column, false when the plan has to.
bool dt_column(col &x, const run &r, run_log &log);

}  // namespace zql_fillrun
