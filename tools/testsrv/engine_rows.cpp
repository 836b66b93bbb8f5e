// Result values of the engine and the forms rows go out in.
#include "tools/testsrv/engine_rows.h"

#include <ctype.h>
#include <sqlite3.h>
#include <string.h>

#include "base/kx_le.h"
#include "bdta/bdta3.h"
#include "bdta/bdta3_pack.h"
#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "dta/ntype.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "pub/mbs/kx_rowid.h"
#include "zql/src/types/zql_types_int.h"

namespace zqltestsrv {

namespace {

// The code of a column without a declared type; engine_value_type replaces it before values are
// stored or written.
constexpr udint2 kNullType = 29;
constexpr udint2 kVarcharDescribed = 8188;
// Below this level a row's rowid and a LOB head's take the 8-byte old form.
constexpr udint2 kRowid12Level = 9;
// The bytes put_lob_head writes: kind 1, id 8, length 4, position 8, table 4, column 2, rowid 12
// (8 in the old form), 64-bit length 8. That makes 47 or 43, and the row lengths rely on it.
constexpr size_t kLobHead = 47, kLobHeadOld = 43;
// Both are markers in the 16-bit length field, so the longest field with a short length has 65533
// bytes.
constexpr udint2 kFldNull = 0xFFFE, kFldLong = 0xFFFF;

enum class vkind { integer, real, dec, text, bin, lob, date, none };

// A code missing here becomes none, which engine_store refuses. A new type needs its case here and
// a stored form there.
vkind kind_of(udint2 code) {
  switch (code) {
    case DT_BIT:
    case DT_BOOLEAN:
    case DT_TINYINT:
    case DT_SMALLINT:
    case DT_INT:
    case DT_BIGINT:
      return vkind::integer;
    case DT_FLOAT:
    case DT_DOUBLE:
      return vkind::real;
    case DT_DEC:
      return vkind::dec;
    case DT_CHAR:
    case DT_VARCHAR2:
    case DT_VARCHAR:
      return vkind::text;
    case DT_BINARY:
    case DT_VARBINARY:
      return vkind::bin;
    case DT_BLOB:
    case DT_CLOB:
      return vkind::lob;
    case DT_DATE:
    case DT_TIME:
    case DT_DATETIME:
      return vkind::date;
    default:
      return vkind::none;
  }
}

// Anything not listed counts as 8 bytes, BIGINT among them, so ask only for codes of the integer
// kind.
int int_width(udint2 code) {
  switch (code) {
    case DT_BIT:
    case DT_BOOLEAN:
    case DT_TINYINT:
      return 1;
    case DT_SMALLINT:
      return 2;
    case DT_INT:
      return 4;
    default:
      return 8;
  }
}

// Reads back what engine_store wrote, so v must hold int_width(code) bytes. Signed types are
// sign-extended: the byte FF is -1 as a TINYINT, while a BIT or BOOLEAN byte is taken unsigned.
sdint8 int_of(udint2 code, const std::string &v) {
  const udbyte *p = reinterpret_cast<const udbyte *>(v.data());
  switch (int_width(code)) {
    case 1:
      return code == DT_TINYINT ? static_cast<sdbyte>(p[0]) : p[0];
    case 2:
      return static_cast<sdint2>(kx_le_get_u16(p));
    case 4:
      return static_cast<sdint4>(kx_le_get_u32(p));
    default:
      return static_cast<sdint8>(kx_le_get_u64(p));
  }
}

// Digits at s, at most max of them; false when there are none.
bool digits(const char *&s, int max, int *out, int *count = nullptr) {
  int n = 0, v = 0;
  while (n < max && isdigit(static_cast<unsigned char>(*s))) v = v * 10 + (*s++ - '0'), n++;
  // The number of digits read, leading zeros included, which the value alone does not tell: a
  // fraction "05" gives 5 with a count of 2.
  if (count) *count = n;
  *out = v;
  return n > 0;
}

// "YYYY-MM-DD", with " HH:MM[:SS[.fraction]]" or "THH:MM..." after it,
// or (TIME) the time alone.
bool parse_date(const std::string &text, udint2 code, kxtime *out) {
  const char *s = text.c_str();
  while (*s == ' ') s++;
  // Parts the text lacks keep these values: a time alone falls on 1900-01-01, a date alone means
  // midnight.
  int y = 1900, mo = 1, d = 1, h = 0, mi = 0, sec = 0, ns = 0;
  bool neg = *s == '-';
  if (neg) s++;
  // The first digits may be a year or an hour, and only the character after them tells. For
  // "12:30" the 12 is read, no '-' follows, and s goes back here to be read as a time.
  const char *save = s;
  bool have_date = false;
  if (digits(s, 5, &y) && *s == '-') {
    s++;
    if (!digits(s, 2, &mo) || *s++ != '-' || !digits(s, 2, &d)) return false;
    if (neg) y = -y;
    have_date = true;
    if (*s == ' ' || *s == 'T') s++;
  } else {
    // A minus sign belongs to a year only; a time cannot have one.
    if (neg) return false;
    s = save;
  }
  if (*s) {
    if (!digits(s, 2, &h) || *s++ != ':' || !digits(s, 2, &mi)) return false;
    if (*s == ':') {
      s++;
      if (!digits(s, 2, &sec)) return false;
      if (*s == '.') {
        s++;
        int n = 0;
        if (!digits(s, 9, &ns, &n)) return false;
        // Scales the fraction to nanoseconds: ".5" gives 5 with one digit, and eight more factors
        // of ten make 500000000.
        for (; n < 9; n++) ns *= 10;
        while (isdigit(static_cast<unsigned char>(*s))) s++;  // beyond nanoseconds
      }
    }
  }
  while (*s == ' ') s++;
  if (*s) return false;
  // A time without a date will do for TIME alone. The other way round, a TIME accepts a full
  // timestamp.
  if (!have_date && code != DT_TIME) return false;
  // A DATE drops its time before the range checks, though the text of that time must still have
  // parsed.
  if (code == DT_DATE) h = mi = sec = ns = 0;
  if (kxtime_date_validate(nullptr, y, mo, d) != 0 || kxtime_time_validate(h, mi, sec, ns) != 0)
    return false;
  kxtime_encode_without_check(out, y, mo, d, h, mi, sec, ns, 0);
  return true;
}

// These three write the low byte first whatever the host's order: 0x1234 goes out as 34 12.
void put16(std::vector<udbyte> &m, udint2 v) {
  m.push_back(static_cast<udbyte>(v));
  m.push_back(static_cast<udbyte>(v >> 8));
}
void put32(std::vector<udbyte> &m, udint4 v) {
  for (int k = 0; k < 4; k++) m.push_back(static_cast<udbyte>(v >> (8 * k)));
}
void put64(std::vector<udbyte> &m, udint8 v) {
  for (int k = 0; k < 8; k++) m.push_back(static_cast<udbyte>(v >> (8 * k)));
}

// The head of a LOB value: in the row (kind 1) with the length of the data
// that follows, or out of it (kind 2, or 4 with a 64-bit length) naming
// the LOB by its id; with the value's place (table, column, rowid) when it
// has one, all ones otherwise.
void put_lob_head(std::vector<udbyte> &m, const engine_cell &c, udint2 level) {
  const engine_lob_place &p = c.lob;
  // 0xFFFFFFFF in the 32-bit field marks the wide kind, so a length of exactly that value must be
  // wide as well.
  const bool wide = p.outrow && p.len >= 0xFFFFFFFFull;
  m.push_back(!p.outrow ? 1 : wide ? 4 : 2);
  put64(m, static_cast<udint8>(p.id));
  // In the row this is the byte count of the data behind the head, for a CLOB too. Out of the row
  // it is the length engine_store kept, which for a CLOB counts characters.
  put32(m, !p.outrow ? static_cast<udint4>(c.v.size())
           : wide    ? 0xFFFFFFFFu
                     : static_cast<udint4>(p.len));
  // The first storage position: group 1, file 0, the id's low word as the
  // page (nothing reads it back but the client, which echoes it).
  put16(m, p.outrow ? 1 : 0);
  put16(m, 0);
  put32(m, p.outrow ? static_cast<udint4>(p.id) : 0);
  put32(m, p.table);
  put16(m, p.col);
  // Either way the rowid takes 12 bytes from level 9 and 8 below it, or the head would no longer
  // match kLobHead and kLobHeadOld.
  if (p.rowid == ~0ull) {
    m.insert(m.end(), level >= kRowid12Level ? 12 : 8, 0xFF);
  } else {
    put64(m, p.rowid);
    if (level >= kRowid12Level) put32(m, 0);
  }
  put64(m, p.outrow ? p.len : 0);
}

// Must count exactly what engine_put_value writes, because a row's length goes out before its
// fields. A LOB of 100 bytes in the row takes 2 + 47 + 100 = 149 at level 9; a plain value of
// 65534 bytes takes 6 + 65534.
size_t value_len(engine_type t, const engine_cell &c, udint2 level) {
  if (c.null) return 2;
  size_t n = c.v.size();
  if (kind_of(t.code) == vkind::lob) n += level >= kRowid12Level ? kLobHead : kLobHeadOld;
  return (n >= kFldNull ? 6 : 2) + n;
}

}  // namespace

udint8 engine_utf8_chars(const char *p, size_t n) {
  udint8 c = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped: C3 A9 counts as one character.
  for (size_t i = 0; i < n; i++)
    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) c++;
  return c;
}

engine_type engine_value_type(engine_type t) {
  if (t.code == kNullType) return {DT_VARCHAR, kVarcharDescribed, 0};
  return t;
}

bool engine_store(sqlite3_stmt *st, int col, engine_type t, engine_cell *out, std::string *why,
                  size_t lob_inrow_max) {
  t = engine_value_type(t);
  // Asked before any value is fetched, since SQLite leaves the column's type undefined once a
  // fetch has converted it.
  out->null = sqlite3_column_type(st, col) == SQLITE_NULL;
  out->v.clear();
  out->lob = engine_lob_place{};
  const vkind k = kind_of(t.code);
  // Comes before the NULL test, so a column of an unserved type fails even when its value is NULL.
  if (k == vkind::none) {
    *why = "type " + std::to_string(t.code) + " is not served";
    return false;
  }
  if (out->null) return true;
  // The text is fetched before its length: sqlite3_column_bytes then counts the UTF-8 form that
  // the fetch produced.
  auto text = [&] {
    const unsigned char *p = sqlite3_column_text(st, col);
    return std::string(
        reinterpret_cast<const char *>(p ? p : reinterpret_cast<const unsigned char *>("")),
        static_cast<size_t>(sqlite3_column_bytes(st, col)));
  };
  // SQLite gives a null pointer for a BLOB of no bytes. The result is then an empty string, and
  // the cell still counts as not NULL.
  auto blob = [&] {
    const void *p = sqlite3_column_blob(st, col);
    const int n = sqlite3_column_bytes(st, col);
    return p ? std::string(static_cast<const char *>(p), static_cast<size_t>(n)) : std::string();
  };
  switch (k) {
    case vkind::integer: {
      sqlite3_int64 v = sqlite3_column_int64(st, col);
      // Brought to 0 or 1 first, because only the lowest byte is kept: 256 would otherwise be
      // stored as 0.
      if (t.code == DT_BIT || t.code == DT_BOOLEAN) v = v != 0;
      udbyte b[8];
      // With the low byte first, the leading int_width bytes are the value in its narrower type:
      // -2 as a SMALLINT is FE FF.
      kx_le_put_u64(b, static_cast<udint8>(v));
      out->v.assign(reinterpret_cast<const char *>(b), static_cast<size_t>(int_width(t.code)));
      return true;
    }
    case vkind::real: {
      const double d = sqlite3_column_double(st, col);
      if (t.code == DT_FLOAT) {
        // Narrowed to float first; the first four bytes of the double would not be the same
        // number.
        const float f = static_cast<float>(d);
        out->v.assign(reinterpret_cast<const char *>(&f), 4);
      } else {
        out->v.assign(reinterpret_cast<const char *>(&d), 8);
      }
      return true;
    }
    case vkind::dec: {
      const std::string s = text();
      xdec x, r;
      udbyte rec[XDEC_MAX_REC_LEN];
      udint2 n = 0;
      if (xdec_from_char(&x, s.data(), static_cast<sdint4>(s.size())) != 0) {
        *why = "'" + s + "' is not a decimal";
        return false;
      }
      // As a column of the type holds it: rounded to its scale, within its
      // precision (SQLite keeps what arithmetic gave it).
      if (t.prec > 0 && xdec_round(&x, t.prec, t.scale, &r) != 0) {
        *why = "'" + s + "' does not fit DEC(" + std::to_string(t.prec) + "," +
               std::to_string(t.scale) + ")";
        return false;
      }
      // r is set only when a precision is declared; without one the value goes out unrounded from
      // x. As DEC(5,2), 12.341 is written as 12.34.
      if (xdec_write_to_rec(nullptr, t.prec > 0 ? &r : &x, rec, &n) != 0) {
        *why = "'" + s + "' is not a decimal";
        return false;
      }
      out->v.assign(reinterpret_cast<const char *>(rec), n);
      return true;
    }
    case vkind::text:
      out->v = text();
      return true;
    case vkind::bin:
      out->v = blob();
      return true;
    case vkind::lob: {
      // The bytes as stored (text of a CLOB, whatever SQLite holds of a BLOB).
      const void *p = t.code == DT_CLOB ? static_cast<const void *>(sqlite3_column_text(st, col))
                                        : sqlite3_column_blob(st, col);
      const size_t n = static_cast<size_t>(sqlite3_column_bytes(st, col));
      // The limit is compared in bytes, even for a CLOB whose kept length is in characters. The
      // cell stays not NULL with v empty, so only lob.outrow tells it from an empty LOB.
      if (n > lob_inrow_max) {
        out->lob.outrow = true;
        out->lob.len = t.code == DT_CLOB ? engine_utf8_chars(static_cast<const char *>(p), n) : n;
        return true;
      }
      // Reached only when the caller raised lob_inrow_max above the row's own limit: 40000 bytes
      // leave the row under the default, but are refused here under a limit of 100000.
      if (n > kEngineLobInRowMax) {
        *why = "a LOB value of " + std::to_string(n) + " bytes does not fit in a row";
        return false;
      }
      out->v.assign(p ? static_cast<const char *>(p) : "", p ? n : 0);
      return true;
    }
    case vkind::date: {
      const std::string s = text();
      kxtime v;
      udbyte rec[16];
      if (!parse_date(s, t.code, &v)) {
        *why = "'" + s + "' is not a " +
               (t.code == DT_DATE   ? "date"
                : t.code == DT_TIME ? "time"
                                    : "timestamp");
        return false;
      }
      const sdint4 n = kxtime_write_to_rec4(nullptr, v, t.code, rec, 0, 0);
      out->v.assign(reinterpret_cast<const char *>(rec), static_cast<size_t>(n));
      return true;
    }
    default:
      return false;
  }
}

// Appends one field, and value_len has to follow any change made here. A NULL is the two marker
// bytes alone, with no head even for a LOB.
void engine_put_value(std::vector<udbyte> &m, engine_type t, const engine_cell &c, udint2 level) {
  t = engine_value_type(t);
  if (c.null) {
    put16(m, kFldNull);
    return;
  }
  const bool lob = kind_of(t.code) == vkind::lob;
  // The field's length covers the LOB head as well as the data, so a LOB out of the row is a field
  // of 47 or 43 bytes.
  const size_t n = c.v.size() + (lob ? (level >= kRowid12Level ? kLobHead : kLobHeadOld) : 0);
  if (n >= kFldNull) {
    put16(m, kFldLong);
    put32(m, static_cast<udint4>(n));
  } else {
    put16(m, static_cast<udint2>(n));
  }
  if (lob) put_lob_head(m, c, level);
  m.insert(m.end(), c.v.begin(), c.v.end());
}

size_t engine_row_len(const std::vector<engine_type> &types, const engine_cell *row, udint2 level) {
  // The row's own length, its rowid and one 16-bit offset per column. At level 9 a row of an INT 7
  // and a NULL takes 2 + 12 + 4, then 6 and 2, which is 26 bytes.
  size_t n = 2 + (level >= kRowid12Level ? 12 : 8) + 2 * types.size();
  for (size_t j = 0; j < types.size(); j++)
    n += value_len(engine_value_type(types[j]), row[j], level);
  return n;
}

void engine_put_rows(std::vector<udbyte> &m, const std::vector<engine_type> &types,
                     const engine_cell *rows, udint8 n, udint8 rowno, udint2 level,
                     const udint8 *ids) {
  const size_t nc = types.size();
  for (udint8 i = 0; i < n; i++) {
    const engine_cell *row = rows + i * nc;
    const size_t len = engine_row_len(types, row, level);
    // Past 65535 bytes neither the length nor the offsets fit 16 bits. Both stay zero, and the
    // fields can be found only by walking their lengths from the first.
    const bool sized = len <= 0xFFFF;
    const size_t start = m.size();
    put16(m, sized ? static_cast<udint2>(len) : 0);
    put64(m, ids ? ids[i] : rowno + i);
    if (level >= kRowid12Level) put32(m, 0);
    // The offset table is reserved here and filled as each field's place becomes known. Its
    // position is kept as an index because m may move in memory as it grows. Offsets count from
    // the row's start: with two columns at level 9 the first is 18.
    const size_t offs = m.size();
    m.resize(m.size() + 2 * nc, 0);
    for (size_t j = 0; j < nc; j++) {
      // The offsets count only in a row whose length is given.
      if (sized) kx_le_put_u16(&m[offs + 2 * j], static_cast<udint2>(m.size() - start));
      engine_put_value(m, types[j], row[j], level);
    }
  }
}

bool engine_put_batches(std::vector<udbyte> &m, const std::vector<engine_type> &types,
                        const engine_cell *rows, udint8 n, udint2 level, std::string *why,
                        const udint8 *ids) {
  // Each packet is appended as soon as it is packed, so after a failure m may already hold earlier
  // packets. No rows append nothing and return true.
  const udint2 nc = static_cast<udint2>(types.size());
  std::vector<udint2> codes(nc);
  for (udint2 j = 0; j < nc; j++) codes[j] = engine_value_type(types[j]).code;
  // The rowid column comes last, at index nc, so the loop over the cells leaves it alone.
  if (ids) codes.push_back(NTYPE_ROWID);
  rt_env env;
  rt_env_init(&env);
  // One pool serves all packets. Once it exists, failures set ok and leave the loops instead of
  // returning, so that the destroy at the end is reached.
  rt_memobj *mo = rt_memobj_vpool_create_ex(nullptr, "testsrv/batch", 64 * 1024, KX_FLINE);
  if (mo == nullptr) {
    *why = "out of memory";
    return false;
  }
  bool ok = true;
  // The last packet takes what is left: with one row more than BDTA3_PKT_MAX_ROWS, a second packet
  // of one row follows.
  for (udint8 first = 0; first < n && ok; first += BDTA3_PKT_MAX_ROWS) {
    const udint4 k =
        static_cast<udint4>(n - first < BDTA3_PKT_MAX_ROWS ? n - first : BDTA3_PKT_MAX_ROWS);
    bdta3 *b =
        bdta3_create_with_col_data(&env, mo, static_cast<udint2>(codes.size()), codes.data(), k);
    if (b == nullptr) {
      *why = "out of memory";
      ok = false;
      break;
    }
    for (udint2 j = 0; j < nc && ok; j++) {
      bdta3_col *slot = &b->cols[j];
      bdta3_coldata *cd = slot->coldata;
      udbyte *vals = static_cast<udbyte *>(cd->values);
      const udint2 t = codes[j];
      bool any_null = false;
      // Turns rows into columns: the cells lie row after row, a batch holds each column's values
      // together. i counts within the packet, first + i over all rows.
      for (udint4 i = 0; i < k && ok; i++) {
        const engine_cell &c = rows[(first + i) * nc + j];
        if (c.null) {
          // State 0 marks the NULL, and the value slot is left unwritten.
          cd->states[i] = 0;
          any_null = true;
          continue;
        }
        cd->states[i] = 1;
        const udbyte *v = reinterpret_cast<const udbyte *>(c.v.data());
        const udint4 len = static_cast<udint4>(c.v.size());
        switch (bdta3_family_of(t)) {
          // Slots of this family are 32 bits wide for the narrower types too, so int_of widens the
          // value: TINYINT -1 fills its slot with FF FF FF FF.
          case BDTA3_FAM_INT:
            kx_le_put_u32(vals + 4 * i, static_cast<udint4>(int_of(t, c.v)));
            break;
          // The stored form of both is already the 8 bytes the slot takes.
          case BDTA3_FAM_INT64:
          case BDTA3_FAM_DOUBLE:
            memcpy(vals + 8 * i, v, 8);
            break;
          case BDTA3_FAM_FLOAT:
            memcpy(vals + 4 * i, v, 4);
            break;
          // The cell holds the packed record form, whereas the slot takes a whole xdec, hence the
          // conversion.
          case BDTA3_FAM_DEC: {
            xdec x;
            if (xdec_move_from_nrec(nullptr, &x, v, static_cast<sdint4>(len)) != 0) ok = false;
            memcpy(vals + sizeof(xdec) * i, &x, sizeof(xdec));
            break;
          }
          // Needs the column's own code, because the record form engine_store wrote depends on it.
          case BDTA3_FAM_DATETIME: {
            const kxtime x = kxtime_from_rec4(nullptr, v, t, 0, 0);
            memcpy(vals + sizeof(kxtime) * i, &x, sizeof(kxtime));
            break;
          }
          case BDTA3_FAM_STR: {
            sdint4 rc;
            if ((t == DT_BLOB || t == DT_CLOB) && c.lob.outrow) {
              // An out-of-row value: its head alone, as a row field has it.
              std::vector<udbyte> head;
              put_lob_head(head, c, level);
              rc = bdta3_col_assign_bin(&env, mo, slot, i, head.data(),
                                        static_cast<udint4>(head.size()));
            } else if (t == DT_BLOB || t == DT_CLOB) {
              rc = bdta3_col_assign_text(&env, mo, slot, i, v, len);
            } else if (t == DT_BINARY || t == DT_VARBINARY) {
              rc = bdta3_col_assign_bin(&env, mo, slot, i, v, len);
            } else {
              rc = bdta3_col_assign_str(&env, mo, slot, i, v, len, 0);
            }
            if (rc != 0) ok = false;
            break;
          }
          default:
            ok = false;
            break;
        }
        if (!ok) *why = "column " + std::to_string(j + 1) + " does not go into a batch";
      }
      // Set for each packet from its own rows, so a column can have the flag in one packet and not
      // in the next.
      slot->all_not_null = any_null ? 0 : 1;
    }
    if (ids && ok) {
      bdta3_col *slot = &b->cols[nc];
      kxrd *vals = static_cast<kxrd *>(slot->coldata->values);
      for (udint4 i = 0; i < k; i++) {
        // The 8 bytes of the id and 4 zero bytes, as in the row form, so engine_rowid_id can turn
        // the rowid back into the id.
        udbyte bin[12] = {};
        kx_le_put_u64(bin, ids[first + i]);
        kxrd_from_bin(bin, &vals[i]);
        slot->coldata->states[i] = 1;
      }
      slot->all_not_null = 1;
    }
    b->n_rows = k;
    if (ok) {
      // The estimate sizes the buffer, with 64 bytes to spare. len goes in as the space available
      // and comes back as the bytes used, and only those are appended.
      const sdint8 est = bdta3_get_byte_len_low(b, 0, k, nullptr);
      std::vector<udbyte> out(static_cast<size_t>(est > 0 ? est : 0) + 64);
      udint4 len = static_cast<udint4>(out.size());
      sdint4 err = 0;
      if (est <= 0 ||
          bdta3_package_with_space_low(&env, mo, b, 0, k, out.data(), &len, 0, nullptr, 0, &err) ==
              nullptr ||
          err != 0) {
        *why = "packing failed (" + std::to_string(err) + ")";
        ok = false;
      } else {
        m.insert(m.end(), out.begin(), out.begin() + len);
      }
    }
    // Runs after a failed column or packing as well; only a batch that could not be created skips
    // it.
    bdta3_free2(&env, mo, b);
  }
  rt_memobj_destroy(nullptr, mo);
  return ok;
}

bool engine_rowid_id(const udbyte *p, size_t n, udint8 *id) {
  // Undoes the rowid written from level 9 on: 8 bytes of id, then 4 that must be zero. The 8-byte
  // old form is refused by its length.
  if (n != 12 || kx_le_get_u32(p + 8) != 0) return false;
  *id = kx_le_get_u64(p);
  return true;
}

}  // namespace zqltestsrv
