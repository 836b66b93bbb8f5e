// Type names and type definitions.
#include "dta/ntype_name.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "calc/kxtime_interval.h"
#include "dta/dta_var.h"
#include "dta/ini_seam.h"
#include "dta/ntype_cls.h"

namespace {

constexpr const char *kUnknown = "UNKNOWN DATATYPE";

// BFILE has no type code of its own. It is a VARCHAR descriptor with one reserved pair of len and
// prec, so both must match; a VARCHAR that shares just one of them stays a VARCHAR.
bool is_bfile(const ntype *t) {
  return t->type == NTYPE_VARCHAR && t->len == NTYPE_BFILE_LEN && t->prec == NTYPE_PREC_BFILE;
}

bool mode2(void *session) { return dta_var_get_compatible_mode(session) == 2; }

const char *dec_name(void *session) { return mode2(session) ? "NUMBER" : "DEC"; }

// Indexed by the interval qualifier, 0 to 12, in the same order as the codes in k_qualifiers.
// Change the two tables together, or a name read in will be printed as another.
constexpr const char *k_interval_names[13] = {
    "INTERVAL YEAR",           "INTERVAL YEAR TO MONTH",
    "INTERVAL MONTH",          "INTERVAL DAY",
    "INTERVAL DAY TO HOUR",    "INTERVAL DAY TO MINUTE",
    "INTERVAL DAY TO SECOND",  "INTERVAL HOUR",
    "INTERVAL HOUR TO MINUTE", "INTERVAL HOUR TO SECOND",
    "INTERVAL MINUTE",         "INTERVAL MINUTE TO SECOND",
    "INTERVAL SECOND",
};

// Names that need neither len nor prec nor the mode, by code.
const char *plain_name(udint2 code) {
  // Null tells the caller that the code has no fixed name. The callers below first handle the
  // codes that depend on len, prec or the mode and turn a remaining null into kUnknown.
  switch (code) {
    case 0:
    case 1:
      return "CHAR";
    case 3:
      return "BIT";
    case 5:
      return "TINYINT";
    case 6:
      return "SMALLINT";
    case 7:
      return "INTEGER";
    case 8:
      return "BIGINT";
    case 10:
      return "REAL";
    case 13:
      return "BOOLEAN";
    case 14:
      return "DATE";
    case 15:
      return "TIME";
    case 17:
      return "BINARY";
    case 18:
      return "VARBINARY";
    case 19:
      return "TEXT";
    case 22:
      return "TIME WITH TIME ZONE";
    case 23:
    case 27:
      return "DATETIME WITH TIME ZONE";
    case 28:
      return "ROWID";
    case 29:
      return "NULL";
    case 41:
      return "OBJTYPE";
    case 42:
      return "REF";
    case 52:
      return "BTR_POINTER";
    case 117:
      return "ARR";
    case 121:
      return "RECORD";
    case 122:
      return "SARR";
    default:
      return nullptr;
  }
}

}  // namespace

// Picks out the codes whose name depends on prec, len, the mode or a description and leaves the
// others to plain_name. For a class the result is the description's own string, so it must not be
// used after that description is gone.
const char *ntype_to_name(void *session, const ntype *t) {
  switch (t->type) {
    case 2:
      if (is_bfile(t)) return "BFILE";
      return mode2(session) ? "VARCHAR2" : "VARCHAR";
    case 9:
      if (t->prec == NTYPE_PREC_FLOAT) return "FLOAT";
      return dec_name(session);
    case 24:
    case 25:
      return dec_name(session);
    case 11:
      return "DOUBLE";
    case 12:
      // Just the low byte marks a vector. ntype_set_and_check_prec stores the second number of the
      // definition in the high byte, so comparing the whole of prec would miss vectors.
      return (t->prec & 0xFF) == NTYPE_PREC_BLOB_VECTOR ? "VECTOR" : "BLOB";
    case 16:
    case 26:
      // The flag is bit 0x1000 of prec: 0x1006 shifted right by 8 is 0x10, which gives the local
      // time zone name.
      return ((t->prec >> 8) & 0x10) != 0 ? "TIMESTAMP WITH LOCAL TIME ZONE" : "TIMESTAMP";
    case 20:
    case 21: {
      // The high byte of an interval's prec is its qualifier: 0x0600 gives 6, INTERVAL DAY TO
      // SECOND. The byte can hold up to 255, hence the bound before the table is read.
      udint4 q = t->prec >> 8;
      return q <= 12 ? k_interval_names[q] : kUnknown;
    }
    case 119: {
      const auto *c = static_cast<const ntype_cls_desc *>(t->desc);
      return c != nullptr && c->name != nullptr ? c->name : kUnknown;
    }
    default: {
      const char *n = plain_name(t->type);
      return n != nullptr ? n : kUnknown;
    }
  }
}

// Works from the code alone, so variants that live in len or prec get the name of their family: a
// BFILE comes out as VARCHAR, a VECTOR as BLOB, and an interval has no qualifier. Code 11 is FLOAT
// here but DOUBLE in ntype_to_name.
const char *sqltype_to_name(void *session, udint2 code) {
  switch (code) {
    case 2:
      return mode2(session) ? "VARCHAR2" : "VARCHAR";
    case 9:
    case 24:
    case 25:
      return dec_name(session);
    case 11:
      return "FLOAT";
    case 12:
      return "BLOB";
    case 16:
    case 26:
      return "TIMESTAMP";
    case 20:
    case 21:
      return "INTERVAL";
    case 119:
      return "CLASS";
    default: {
      const char *n = plain_name(code);
      return n != nullptr ? n : kUnknown;
    }
  }
}

const char *ntype_get_lt_timestamp_prefix(void *, udint2 code) {
  if (code == 14) return "DATE";
  if (code == 15 || code == 22) return "TIME";
  return "TIMESTAMP";
}

// Unlike ntype_to_name this does not look at the compatibility mode, so a VARCHAR reads the same
// in mode 2. Composite types have no definition text and end in the default case with out
// untouched.
sdint4 ntype_to_typedef_name(void *, const ntype *t, char *out) {
  const size_t n = NTYPE_TYPEDEF_NAME_LEN;
  const int len = t->len, prec = t->prec;
  auto put = [&](const char *s) { snprintf(out, n, "%s", s); };
  switch (t->type) {
    case 0:
      if (len == 0)
        put("CHAR");
      else
        snprintf(out, n, "CHAR(%d)", len);
      return 0;
    case 1:
      snprintf(out, n, "CHAR(%d)", len);
      return 0;
    case 2:
      if (is_bfile(t))
        put("BFILE");
      else
        snprintf(out, n, "VARCHAR(%d)", len);
      return 0;
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
      put(plain_name(t->type));
      return 0;
    case 9:
    case 24:
    case 25:
      // The order of the tests matters. A len of 0 means no precision was given, whatever prec
      // holds, and the FLOAT marker must be caught before the last branch, which would print it as
      // a scale. Len 10 with prec 2 gives DEC(10, 2).
      if (len == 0)
        put("NUMBER");
      else if (prec == 0)
        snprintf(out, n, "DEC(%d)", len);
      else if (prec == NTYPE_PREC_FLOAT)
        snprintf(out, n, "FLOAT(%d)", len);
      else
        snprintf(out, n, "DEC(%d, %d)", len, prec);
      return 0;
    case 10:
      // In number mode 1 ntype_from_name_for_sys reads REAL as DEC, so the text has to be
      // BINARY_FLOAT to lead back to this type.
      put(ini_get_value2(nullptr, INI_NUMBER_MODE) == 1 ? "BINARY_FLOAT" : "REAL");
      return 0;
    case 11:
      put("DOUBLE");
      return 0;
    case 12:
      // The two JSON kinds are whole values of prec, while a vector is known by the low byte
      // alone.
      if (prec == NTYPE_PREC_BLOB_JSONB)
        put("JSONB");
      else if (prec == NTYPE_PREC_BLOB_JSON)
        put("JSON");
      else if ((prec & 0xFF) == NTYPE_PREC_BLOB_VECTOR)
        put("VECTOR");
      else
        put("BLOB");
      return 0;
    case 13:
      put("BOOLEAN");
      return 0;
    case 14:
      put("DATE");
      return 0;
    case 15:
      snprintf(out, n, "TIME(%d)", prec);
      return 0;
    case 16:
    case 26:
      // Here prec carries flags beside the fraction digits. The flags are tested first, local time
      // zone before DATE, and the mask removes them so that just the digits are printed.
      if (prec & NTYPE_PREC_LOCAL_TZ)
        snprintf(out, n, "TIMESTAMP(%d) WITH LOCAL TIME ZONE", prec & NTYPE_PREC_FRAC_MASK);
      else if (prec & NTYPE_PREC_ORA_DATE)
        put("DATE");
      else
        snprintf(out, n, "DATETIME(%d)", prec & NTYPE_PREC_FRAC_MASK);
      return 0;
    case 17:
      snprintf(out, n, "BINARY(%d)", len);
      return 0;
    case 18:
      snprintf(out, n, "VARBINARY(%d)", len);
      return 0;
    case 19:
      put("TEXT");
      return 0;
    case 20:
    case 21: {
      // interval_ntype_to_name is given no buffer size, so the bound on its text is checked at
      // compile time.
      static_assert(KX_INTERVAL_NAME_BUF_LEN <= NTYPE_TYPEDEF_NAME_LEN, "interval names fit");
      interval_ntype_to_name(t->prec, out);
      return 0;
    }
    case 22:
      snprintf(out, n, "TIME(%d) WITH TIME ZONE", prec);
      return 0;
    case 23:
    case 27:
      snprintf(out, n, "DATETIME(%d) WITH TIME ZONE", prec);
      return 0;
    case 28:
      put("ROWID");
      return 0;
    default:
      return NTYPE_EC_UNSUPPORTED_TYPE;
  }
}

// Chooses the number to print. An org_len that differs from len wins; if they are equal and
// lengths count characters, len is divided by 4 for charset 1 and by 2 otherwise. Len 100 with
// org_len 100 then gives VARCHAR(25) or VARCHAR(50); len 100 with org_len 30 gives VARCHAR(30).
sdint4 ntype_get_char_org_len(void *session, sdint4, udint2 len, udint2 org_len, char *out) {
  int n = len;
  if (len != org_len) {
    n = org_len;
  } else if (ini_get_value2(session, INI_LENGTH_IN_CHAR) != 0) {
    n = ini_get_value2(session, INI_GLOBAL_CHARSET) == 1 ? len >> 2 : len >> 1;
  }
  int w = snprintf(out, NTYPE_TYPEDEF_NAME_LEN, "VARCHAR(%d)", n);
  return w < 0 ? 0 : w;
}

sdint4 ntype_get_para_type_str(void *session, const ntype *t, char *dst, sdint4 *named,
                               sdint4 use_short, udint2 org_len, size_t dst_len) {
  // With dst_len 0 there is no room even for the terminating zero, so dst is not touched. A
  // missing name becomes an empty text.
  auto copy = [&](const char *s) {
    if (dst_len == 0) return;
    snprintf(dst, dst_len, "%s", s != nullptr ? s : "");
  };
  switch (t->type) {
    case NTYPE_ARR:
    case NTYPE_SARR: {
      // Both array kinds use the same description struct, so one cast serves the two codes.
      const auto *d = static_cast<const ntype_arr_desc *>(t->desc);
      copy(d != nullptr ? d->name : nullptr);
      *named = 1;
      return 0;
    }
    case NTYPE_CLASS: {
      const auto *c = static_cast<const ntype_cls_desc *>(t->desc);
      copy(c != nullptr ? c->full_name : nullptr);
      // A missing description counts as id 0 and leaves an empty name. Cursor and hooked classes
      // still have their name copied but are not reported as named.
      udint4 id = c != nullptr ? c->cls_id : 0;
      *named = (id == NTYPE_CLS_CURSOR || id == NTYPE_CLS_HOOKED) ? 0 : 1;
      return 0;
    }
    case NTYPE_RECORD: {
      const auto *r = static_cast<const ntype_rec_desc *>(t->desc);
      copy(r != nullptr ? r->name : nullptr);
      *named = 1;
      return 0;
    }
    default:
      break;
  }
  *named = 0;
  if (use_short != 0) {
    copy(ntype_to_name(session, t));
    return 0;
  }
  // The text is built in a buffer of full size because ntype_to_typedef_name expects that many
  // bytes and dst may be shorter. It also leaves dst unchanged when the type is refused.
  char buf[NTYPE_TYPEDEF_NAME_LEN];
  // A BFILE must not take this path: its len is part of its marker and would be printed as a
  // length.
  if (t->type == NTYPE_VARCHAR && !is_bfile(t)) {
    ntype_get_char_org_len(session, 2, t->len, org_len, buf);
  } else {
    sdint4 rc = ntype_to_typedef_name(session, t, buf);
    if (rc < 0) return rc;
  }
  copy(buf);
  return 0;
}

// ---- spellings ----

namespace {

// One accepted spelling and what it stands for: a type code in k_spellings, a qualifier in
// k_qualifiers. The text must begin with a capital letter, since build_groups uses that letter as
// an index.
struct spelling {
  const char *text;
  sdint2 code;
};

// Every spelling, upper case, grouped below by first letter.
constexpr spelling k_spellings[] = {
    {"CHAR", 0},
    {"CHARACTER", 0},
    {"NCHAR", 0},
    {"NATIONAL CHAR", 0},
    {"NATIONAL CHARACTER", 0},
    {"VARCHAR", 2},
    {"VARCHAR2", 2},
    {"STRING", 2},
    {"CHAR VARYING", 2},
    {"CHARACTER VARYING", 2},
    {"NVARCHAR", 2},
    {"NVARCHAR2", 2},
    {"NCHAR VARYING", 2},
    {"NCHARACTER VARYING", 2},
    {"NATIONAL CHAR VARYING", 2},
    {"NATIONAL CHARACTER VARYING", 2},
    {"BFILE", 2},
    {"BIT", 3},
    {"TINYINT", 5},
    {"BYTE", 5},
    {"SMALLINT", 6},
    {"SHORT", 6},
    {"INT", 7},
    {"INTEGER", 7},
    {"PLS_INTEGER", 7},
    {"BINARY_INTEGER", 7},
    {"BIGINT", 8},
    {"LONG", 8},
    {"DEC", 9},
    {"DECIMAL", 9},
    {"NUMERIC", 9},
    {"NUMBER", 9},
    {"MONEY", 9},
    {"REAL", 10},
    {"BINARY_FLOAT", 10},
    {"DOUBLE", 11},
    {"DOUBLE PRECISION", 11},
    {"FLOAT", 11},
    {"BLOB", 12},
    {"IMAGE", 12},
    {"LONGVARBINARY", 12},
    {"SOUND", 12},
    {"VECTOR", 12},
    {"BOOL", 13},
    {"BOOLEAN", 13},
    {"DATE", 14},
    {"TIME", 15},
    {"TIMESTAMP", 16},
    {"DATETIME", 16},
    {"TIMESTAMP WITH LOCAL TIME ZONE", 16},
    {"BINARY", 17},
    {"VARBINARY", 18},
    {"TEXT", 19},
    {"CLOB", 19},
    {"LONGVARCHAR", 19},
    {"INTERVAL YEAR", 20},
    {"INTERVAL MONTH", 20},
    {"INTERVAL YEAR TO MONTH", 20},
    {"INTERVAL YEAR() TO MONTH", 20},
    {"INTERVAL DAY", 21},
    {"INTERVAL HOUR", 21},
    {"INTERVAL MINUTE", 21},
    {"INTERVAL SECOND", 21},
    {"INTERVAL DAY TO HOUR", 21},
    {"INTERVAL DAY TO MINUTE", 21},
    {"INTERVAL DAY TO SECOND", 21},
    {"INTERVAL HOUR TO MINUTE", 21},
    {"INTERVAL HOUR TO SECOND", 21},
    {"INTERVAL MINUTE TO SECOND", 21},
    {"INTERVAL DAY() TO HOUR", 21},
    {"INTERVAL DAY() TO MINUTE", 21},
    {"INTERVAL DAY() TO SECOND", 21},
    {"INTERVAL HOUR() TO MINUTE", 21},
    {"INTERVAL HOUR() TO SECOND", 21},
    {"INTERVAL MINUTE() TO SECOND", 21},
    {"TIME WITH TIME ZONE", 22},
    {"TIMESTAMP WITH TIME ZONE", 23},
    {"DATETIME WITH TIME ZONE", 23},
    {"ROWID", 28},
    {"NULL", 29},
    {"OBJTYPE", 41},
    {"REF", 42},
    {"UNKNOWN DATATYPE", 54},
    {"ARR", 117},
    {"RECORD", 121},
    {"SARR", 122},
};

// The codes are the indexes of k_interval_names. The forms with empty parentheses mean the same as
// those without.
constexpr spelling k_qualifiers[] = {
    {"INTERVAL YEAR", 0},
    {"INTERVAL YEAR TO MONTH", 1},
    {"INTERVAL YEAR() TO MONTH", 1},
    {"INTERVAL MONTH", 2},
    {"INTERVAL DAY", 3},
    {"INTERVAL DAY TO HOUR", 4},
    {"INTERVAL DAY() TO HOUR", 4},
    {"INTERVAL DAY TO MINUTE", 5},
    {"INTERVAL DAY() TO MINUTE", 5},
    {"INTERVAL DAY TO SECOND", 6},
    {"INTERVAL DAY() TO SECOND", 6},
    {"INTERVAL HOUR", 7},
    {"INTERVAL HOUR TO MINUTE", 8},
    {"INTERVAL HOUR() TO MINUTE", 8},
    {"INTERVAL HOUR TO SECOND", 9},
    {"INTERVAL HOUR() TO SECOND", 9},
    {"INTERVAL MINUTE", 10},
    {"INTERVAL MINUTE TO SECOND", 11},
    {"INTERVAL MINUTE() TO SECOND", 11},
    {"INTERVAL SECOND", 12},
};

// Folds just a to z and leaves other bytes as they are, so matching does not depend on the locale.
// Callers index it with an unsigned char, because a negative char would fall outside the table.
constexpr std::array<unsigned char, 256> k_upper = [] {
  std::array<unsigned char, 256> a{};
  for (int c = 0; c < 256; c++) a[c] = (unsigned char)(c >= 'a' && c <= 'z' ? c - 32 : c);
  return a;
}();

// The letters that select a group: A to V without E, G, H, J, K and Q.
constexpr bool dispatched(unsigned char c) {
  // A spelling with a new first letter needs that letter admitted here too; otherwise it is stored
  // in its group but look_up never reaches it.
  return c >= 'A' && c <= 'V' && c != 'E' && c != 'G' && c != 'H' && c != 'J' && c != 'K' &&
         c != 'Q';
}

// The spellings of one first letter, with their lengths.
struct entry {
  // Kept in one byte, so a spelling may have at most 255 characters.
  udbyte len;
  sdint2 code;
  const char *text;
};
struct group {
  udbyte n;
  entry e[24];
};

// Sorts a flat list into 26 groups by first letter and counts the lengths, all in constant
// evaluation, so lookups need no set-up at run time. Within a group the order of the list is kept.
template <size_t N>
constexpr std::array<group, 26> build_groups(const spelling (&list)[N]) {
  std::array<group, 26> g{};
  for (const spelling &s : list) {
    group &gr = g[(size_t)(s.text[0] - 'A')];
    size_t len = 0;
    while (s.text[len] != '\0') len++;
    gr.e[gr.n++] = entry{(udbyte)len, s.code, s.text};
  }
  return g;
}

constexpr auto k_groups = build_groups(k_spellings);
constexpr auto k_qua_groups = build_groups(k_qualifiers);

}  // namespace

const char *ntype_spelling_at(sdint4 i, sdint2 *code) {
  // The negative test has to come before the cast, which would turn -1 into a huge index.
  if (i < 0 || (size_t)i >= sizeof k_spellings / sizeof k_spellings[0]) return nullptr;
  if (code != nullptr) *code = k_spellings[i].code;
  return k_spellings[i].text;
}

namespace {

// The code of text in its first letter's group, or miss.
sdint4 look_up(const std::array<group, 26> &groups, const char *text, sdint4 miss) {
  // A null text and an empty one both end as a miss, the empty one because its terminating zero is
  // not an admitted letter.
  if (text == nullptr) return miss;
  const unsigned char c0 = k_upper[(unsigned char)text[0]];
  // This also keeps the index below within 0 to 21, so the table is not read outside its bounds.
  if (!dispatched(c0)) return miss;
  const size_t len = strlen(text);
  const group &g = groups[c0 - 'A'];
  for (udbyte i = 0; i < g.n; i++) {
    const entry &e = g.e[i];
    // Equal lengths are required before the letters are compared, so the loop below cannot run
    // past either text. The match is exact apart from case: a doubled or trailing space is a miss.
    if (e.len != len) continue;
    // Starts at 1 because the first letter already chose the group.
    size_t k = 1;
    while (k < len && k_upper[(unsigned char)text[k]] == (unsigned char)e.text[k]) k++;
    if (k == len) return e.code;
  }
  return miss;
}

// The second argument must already be upper case. A shorter text fails at its own terminating
// zero, so it is not read beyond its end: FLO against FLOAT stops at index 3. A longer one such as
// FLOATS fails the last test.
bool equals_upper(const char *text, const char *upper) {
  size_t k = 0;
  for (; upper[k] != '\0'; k++)
    if (k_upper[(unsigned char)text[k]] != (unsigned char)upper[k]) return false;
  return text[k] == '\0';
}

}  // namespace

sdint4 ntype_from_name(const char *text) { return look_up(k_groups, text, -1); }

// 13 is one past the last qualifier, 12, so it cannot be mistaken for a real one.
sdint4 ntype_interval_qua_from_name(const char *text) { return look_up(k_qua_groups, text, 13); }

// Accepts the three names that number mode 1 turns into DEC. DOUBLE on its own is not among them.
sdint4 ntype_name_is_ora_float(const char *text) {
  if (text == nullptr) return 0;
  return equals_upper(text, "FLOAT") || equals_upper(text, "DOUBLE PRECISION") ||
                 equals_upper(text, "REAL")
             ? 1
             : 0;
}

// In number mode 1 FLOAT, DOUBLE PRECISION and REAL become NTYPE_DEC instead of 11, 11 and 10.
// Other spellings read the same in every mode.
sdint4 ntype_from_name_for_sys(void *session, const char *text) {
  if (ini_get_value2(session, INI_NUMBER_MODE) == 1 && ntype_name_is_ora_float(text))
    return NTYPE_DEC;
  return ntype_from_name(text);
}

// Tells whether a type made from text agrees with the present number mode. A DEC carrying the
// FLOAT marker needs a mode other than 0, a float name with another type needs a mode other than
// 1, and everything else agrees.
sdint4 ntype_number_mode_match(void *session, const ntype *t, const char *text) {
  if (t->type == NTYPE_DEC && t->prec == NTYPE_PREC_FLOAT)
    return ini_get_value2(session, INI_NUMBER_MODE) != 0 ? 1 : 0;
  if (ntype_name_is_ora_float(text)) return ini_get_value2(session, INI_NUMBER_MODE) != 1 ? 1 : 0;
  return 1;
}

// ---- definitions ----

sdint4 ntype_set_and_check_prec(void *session, ntype *t, char *text, sdint4 allow_lob_len, sdint4 p,
                                sdint4 s, udint2 count, sdint4 star) {
  // No number was written after the name, so the descriptor keeps its defaults.
  if (count == 0) return 0;
  // Taken now because text may be overwritten further down. A null text counts as not being a
  // float name.
  const bool ora_float = ntype_name_is_ora_float(text) != 0;
  // A star stands for the full 38 digits and is accepted just for a DEC not spelled as a float:
  // NUMBER(*, 2) ends as len 38 and prec 2.
  if (star != 0) {
    if (t->type != NTYPE_DEC || ora_float) return NTYPE_EC_INVALID_TYPE;
    p = 38;
  }
  // For a vector p is the dimension, kept in len, so it must fit 16 bits. The second number goes
  // into the high byte of prec above the marker; with one number a fixed prec is stored.
  if (t->type == NTYPE_BLOB && t->prec == NTYPE_PREC_BLOB_VECTOR) {
    if (p < 1 || p > 65535) return NTYPE_EC_VECTOR_DIMENSION;
    t->len = (udint2)p;
    t->prec = count == 1 ? 0x115 : (udint2)(s * 256 + NTYPE_PREC_BLOB_VECTOR);
    return 0;
  }
  if (count == 2) {
    if (p < 1 || s < 0) return NTYPE_EC_PREC_NOT_POSITIVE;
    // For an interval the two numbers are only checked for sign here, and t is left as it was.
    if (t->type == NTYPE_INTERVAL_YM || t->type == NTYPE_INTERVAL_DT) return 0;
    if (t->type != NTYPE_DEC || ora_float) return NTYPE_EC_INVALID_TYPE;
    // The values are stored before they are checked, so t is changed even when an error is
    // returned: DEC(5, 7) leaves len 5 and prec 7 and answers NTYPE_EC_SCALE_EXCEEDS_PREC.
    t->len = (udint2)p;
    t->prec = (udint2)s;
    if (p > 38) return NTYPE_EC_PREC_OUT_OF_RANGE;
    if (s > p) return NTYPE_EC_SCALE_EXCEEDS_PREC;
    return 0;
  }
  if (p < 0) return NTYPE_EC_PREC_NOT_POSITIVE;
  // Zero is a valid number of fraction digits, so the date-time types let it pass; as a length or
  // a precision it is refused.
  if (p == 0 && !ntype_is_datetime(session, t->type) && !ntype_is_date_tz(t->type))
    return NTYPE_EC_PREC_NOT_POSITIVE;
  // Clears any marker, flag or old scale, so DEC(10) has scale 0. The cases that need a value in
  // prec set it again.
  t->prec = 0;
  switch (t->type) {
    case NTYPE_CHAR:
    case NTYPE_VARCHAR2:
    case NTYPE_VARCHAR:
      if (p > NTYPE_MAX_STR_LEN) return NTYPE_EC_PREC_OUT_OF_RANGE;
      t->len = (udint2)p;
      if (ntype_is_varchar2(session, t)) t->type = NTYPE_VARCHAR2;
      return 0;
    case NTYPE_BINARY:
    case NTYPE_VARBINARY:
      if (p >= 32768) return NTYPE_EC_PREC_OUT_OF_RANGE;
      t->len = (udint2)p;
      return 0;
    case NTYPE_BLOB:
    case NTYPE_TEXT:
      // Without allow_lob_len the written length is accepted but dropped.
      if (allow_lob_len != 0) t->len = (udint2)p;
      return 0;
    case NTYPE_DATETIME:
      if (p > 9) return NTYPE_EC_PREC_OUT_OF_RANGE;
      t->prec = (udint2)p;
      // Seven to nine fraction digits need the wider type: TIMESTAMP(9) becomes NTYPE_DATETIME2
      // with len 9, while TIMESTAMP(6) keeps its type with len 8.
      if (p > 6) {
        t->type = NTYPE_DATETIME2;
        t->len = 9;
      } else {
        t->len = 8;
      }
      return 0;
    case NTYPE_TIME:
      if (p > 6) return NTYPE_EC_PREC_OUT_OF_RANGE;
      t->prec = (udint2)p;
      t->len = 5;
      return 0;
    case NTYPE_DOUBLE:
      if (p > 126) return NTYPE_EC_PREC_OUT_OF_RANGE;
      if (p >= 54) p = 53;
      // The number just selects the width and is not stored. FLOAT(24) becomes a 4-byte REAL and
      // FLOAT(25) stays at 8 bytes; other names of this type are not narrowed. Since text is
      // rewritten to match, it must be writable.
      if (text != nullptr && equals_upper(text, "FLOAT") && p <= 24) {
        t->type = NTYPE_REAL;
        t->len = 4;
        memcpy(text, "REAL", 5);  // the five bytes over "FLOAT"
      } else {
        t->len = 8;
      }
      return 0;
    case NTYPE_DEC:
      if (!ora_float) {
        t->len = (udint2)p;
        return p > 38 ? NTYPE_EC_PREC_OUT_OF_RANGE : 0;
      }
      // A DEC with a float name comes from number mode 1. Of the three names only FLOAT takes a
      // number, which is kept in len beside the marker, so FLOAT(53) is printed as FLOAT(53) again
      // by ntype_to_typedef_name.
      if (!equals_upper(text, "FLOAT")) return NTYPE_EC_INVALID_TYPE;
      if (p < 1 || p > 126) return NTYPE_EC_PREC_OUT_OF_RANGE;
      t->len = (udint2)p;
      t->prec = NTYPE_PREC_FLOAT;
      return 0;
    default:
      return NTYPE_EC_INVALID_TYPE;
  }
}
