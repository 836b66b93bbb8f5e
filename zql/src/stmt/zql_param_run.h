// The rows of an execution's parameters as the copies read them: the
// parameters resolved once (param_col), the plan of a statement's rows, the
// copy of one value of a fast column, and the runs of copies
// (zql_param_copy.cpp). Internal to stmt/zql_param_row*.cpp.
#pragma once

#include <cstring>

#include "base/kx_le.h"
#include "calc/calc_var.h"
#include "calc/kxtime_inl.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/stmt/zql_param_row.h"
#include "zql/src/zql_handles.h"

struct param_plan;

namespace zql_prow {

// each: zql_param_cvt_conv value by value, the runs off (zql_param_set_runs).
enum class route : udbyte { each, conv, builtin };
// Values a row copies without a call: a C number into the database type of
// its own width, and text into VARCHAR that needs no conversion; and values
// a row converts by one call of their pair's cell (DEC from numbers and
// text, the date-times from their C structures).
enum class fastp : udbyte { none, fixed, text, cell };

// What the copies of a fast column read, together.
// The form of a copy the runs take without tests of the layout: a fixed
// size or text, read with its indicator array alone.
enum class run_op : udbyte { any, fix1, fix2, fix4, fix8, text, text_ascii };

struct fast_col {
  fastp kind;
  run_op op;
  udbyte fix_n;
  bool ascii_only;  // whole characters only: the text copy takes ASCII text
  bool wide16;      // text: every element has 16 bytes and the column's length
  udbyte span;      // text: the element's bytes (16 to 32) when the runs move it whole
  sdint4 max_len;   // the VARCHAR's length
  const udbyte *data, *ind, *oct;
  ulength dstep, lstep;
  // cell: the conversion, the column's type and context, the longest value
  // it writes, the length of a value without a length array, and whether
  // its source is text (a terminated one measured, an empty one refused).
  zql_c2d_cell cell;
  const dtype *dt;
  zone_info *ctx;
  udbyte out_max;
  udbyte src_len;
  bool text_src;
  // cell: a DATE or DATETIME column from the C DATE or TIMESTAMP structure,
  // packed here while the value needs no more than the checks (dt_prec: the
  // fraction's digits, 9 and up not rounded).
  udbyte dt_form;
  udbyte dt_prec;
};

enum : udbyte { dt_none, dt_date_of_date, dt_date_of_tmsp, dt_dt_of_date, dt_dt_of_tmsp };

// One parameter as the rows of an execution see it.
struct param_col {
  fast_col hot;
  ad_rec *apd;
  ipd_rec *ipd;  // null: no record (-70006 in the row)
  udbyte fe;
  udint4 rec_index, fe_rec_index;  // records consumed, its own included
  udbyte skip;                     // an output value: nothing is sent
  sdint4 dt_code;                  // a failed type derivation
  dtype dt;
  sdint4 c_type;
  sdint4 charset;
  bool wide;  // UTF-16 text
  // The bound arrays at row 0 (bind offset included) and their steps.
  udbyte *data;
  udbyte *ind;
  udbyte *oct;
  ulength dstep, lstep;
  slength buf_len;
  route how;
  zone_info *ctx;
  con_cnvt_info own_cv;  // a record with a code page of its own
  zone_info own_ctx;
};

inline void put_len_word(udbyte *p, sdint2 w) { kx_le_put_i16(p, w); }

// The copies move native words: the bytes sent are little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian words");

template <typename W>
inline W load_w(const udbyte *p) {
  W w;
  memcpy(&w, p, sizeof w);
  return w;
}
template <typename W>
inline void store_w(udbyte *p, W w) {
  memcpy(p, &w, sizeof w);
}

// Copies n bytes (1 to 32) by overlapping word moves that stay inside both
// ranges; the OR of the words moved tells whether a byte was 0x80 or above.
inline udint8 copy_short(udbyte *d, const udbyte *s, size_t n) {
  if (n >= 16) {
    const udint8 a = load_w<udint8>(s), b = load_w<udint8>(s + 8);
    const udint8 c = load_w<udint8>(s + n - 16), e = load_w<udint8>(s + n - 8);
    store_w(d, a), store_w(d + 8, b), store_w(d + n - 16, c), store_w(d + n - 8, e);
    return a | b | c | e;
  }
  if (n >= 8) {
    const udint8 a = load_w<udint8>(s), b = load_w<udint8>(s + n - 8);
    store_w(d, a), store_w(d + n - 8, b);
    return a | b;
  }
  if (n >= 4) {
    const udint4 a = load_w<udint4>(s), b = load_w<udint4>(s + n - 4);
    store_w(d, a), store_w(d + n - 4, b);
    return a | b;
  }
  const udbyte a = s[0], b = s[n / 2], c = s[n - 1];
  d[0] = a, d[n / 2] = b, d[n - 1] = c;
  return static_cast<udint8>(a | b | c);
}

// Every byte below 0x80: one character in every code page but UTF-16.
inline bool is_ascii(const udbyte *p, slength n) {
  udint8 acc = 0;
  slength i = 0;
  for (; i + 8 <= n; i += 8) acc |= load_w<udint8>(p + i);
  for (; i < n; i++) acc |= p[i];
  return (acc & 0x8080808080808080ull) == 0;
}

// The bytes of a terminated text up to its NUL, max + 1 when it has none
// in its first max + 1 bytes (too long for max; no byte past where the
// terminator's search would stop is read).
inline slength nts_len(const udbyte *p, slength max) {
  return static_cast<slength>(
      strnlen(reinterpret_cast<const char *>(p), static_cast<size_t>(max) + 1));
}

// Terminated texts of a DEC parameter are measured this far.
constexpr slength kCellTextMax = 128;

// The fraction rounded half up to p digits (below 9), as the cells do.
template <udint4 unit>
inline udint4 round_to(udint4 ns) {
  const udint4 r = ns % unit;
  return r < unit / 2 ? ns - r : ns - r + unit;
}
inline udint4 round_frac(udint4 ns, udbyte p) {
  switch (p) {
    case 0:
      return round_to<1000000000>(ns);
    case 1:
      return round_to<100000000>(ns);
    case 2:
      return round_to<10000000>(ns);
    case 3:
      return round_to<1000000>(ns);
    case 4:
      return round_to<100000>(ns);
    case 5:
      return round_to<10000>(ns);
    case 6:
      return round_to<1000>(ns);
    case 7:
      return round_to<100>(ns);
    case 8:
      return round_to<10>(ns);
    default:
      return ns;
  }
}

// A DATE (3 bytes: year in 15 bits, month in 4, day in 5) or DATETIME (the
// date, then hour in 5 bits, minute and second in 6, microseconds in 20)
// from the C structure, with the checks of the cell: the bytes, or 0 when
// the cell must decide (a field out of range, a fraction that carries).
inline slength dt_direct(udbyte *__restrict out, const fast_col &h, const udbyte *data) {
  const sdint2 y = load_w<sdint2>(data);
  const udint4 mo = load_w<udint2>(data + 2), d = load_w<udint2>(data + 4);
  if (kxtime_date_check_low(calc_var_get_compatible_mode(nullptr), y, static_cast<sdint4>(mo),
                            static_cast<sdint4>(d)) != 0)
    return 0;
  const udint8 date =
      (static_cast<udint8>(static_cast<udint2>(y)) & 0x7FFF) | udint8{mo} << 15 | udint8{d} << 19;
  if (h.dt_form == dt_date_of_date || h.dt_form == dt_date_of_tmsp) {
    memcpy(out, &date, 3);
    return 3;
  }
  udint8 time = 0;
  if (h.dt_form == dt_dt_of_tmsp) {
    const udint4 hh = load_w<udint2>(data + 6), mi = load_w<udint2>(data + 8),
                 ss = load_w<udint2>(data + 10);
    udint4 ns = load_w<udint4>(data + 12);
    if (hh > 23 || mi > 59 || ss > 59 || ns > 999999999u) return 0;
    ns = round_frac(ns, h.dt_prec);
    if (ns > 999999999u) return 0;  // into the next second
    time = udint8{hh} | udint8{mi} << 5 | udint8{ss} << 11 | static_cast<udint8>(ns / 1000) << 17;
  }
  const udint8 rec = date | time << 24;
  memcpy(out, &rec, 8);
  return 8;
}

// A value converted by its pair's cell: the bytes written, or -1 for the
// general path, which gives the same bytes (and the diagnostic of a value
// the cell refuses or warns about).
inline slength cell_value(udbyte *__restrict out, const fast_col &h, const udbyte *data,
                          slength len) {
  if (h.text_src) {
    if (len == DSQL_NTS) {
      len = nts_len(data, kCellTextMax);
      if (len > kCellTextMax) return -1;
    }
    if (len <= 0) return -1;
  } else if (len < 0) {
    return -1;
  }
  slength w = 0;
  if (h.dt_form != dt_none && len >= h.src_len) w = dt_direct(out + 2, h, data);
  if (w == 0 &&
      h.cell(data, len, out + 2, h.out_max, h.dt, h.ctx, &w, nullptr, nullptr) != EC_ZQL_SUCCESS)
    return -1;
  put_len_word(out, static_cast<sdint2>(w));
  return 2 + w;
}

// A value of a fast column written at out when its row allows: the bytes
// written, or -1 for the general path. out has room for any value.
inline slength fast_value(udbyte *__restrict out, const fast_col &h, ulength n) {
  const udbyte *data = h.data + n * h.dstep;
  slength len;
  if (h.ind != nullptr) {
    const udbyte *ind = h.ind + n * h.lstep;
    const slength v = load_w<slength>(ind);
    if (v == DSQL_NULL_DATA) {
      put_len_word(out, PARAM_LEN_NULL);
      return 2;
    }
    len = h.oct != nullptr ? load_w<slength>(h.oct + n * h.lstep) : v;
  } else if (h.oct != nullptr) {
    len = load_w<slength>(h.oct + n * h.lstep);
    if (len == DSQL_NULL_DATA) {
      put_len_word(out, PARAM_LEN_NULL);
      return 2;
    }
  } else {
    len = h.kind == fastp::fixed  ? h.fix_n
          : h.kind == fastp::cell ? (h.text_src ? DSQL_NTS : h.src_len)
                                  : DSQL_NTS;
  }
  if (h.kind == fastp::cell) return cell_value(out, h, data, len);
  if (h.kind == fastp::fixed) {
    // The fixed C types are read at their size whatever the length says.
    if (len < 0) return -1;
    put_len_word(out, h.fix_n);
    switch (h.fix_n) {
      case 1:
        out[2] = data[0];
        return 3;
      case 2:
        memcpy(out + 2, data, 2);
        return 4;
      case 4:
        memcpy(out + 2, data, 4);
        return 6;
      default:
        memcpy(out + 2, data, 8);
        return 10;
    }
  }
  // Text that fits its VARCHAR as it is; anything else goes through the
  // conversion layer (its length rules, the empty string, blanks to cut).
  if (len == DSQL_NTS) len = nts_len(data, h.max_len);
  if (len <= 0 || len > h.max_len) return -1;
  // The copy goes ahead of the test: the bytes behind the used ones are free.
  bool whole;
  if (len <= 32) {
    const udint8 acc = copy_short(out + 2, data, static_cast<size_t>(len));
    whole = !h.ascii_only || (acc & 0x8080808080808080ull) == 0;
  } else {
    memcpy(out + 2, data, static_cast<size_t>(len));
    whole = !h.ascii_only || is_ascii(data, len);
  }
  if (!whole) return -1;
  put_len_word(out, static_cast<sdint2>(len));
  return 2 + len;
}

// Room a run keeps behind a row beyond its largest size: a short text's
// 16-byte moves write up to 31 bytes past the value.
constexpr udint8 kRunSlack = 32;
// Runs write straight into the message when this holds a row: a chunk then
// loses at most this much at its end.
constexpr udint8 kDirectRowMax = 4096;

struct run_result {
  udint8 rows;   // complete rows written
  udint8 bytes;  // their bytes
  bool refused;  // the next row needs the general path
};

// The index of the runs' loop made for a shape of row, or -1: more than
// four columns, or a column whose lengths are not read through its
// indicator array alone.
sdint4 pick_shape(const fast_col *hot, udint4 n);
// Rows at..at + count - 1 of copies into dst (room bytes), while each row
// finds its largest size and the slack free; a row with a value the copies
// refuse is left whole to the general path.
run_result encode_rows(const param_plan *p, udbyte *dst, udint8 room, ulength at, udint8 count);

}  // namespace zql_prow

struct param_plan {
  udbyte active;
  zone_info ctx;
  udint4 n;  // parameters
  udint4 cap;
  zql_prow::param_col *cols;  // parameter k at k - 1
  zql_prow::fast_col *hot;    // the same, what the copies read, side by side
  bool all_fast;              // every parameter has a copy (from parameter 1 on)
  udint8 fast_row_max;        // the bytes a row of copies can take
  sdint4 shape;               // the runs' loop made for this shape of row; -1: the general one
};
