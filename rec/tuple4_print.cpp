// Tuple printing and the unload line.
#include "rec/tuple4_print.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "calc/kxtime_interval.h"
#include "dta/dta_hook.h"
#include "dta/ntype_name.h"
#include "op/dop_cast.h"
#include "op/dop_fld.h"
#include "op/nstr.h"
#include "rec/nrec_read.h"

namespace {

// The choice depends on the length alone: a value of exactly DOP_STR_INLINE bytes is read from the
// cell, one byte more from data.
const udbyte *str_bytes(const dop_str *s) { return s->len <= DOP_STR_INLINE ? s->inl : s->data; }

// The range test depends on the numeric order of the type codes, as do is_int_code and
// is_bytes_code; a new code placed inside a range would be taken for that group.
bool is_dt_code(udint2 c) {
  return (c >= NTYPE_DATE && c <= NTYPE_DATETIME) || c == NTYPE_TIME_TZ || c == NTYPE_DATETIME_TZ ||
         c == NTYPE_DATETIME2 || c == NTYPE_DATETIME2_TZ;
}
bool is_dec_code(udint2 c) { return c == NTYPE_DEC || c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64; }
bool is_int_code(udint2 c) { return c == NTYPE_BIT || (c >= NTYPE_TINYINT && c <= NTYPE_INT); }
bool is_bytes_code(udint2 c) {
  return c <= NTYPE_VARCHAR || c == NTYPE_BINARY || c == NTYPE_VARBINARY;
}
bool is_lob_code(udint2 c) { return c == NTYPE_BLOB || c == NTYPE_TEXT; }

// The unload dump's LOB slots: 17 opens the LOB of a head for the column
// (its cipher given), 16 reads want bytes from an offset into buf.
typedef void *(*lob_dump_open_fn)(void *session, void *memobj, const void *head, void *col_cipher,
                                  sdint4 *err);
typedef sdint4 (*lob_dump_fill_fn)(void *session, const dop_str *value, udbyte *buf, udint4 len,
                                   udint8 offset, udint4 want, udint4 *got, void *lob);

// The slots the printers show: (slot, type) pairs, at most n_flds + 2.
struct Printed {
  udint2 slot;
  ntype type;
};
// With 3 columns, an object table shows the object id at slot 3 and row info at slot 4. When
// no_oid_slot is set, row info moves up to slot 3.
udint2 printed_slots(const rec_desc *d, Printed *out) {
  udint2 n = 0;
  for (udint2 i = 0; i < d->n_flds; i++) out[n++] = {i, d->flds[i].type};
  if (tuple4_is_objtab(d)) {
    udint2 s = d->n_flds;
    if (!d->no_oid_slot) out[n++] = {s++, *tuple4_get_nth_fld_ntype(d, -14)};
    out[n++] = {s, *tuple4_get_nth_fld_ntype(d, -15)};
  }
  return n;
}

struct PrintedList {
  explicit PrintedList(const rec_desc *d)
      : v(new Printed[d->n_flds + 2u]), n(printed_slots(d, v)) {}
  ~PrintedList() { delete[] v; }
  // Copying is ruled out because two lists would delete the same array.
  PrintedList(const PrintedList &) = delete;
  PrintedList &operator=(const PrintedList &) = delete;
  // Must stay declared before n: members are initialised in declaration order, and printed_slots
  // writes into v while it computes n.
  Printed *v;
  udint2 n;
};

// Console or file: the same formats either way.
struct Out {
  FILE *f = nullptr;  // null: the console
  // The object itself counts as argument 1, so the compiler checks the format at position 2
  // against the values from position 3.
  void operator()(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    if (f)
      aq_vfprintf_inner(f, fmt, ap);
    else
      aq_vfprintf_inner(stdout, fmt, ap);
    va_end(ap);
  }
};

void print_lob_head(Out &out, udint2 slot, const char *name, const dop_str *s) {
  const udbyte *h = str_bytes(s);
  // Nothing of the head may be read before this test, not even the kind byte.
  if (s->len < 1) return;
  out("-----tuple %d field type is %8s, row_flag: %d-------\n", slot, name, h[0]);
  if (h[0] == NSTR_LOB_KIND_INROW) {
    // The length is four bytes at offset 9, so 13 bytes must be present; a shorter head prints
    // only its first line.
    if (s->len >= 13) out("-----inrow lob, len: %d-------\n", (sdint4)kx_le_get_u32(h + 9));
    return;
  }
  // The page number ends at 17 + 4 = 21, and the 8-byte length of kind 4 at 39 + 8 = 47. A shorter
  // head gets no second line.
  if (s->len < 21 || (h[0] == 4 && s->len < 47)) return;
  sdint8 len = h[0] == 4 ? (sdint8)kx_le_get_u64(h + 39) : (sdint8)kx_le_get_u32(h + 9);
  // A length with all bits set, in either width, is shown as -1.
  if ((h[0] == 4 && (udint8)len == ~0ull) || (h[0] != 4 && len == 0xFFFFFFFFll)) len = -1;
  out("-----outrow lob, len: %d, group_id: %d, file_id: %d, page_no: %d-------\n", (sdint4)len,
      kx_le_get_u16(h + 13), kx_le_get_u16(h + 15), (sdint4)kx_le_get_u32(h + 17));
}

void print_slot(Out &out, rt_env *env, udint2 slot, const ntype &t, const dop_data *v) {
  const char *name = ntype_to_name(env, &t);
  const udint2 c = t.type;
  // Null is settled first, since the branches below read the value member for the type without
  // looking at the state. A type with no branch prints nothing.
  if (DOP_IS_NULL(v->state)) {
    out("-----tuple %d field type is %8s, value:  null-------\n", slot, name);
    return;
  }
  char buf[128];
  if (is_int_code(c)) {
    out("-----tuple %d field type is %8s, value:  %d-------\n", slot, name, v->i.v);
  } else if (c == NTYPE_BIGINT) {
    // The integer line with the full 64-bit value.
    out("-----tuple %d field type is %8s, value:  %lld-------\n", slot, name, (long long)v->i8.v);
  } else if (is_dec_code(c)) {
    sdint4 code = 0;
    out("-----tuple %d field type is %8s, value:  %f-------\n", slot, name,
        xdec_get_double(env, &v->dec.v, &code, 0));
  } else if (c == NTYPE_REAL) {
    out("-----tuple %d field type is %8s, value:  %f-------\n", slot, name, (double)v->f.v);
  } else if (c == NTYPE_DOUBLE) {
    out("-----tuple %d field type is %8s, value:  %f-------\n", slot, name, v->d.v);
  } else if (is_bytes_code(c)) {
    // The length is passed along because the bytes of a value need not end in a zero byte.
    out("-----tuple %d field type is %8s, value:  %.*s-------\n", slot, name, (int)v->s.len,
        reinterpret_cast<const char *>(str_bytes(&v->s)));
  } else if (c == NTYPE_INTERVAL_YM || c == NTYPE_INTERVAL_DT || c == NTYPE_ROWID ||
             is_dt_code(c)) {
    // Starting from an empty text means a converter that writes nothing yields an empty value, not
    // leftover stack bytes.
    buf[0] = 0;
    if (c == NTYPE_INTERVAL_YM)
      kx_interval_ym_to_char(&v->ym.v, buf, 0);
    else if (c == NTYPE_INTERVAL_DT)
      kx_interval_dt_to_char(&v->ds.v, buf, 0);
    else if (c == NTYPE_ROWID)
      kxrd_base64_from_kxrd(&v->rd.v, buf, sizeof buf);
    else
      kxtime_to_char(env, v->dt.v, c, t.prec, buf);
    out("-----tuple %d field type is %8s, value:  %s-------\n", slot, name, buf);
  } else if (is_lob_code(c)) {
    print_lob_head(out, slot, name, &v->s);
  }
}

// The unload line being built: bounded appends into the caller's buffer,
// one byte always kept for the zero byte.
struct Line {
  char *buf;
  // Must be at least 1, or cap - 1 would wrap around; tuple4_print_kxdul_file refuses 0 before it
  // appends anything.
  udint4 cap;
  udint4 len = 0;
  bool full = false;
  void put(const char *p, udint4 n) {
    // Since len never exceeds cap - 1, the subtraction cannot wrap, while len + n could. With cap
    // 10 and len 6 there is room for 3 bytes; a fourth sets full.
    if (full || n > cap - 1 - len) {
      // Once set, full also blocks shorter pieces that would still fit, so a line never continues
      // after a gap.
      full = true;
      return;
    }
    std::memcpy(buf + len, p, n);
    len += n;
  }
  void put(const char *s) { put(s, (udint4)std::strlen(s)); }
  // A value's bytes with "|", CR, LF and backslash escaped.
  void put_escaped(const udbyte *p, udint4 n) {
    for (udint4 i = 0; i < n && !full; i++) {
      const char ch = static_cast<char>(p[i]);
      // The value a|b becomes a\|b, so a reader can tell data from the column separator. If space
      // runs out between the two bytes, the caller discards the line anyway.
      if (ch == '|' || ch == '\n' || ch == '\r' || ch == '\\') put("\\", 1);
      put(&ch, 1);
    }
  }
};

}  // namespace

void tuple4_dop_data_print(const dop_data *v, udint2 code) {
  // Null and the marker states are printed by name and return before the value is read.
  switch (v->state) {
    case DOP_STATE_NULL:
    case DOP_STATE_NULL2:
      aq_printf_inner("NULL ");
      return;
    case DOP_STATE_LOW_MARK:
      aq_printf_inner("NULL2 ");
      return;
    case DOP_STATE_KEY_MIN:
      aq_printf_inner("SQL_MIN ");
      return;
    case DOP_STATE_KEY_MAX:
      aq_printf_inner("SQL_MAX ");
      return;
    default:
      break;
  }
  char buf[128];
  if (is_bytes_code(code)) {
    // The dash keeps an empty string distinguishable from NULL in the output.
    if (v->s.len == 0)
      aq_printf_inner("- ");
    else
      aq_printf_inner("%.*s  ", (int)v->s.len, reinterpret_cast<const char *>(str_bytes(&v->s)));
  } else if (is_int_code(code)) {
    aq_printf_inner("%d  ", v->i.v);
  } else if (code == NTYPE_BIGINT) {
    aq_printf_inner("%lld", (long long)v->i8.v);
    aq_printf_inner("  ");
  } else if (is_dec_code(code)) {
    sdint4 n = 0;
    buf[0] = 0;
    xdec_to_char(&v->dec.v, buf, 100, &n);
    aq_printf_inner("%s  ", buf);
  } else if (code == NTYPE_REAL) {
    aq_printf_inner("%f  ", (double)v->f.v);
  } else if (code == NTYPE_DOUBLE) {
    aq_printf_inner("%f  ", v->d.v);
  } else if (is_dt_code(code)) {
    buf[0] = 0;
    // Only the type code is known here, not the column's precision, so 6 is used for every time
    // value; print_slot passes the real one.
    kxtime_to_char(nullptr, v->dt.v, code, 6, buf);
    aq_printf_inner("%s", buf);
  } else if (code == NTYPE_ROWID) {
    buf[0] = 0;
    kxrd_base64_from_kxrd(&v->rd.v, buf, sizeof buf);
    aq_printf_inner("%s  ", buf);
  } else {
    // Types without a branch above, LOBs among them, show only this placeholder.
    aq_printf_inner("--  ");
  }
}

void tuple4_print_simple(const tuple4 *tp, const rec_desc *desc) {
  PrintedList p(desc);
  for (udint2 i = 0; i < p.n; i++) tuple4_dop_data_print(tp->flds[p.v[i].slot], p.v[i].type.type);
}

// Returns 0 even when the path is null or the file cannot be opened, so the result does not tell
// whether anything was written.
sdint4 tuple4_print(rt_env *env, const tuple4 *tp, const rec_desc *desc, sdint4 to_file,
                    const char *path) {
  Out out;
  if (to_file) {
    if (!path) return 0;
    // Diagnostic files may sit in shared directories: never follow a link,
    // and a new file is the owner's alone.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    // On success the stream takes over the descriptor and fclose closes both; on failure the
    // descriptor is still ours to close.
    out.f = ::fdopen(fd, "a");
    if (!out.f) {
      ::close(fd);
      return 0;
    }
  }
  PrintedList p(desc);
  out("=============================\n");
  // This is the tuple's own slot count. The lines that follow come from the description, so the
  // two numbers can differ.
  out("----tuple has %d fields-----\n", tp->n_slots);
  for (udint2 i = 0; i < p.n; i++)
    print_slot(out, env, p.v[i].slot, p.v[i].type, tp->flds[p.v[i].slot]);
  out("=============================\n");
  // Only a stream opened here is closed; on the console path f is null and stdout stays open.
  if (out.f) ::fclose(out.f);
  return 0;
}

tuple4 *tuple4_from_nrec_for_kxdul(rt_env *env, rt_memobj *memobj, const udbyte *rec,
                                   const rec_desc *desc, udint4 *used, sdint4 *code) {
  static const char kLoc[] = "tuple4_from_nrec_for_kxdul";
  *code = 0;
  // The length the record claims is checked before any field is looked up or memory is taken.
  if (nrec_get_len(rec) > desc->max_rec_len) {
    *code = DOP_EC_TYPE_MISMATCH;
    return nullptr;
  }
  // From here on, each error path has to free the tuple before it returns null.
  tuple4 *tp = tuple4_space_create(env, memobj, desc);
  if (!tp) {
    *code = -503;
    return nullptr;
  }
  udint2 cache[3] = {0xFFFE, 0, 0};
  for (udint2 c = 0; c < desc->n_flds; c++) {
    const rec_fld_desc &f = desc->flds[c];
    udint2 len = 0;
    sdint4 fcode = 0;
    const udbyte *p = tuple4_get_rec_nth_fld(env, desc, rec, c, &len, &fcode, cache);
    const sdint4 width = nrec_fixed_width(&f.type);
    // Adds to *used, which the caller must have initialised. A variable-width value also counts
    // its length prefix: 100 bytes add 101, 200 bytes add 202. A null in a fixed position still
    // counts its full width.
    if (len != DOP_FLD_LEN_NULL) {
      *used += len;
      if (width < 0) *used += len <= 127 ? 1 : 2;
    } else if (f.fixed_off != NREC_NO_FIXED_OFF && width > 0) {
      *used += (udint4)width;
    }
    // A missing pointer is fine only for a null field; any other length without bytes means the
    // record cannot be read.
    if (!p && len != DOP_FLD_LEN_NULL) {
      *code = NREC_EC_BAD_IMAGE;
      kxerr_stk_push(env, *code, kLoc, KXERR_TYPE_DEFAULT);
      tuple4_free(env, memobj, tp, desc);
      return nullptr;
    }
    // Null and empty fields keep the cell as tuple4_space_create made it. The test also ensures
    // there is a first byte for the LOB check below.
    if (!p || len == 0 || len == DOP_FLD_LEN_NULL) continue;
    // LOB heads of kinds other than in-row and 4 are not filled in, and the column is skipped
    // without an error.
    if (is_lob_code(f.type.type) && p[0] != NSTR_LOB_KIND_INROW && p[0] != 4) continue;
    const sdint4 rc = tuple4_fill_fld_data_low(env, (sdint2)c, c, tp->flds,
                                               desc->has_stored_form ? tp->stored_flds : nullptr,
                                               rec, memobj, desc, nullptr, p, len, fcode);
    if (rc < 0) {
      *code = rc;
      kxerr_stk_push(env, rc, kLoc, KXERR_TYPE_DEFAULT);
      tuple4_free(env, memobj, tp, desc);
      return nullptr;
    }
  }
  return tp;
}

// On entry *line_len is the capacity of line, on success the length written. *lob_len and *lob_off
// advance only on success, so after a failure the LOB bytes already fetched lie beyond *lob_len
// and do not count.
sdint4 tuple4_print_kxdul_file(rt_env *env, rt_memobj *memobj, const tuple4 *tp,
                               const rec_desc *desc, char *line, udint4 *line_len,
                               const char *lob_path, udbyte *lob_buf, udint4 *lob_len,
                               sdint8 *lob_off) {
  Line out{line, *line_len};
  if (out.cap == 0) return TUPLE4_EC_LINE_FULL;
  udint4 lob_added = 0;
  sdint4 rc = 0;
  char buf[160];
  for (udint2 c = 0; c < desc->n_flds && rc == 0 && !out.full; c++) {
    const ntype &t = desc->flds[c].type;
    const udint2 code = t.type;
    const dop_data *v = tp->flds[c];
    // A skipped type adds neither text nor separator, so the line can have fewer parts than the
    // table has columns.
    if (code == NTYPE_NONE || code == NTYPE_BOOLEAN || code > NTYPE_ROWID) continue;
    if (DOP_IS_NULL(v->state)) {
      // The separator is included because continue bypasses the one appended at the end of the
      // loop.
      out.put("null|");
      continue;
    }
    if (is_int_code(code)) {
      kx_snprintf(buf, sizeof buf, "%d", v->i.v);
      out.put(buf);
    } else if (code == NTYPE_BIGINT) {
      kx_snprintf(buf, sizeof buf, "%lld", (long long)v->i8.v);
      out.put(buf);
    } else if (is_dec_code(code)) {
      sdint4 n = 0;
      buf[0] = 0;
      xdec_to_char(&v->dec.v, buf, 100, &n);
      out.put(buf);
    } else if (code == NTYPE_REAL || code == NTYPE_DOUBLE) {
      kx_snprintf(buf, sizeof buf, "%f", code == NTYPE_REAL ? (double)v->f.v : v->d.v);
      out.put(buf);
    } else if (is_bytes_code(code)) {
      // Trailing blanks are kept as a count, not as bytes.
      out.put_escaped(str_bytes(&v->s), v->s.len);
      // The value ab with a count of 3 is written as ab followed by three spaces, giving back the
      // blanks that were not stored.
      for (udint4 b = 0; b < v->s.n_blanks && !out.full; b++) out.put(" ", 1);
    } else if (code == NTYPE_INTERVAL_YM) {
      buf[0] = 0;
      kx_interval_ym_to_char(&v->ym.v, buf, 0);
      out.put(buf);
    } else if (code == NTYPE_INTERVAL_DT) {
      if (IV_WORD_KIND(v->ds.v.type) < 3) {  // a year-month qualifier
        // The break leaves the column loop, and the nonzero rc makes the end of the function empty
        // the line.
        rc = -1;
        break;
      }
      buf[0] = 0;
      kx_interval_dt_to_char(&v->ds.v, buf, 0);
      out.put(buf);
    } else if (code == NTYPE_ROWID) {
      buf[0] = 0;
      kxrd_base64_from_kxrd(&v->rd.v, buf, sizeof buf);
      out.put(buf);
    } else if (is_dt_code(code)) {
      buf[0] = 0;
      kxtime_to_char(env, v->dt.v, code, t.prec, buf);
      out.put(buf);
    } else if (is_lob_code(code)) {
      const udbyte *h = str_bytes(&v->s);
      // A LOB outside the row, or a head too short to carry its length, is only marked in the
      // line; no bytes are fetched for it.
      if (v->s.len < 13 || h[0] != NSTR_LOB_KIND_INROW) {
        out.put("OUT_BLOB");
      } else if (kx_le_get_u32(h + 9) == 0) {
        // An in-row LOB of length 0 is written the same way as a null column, so the two cannot be
        // told apart in the line.
        out.put("null");
      } else {
        // The host opens the LOB (decrypting an encrypted column) and
        // hands back its bytes.
        const udint4 want = kx_le_get_u32(h + 9);
        auto open = DTA_HOOK_FN(lob_dump_open_fn, DTA_HOOK_LOB_DUMP_PREPARE);
        auto fill = DTA_HOOK_FN(lob_dump_fill_fn, DTA_HOOK_LOB_DUMP_FILL);
        // Both slots are needed; if either is empty, the whole line fails even though other
        // columns could be written.
        if (!open || !fill) {
          rc = -503;
          break;
        }
        sdint4 err = 0;
        void *lob = open(env, memobj, h, const_cast<cyt_col_desc *>(&desc->flds[c].cipher), &err);
        if (err < 0) {
          rc = err;
          break;
        }
        udint4 got = 0;
        // The bytes go behind those of earlier rows, *lob_len, and of earlier columns of this row,
        // lob_added.
        rc = fill(env, &v->s, lob_buf + *lob_len + lob_added, want, 0, want, &got, lob);
        if (rc < 0) break;
        // A positive result also means success, but the loop runs only while rc is 0 and would
        // otherwise drop the remaining columns.
        rc = 0;
        if (got > want) got = want;
        // The line refers to the LOB as path:offset:length. With *lob_off at 1000, 200 bytes added
        // by an earlier column and 50 now, this gives :1200:50.
        kx_snprintf(buf, sizeof buf, ":%lld:%d", (long long)(*lob_off + lob_added), (sdint4)got);
        out.put(lob_path ? lob_path : "");
        out.put(buf);
        lob_added += got;
      }
    }
    out.put("|");
  }
  // An overflow is reported only if no other error came first, so the original code is kept.
  if (rc == 0 && out.full) rc = TUPLE4_EC_LINE_FULL;
  if (rc != 0) {
    *line_len = 0;
    // Writing here is possible even with the smallest buffer, since a capacity of 0 was refused at
    // the start.
    line[0] = 0;
    return rc;
  }
  // The final separator becomes the line feed.
  if (out.len > 0) line[out.len - 1] = '\n';
  // Line::put holds one byte back, so this index lies inside the buffer. The zero byte is not
  // counted: 1|ab| ends as five bytes including the line feed, with the zero at index 5. If every
  // column was skipped, the line is empty and has no line feed.
  line[out.len] = 0;
  *line_len = out.len;
  *lob_len += lob_added;
  *lob_off += lob_added;
  return 0;
}
