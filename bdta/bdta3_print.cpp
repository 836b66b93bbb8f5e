// Text forms of batch rows, whole batches and typed values, for traces and
// dumps.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/aq_print.h"
#include "bdta/bdta3_sort.h"
#include "calc/kxtime.h"
#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "pub/mbs/kx_rowid.h"

namespace {

// Turns column values into text along two paths that share one formatter, which switches on the
// column's type code. The form tells it where the value lies and how to show it: kRow and kStream
// read a batch element, kValue reads a dop_data. Row printing fills a caller's buffer and replaces
// long strings with a notice, while stream printing writes strings at full length straight from
// their data. Other types pass through a fixed local text buffer.
enum Form { kRow, kStream, kValue };

// Copies the bytes out, so the element needs no particular alignment for T.
template <class T>
T load(const void *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

constexpr size_t kTextBuf = 512;  // "%63.52lf" of the largest double: 363

// The text of one value of a type code into buf (kTextBuf bytes). p is the batch element (colstr
// for strings) or, for kValue, the typed value.
int value_text(void *ctx, udint2 type, const void *p, Form form, char *buf) {
  const size_t cap = kTextBuf;
  const dop_data *d = static_cast<const dop_data *>(p);
  int n;
  switch (type) {
    case 0:
    case 1:
    case 2:
    case 17:
    case 18: {
      udint4 len;
      const udbyte *data;
      if (form == kValue) {
        len = d->s.len;
        data = d->s.data;
      } else {
        const colstr *c = static_cast<const colstr *>(p);
        len = c->len;
        data = c->data;
      }
      // The copy below has no check of its own: it relies on this test and on DOP_STR_INLINE being
      // less than kTextBuf, which leaves room for the terminator.
      if (form == kRow && len > DOP_STR_INLINE) return snprintf(buf, cap, "too long to show");
      // The extra 1 keeps an empty string negative: length 0 gives -1 and length 5 gives -6, which
      // the caller turns back into 5 with -n - 1.
      if (form != kRow) return -static_cast<int>(len) - 1;  // printed by the caller, whole
      memcpy(buf, data, len);
      buf[len] = 0;
      return static_cast<int>(len);
    }
    case 3:
    case 5:
    case 6:
    case 7:
      return snprintf(buf, cap, "%d", form == kValue ? d->i.v : load<sdint4>(p));
    case 8:
      return snprintf(buf, cap, "%lld",
                      static_cast<long long>(form == kValue ? d->i8.v : load<sdint8>(p)));
    case 9:
    case 24:
    case 25: {
      xdec x = form == kValue ? d->dec.v : load<xdec>(p);
      char t[100];
      n = xdec_to_char(&x, t, sizeof t, nullptr);
      if (n < 0) n = 0;
      // Terminates the text at the reported length, held within the 100-byte array; a failed
      // conversion becomes an empty text.
      t[n < 100 ? n : 99] = 0;
      return snprintf(buf, cap, "%s", t);
    }
    case 10:
      return snprintf(buf, cap, "%f",
                      static_cast<double>(form == kValue ? d->f.v : load<float>(p)));
    case 11: {
      double v = form == kValue ? d->d.v : load<double>(p);
      return form == kRow ? snprintf(buf, cap, "%f", v) : snprintf(buf, cap, "%63.52lf", v);
    }
    case 14:
    case 15:
    case 16:
    case 22:
    case 23:
    case 26:
    case 27: {
      kxtime t = form == kValue ? d->dt.v : load<kxtime>(p);
      char tb[KXTIME_CHAR_BUF_LEN + 64] = {};
      n = kxtime_to_char(form == kRow ? ctx : nullptr, t, type, -1, tb);
      return snprintf(buf, cap, "%.*s", n < 0 ? 0 : n, tb);
    }
    case 20: {
      interval_ym v = form == kValue ? d->ym.v : load<interval_ym>(p);
      char tb[KX_INTERVAL_CHAR_BUF_LEN] = {};
      kx_interval_ym_to_char(&v, tb, 0);
      return snprintf(buf, cap, "%s", tb);
    }
    case 21: {
      interval_dt v = form == kValue ? d->ds.v : load<interval_dt>(p);
      char tb[KX_INTERVAL_CHAR_BUF_LEN] = {};
      kx_interval_dt_to_char(&v, tb, 0);
      return snprintf(buf, cap, "%s", tb);
    }
    case 28: {
      kxrd v = form == kValue ? d->rd.v : load<kxrd>(p);
      char tb[32] = {};
      n = kxrd_base64_from_kxrd(&v, tb, sizeof tb);
      // A rowid's text is exactly 18 characters; any other result is reported as an error text
      // instead of being printed.
      if (n != 18) return snprintf(buf, cap, "ROWID data error");
      return snprintf(buf, cap, "%.18s", tb);
    }
    default:
      // Type codes without a case above, such as 12, 13, 29, 52 and 53, show as a dash.
      return snprintf(buf, cap, "-");
  }
}

// A string's bytes when value_text answered "whole" (-len - 1).
const udbyte *str_data(const void *p, Form form) {
  return form == kValue ? static_cast<const dop_data *>(p)->s.data
                        : static_cast<const colstr *>(p)->data;
}

}  // namespace

extern "C" {

// Writes one row as text joined by '|', ending in a newline and a terminator that the returned
// length leaves out. Values 7, null and "ab" give "7|NULL|ab" and return 9. The buffer is not
// bounded here: for one or more columns the caller must supply n_cols * (BDTA3_PRINT_COL_MAX + 1)
// + 1 bytes.
sdint4 bdta3_print_single_row(rt_env *ctx, char *buf, bdta3 *batch, udint4 row) {
  size_t len = 0;
  char t[kTextBuf];
  for (udint2 c = 0; c < batch->n_cols; c++) {
    void *p = bdta3_get_fld_ptr(batch, row, c);
    int n = p ? value_text(ctx, batch->types[c], p, kRow, t) : snprintf(t, sizeof t, "NULL");
    if (n < 0) n = 0;
    // Cuts long texts, which is what keeps the row within the buffer size the caller can work out
    // beforehand.
    if (n > BDTA3_PRINT_COL_MAX) n = BDTA3_PRINT_COL_MAX;
    memcpy(buf + len, t, static_cast<size_t>(n));
    len += static_cast<size_t>(n);
    if (c + 1 < batch->n_cols) buf[len++] = '|';
  }
  buf[len] = '\n';
  buf[len + 1] = 0;
  return static_cast<sdint4>(len);
}

static sdint4 stream_value(FILE *f, udint2 type, const void *p, Form form, const char *tail) {
  char t[kTextBuf];
  int n = value_text(nullptr, type, p, form, t);
  // A negative result means nothing was put in t, so the string is printed from its own data, with
  // the decoded length as precision. Null data is replaced by an empty text.
  if (n < 0) {
    const udbyte *data = str_data(p, form);
    return aq_fprintf_inner(f, "%.*s%s", -n - 1, data ? reinterpret_cast<const char *>(data) : "",
                            tail);
  }
  return aq_fprintf_inner(f, "%s%s", t, tail);
}

// base only shifts the printed row numbers: base 100 with three rows prints 100, 101 and 102,
// while fields are still read from rows 0 to 2. The return value is that of the last write, not a
// total.
sdint4 bdta3_print_ex(FILE *f, bdta3 *batch, sdint4 base) {
  sdint4 r = aq_fprintf_inner(f, "rows: %d, cols: %d\n", static_cast<sdint4>(batch->n_rows),
                              static_cast<sdint4>(batch->n_cols));
  for (udint4 b = 0; b < batch->n_rows; b++) {
    r = aq_fprintf_inner(f, "%3d  ", base + static_cast<sdint4>(b));
    for (udint2 c = 0; c < batch->n_cols; c++) {
      void *p = bdta3_get_fld_ptr(batch, b, c);
      r = p ? stream_value(f, batch->types[c], p, kStream, "\t") : aq_fprintf_inner(f, "NULL\t");
    }
    r = aq_fprintf_inner(f, "\n");
  }
  return r;
}

sdint4 bdta3_print(FILE *f, bdta3 *batch) { return bdta3_print_ex(f, batch, 0); }

// The type must match the member of v that was filled, since it alone selects which one is read. A
// space follows the value, with no newline.
sdint4 dop_data_print(FILE *f, udint2 type, const dop_data *v) {
  return stream_value(f, type, v, kValue, " ");
}

}  // extern "C"
