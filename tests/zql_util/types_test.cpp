/*
 * Records the expected answers of the type helpers: sizes and predicates of C types and database
 * types, mappings between the two families, descriptor fields, column attributes and a few small
 * numeric rules. Most of the work is in the tables; each loop passes a row to the helpers and
 * compares what comes back. Predicates are compared as zero or nonzero, so a helper may return any
 * nonzero value for true, while sizes, codes and mapped types must match exactly. The rows share
 * no state, so one can be added without regard to order.
 */
#include <gtest/gtest.h>

#include "zql/src/types/zql_util.h"

namespace {

struct CtypeCase {
  sdint4 c;
  // len is 0 for types without a fixed size. code is a datetime or interval sub-code and is 0
  // where there is none.
  sdint4 fix, len, valid, obj, code;
};

TEST(CtypeTable, SizesAndPredicates) {
  const CtypeCase cases[] = {
      {RAZA_C_NCHAR, 0, 0, 1, 0, 0},
      {RAZA_C_SSHORT, 1, 2, 1, 0, 0},
      {RAZA_C_USHORT, 1, 2, 1, 0, 0},
      {RAZA_C_SLONG, 1, 4, 1, 0, 0},
      {RAZA_C_ULONG, 1, 4, 1, 0, 0},
      {RAZA_C_FLOAT, 1, 4, 1, 0, 0},
      {RAZA_C_DOUBLE, 1, 8, 1, 0, 0},
      {RAZA_C_BIT, 1, 1, 1, 0, 0},
      {RAZA_C_UTINYINT, 1, 1, 1, 0, 0},
      {RAZA_C_SBIGINT, 1, 8, 1, 0, 0},
      {RAZA_C_UBIGINT, 1, 8, 1, 0, 0},
      {RAZA_C_BINARY, 0, 0, 1, 0, 0},
      {RAZA_C_DATE, 1, 6, 1, 0, 1},
      {RAZA_C_TIME, 1, 6, 1, 0, 2},
      {RAZA_C_TIMESTAMP, 1, 16, 1, 0, 3},
      {RAZA_C_NUMERIC, 1, 19, 1, 0, 0},
      {RAZA_C_INTERVAL_YEAR, 1, 28, 1, 0, 1},
      {RAZA_C_INTERVAL_SECOND, 1, 28, 1, 0, 6},
      {RAZA_C_INTERVAL_MINUTE_TO_SECOND, 1, 28, 1, 0, 13},
      {RAZA_C_DEFAULT, 0, 0, 1, 0, 0},
      {RAZA_C_CLASS, 1, 8, 1, 1, 0},
      {RAZA_C_SARRAY, 1, 8, 1, 1, 0},
      {35, 0, 0, 1, 0, 0},
      {RAZA_C_LOB_HANDLE, 1, 8, 0, 0, 0},
      {RAZA_C_RSET, 1, 8, 0, 0, 0},
      {RAZA_C_WCHAR, 0, 0, 0, 0, 0},
      {RAZA_C_BFILE, 1, 8, 1, 0, 0},
      {RAZA_C_CHAR, 0, 0, 0, 0, 0},
      {-1, 0, 0, 1, 0, 0},
  };
  // A fixed size does not imply a valid C type: the LOB handle and result set types have 8 bytes
  // but are rejected, while -1 and 35 are accepted without a size. Codes repeat between families,
  // since DATE and INTERVAL_YEAR both give 1, so a code means nothing without knowing its family.
  for (const auto &k : cases) {
    SCOPED_TRACE(k.c);
    EXPECT_EQ(zql_ctype_is_fix_len(k.c) != 0, k.fix != 0);
    EXPECT_EQ(zql_get_fix_ctype_len(k.c), k.len);
    EXPECT_EQ(zql_is_valid_c_type(k.c) != 0, k.valid != 0);
    EXPECT_EQ(zql_ctype_is_obj(k.c) != 0, k.obj != 0);
    EXPECT_EQ(zql_get_interval_code_from_ctype(k.c), k.code);
  }
}

TEST(CtypeTable, FixedSizesMatchTheCStructures) {
  // These checks tie the literal sizes to the real structures. If padding or a new member changed
  // a structure, stepping through an array of them by the table's size would land inside a
  // neighbouring element.
  EXPECT_EQ(zql_get_fix_ctype_len(RAZA_C_DATE), (sdint4)sizeof(raza_date_struct));
  EXPECT_EQ(zql_get_fix_ctype_len(RAZA_C_TIME), (sdint4)sizeof(raza_time_struct));
  EXPECT_EQ(zql_get_fix_ctype_len(RAZA_C_TIMESTAMP), (sdint4)sizeof(raza_timestamp_struct));
  EXPECT_EQ(zql_get_fix_ctype_len(RAZA_C_NUMERIC), (sdint4)sizeof(raza_numeric_struct));
  // The day interval is not in the table above; it shows that the shared interval structure fits
  // another member of the family.
  EXPECT_EQ(zql_get_fix_ctype_len(RAZA_C_INTERVAL_DAY), (sdint4)sizeof(raza_interval_struct));
}

struct DtypeCase {
  sdint4 t;
  // sup and sup_bool are the results of zql_is_support_dtype with 0 and 1 as its second argument.
  // They differ in the DT_BOOLEAN row, which is supported when the argument is 1.
  sdint4 fix, lob, obj, sup, sup_bool, client;
};

TEST(DtypeTable, Predicates) {
  const DtypeCase cases[] = {
      {DT_CHAR, 0, 0, 0, 1, 1, DT_CHAR},
      {DT_VARCHAR, 0, 0, 0, 1, 1, DT_VARCHAR},
      {DT_BIT, 1, 0, 0, 1, 1, DT_BIT},
      {4, 1, 0, 0, 0, 0, 4},
      {DT_DOUBLE, 1, 0, 0, 1, 1, DT_DOUBLE},
      {DT_BLOB, 0, 1, 0, 1, 1, DT_BLOB},
      {DT_BOOLEAN, 0, 0, 0, 0, 1, DT_BOOLEAN},
      {DT_DATE, 1, 0, 0, 1, 1, DT_DATE},
      {DT_BINARY, 0, 0, 0, 1, 1, DT_BINARY},
      {DT_CLOB, 0, 1, 0, 1, 1, DT_CLOB},
      {DT_INTERVAL_DT, 1, 0, 0, 1, 1, DT_INTERVAL_DT},
      {24, 0, 0, 0, 0, 0, 24},
      {DT_DATETIME2, 1, 0, 0, 1, 1, DT_DATETIME},
      {DT_DATETIME2_TZ, 1, 0, 0, 1, 1, DT_DATETIME_TZ},
      {DT_ROWID, 1, 0, 0, 1, 1, DT_ROWID},
      {DT_UNKNOWN, 1, 0, 0, 1, 1, DT_UNKNOWN},
      {DT_ARRAY, 0, 0, 1, 1, 1, 26},
      {118, 0, 0, 0, 0, 0, 118},
      {DT_CLASS, 0, 0, 1, 1, 1, 24},
      {DT_CURSOR, 1, 0, 0, 1, 1, DT_CURSOR},
      {DT_RECORD, 0, 0, 1, 1, 1, 25},
      {DT_SARRAY, 0, 0, 1, 1, 1, 27},
      {123, 0, 0, 0, 0, 0, 123},
  };
  // The client type is the input itself except in two groups: the DATETIME2 types fall back to
  // their DATETIME forms, and the object types become 24 for class, 25 for record, 26 for array
  // and 27 for static array. As an input, 24 is an unsupported type and comes back unchanged.
  for (const auto &k : cases) {
    SCOPED_TRACE(k.t);
    EXPECT_EQ(zql_dtype_is_fix_len(k.t) != 0, k.fix != 0);
    EXPECT_EQ(zql_dtype_is_lob(k.t) != 0, k.lob != 0);
    EXPECT_EQ(zql_dtype_is_obj_low(k.t) != 0, k.obj != 0);
    EXPECT_EQ(zql_is_support_dtype(k.t, 0) != 0, k.sup != 0);
    EXPECT_EQ(zql_is_support_dtype(k.t, 1) != 0, k.sup_bool != 0);
    EXPECT_EQ(zql_get_client_dtype(k.t), k.client);
  }
}

TEST(DtypeTable, ObjectsAndBfiles) {
  // The third member is the scale. A scale of 5 turns a BLOB into an object, while DT_CLASS is one
  // whatever its scale, so the type number alone is not enough to decide.
  dtype blob_obj = {DT_BLOB, 0, 5, nullptr}, blob = {DT_BLOB, 0, 0, nullptr},
        cls = {DT_CLASS, 0, 0, nullptr};
  EXPECT_TRUE(zql_dtype_is_obj(&blob_obj));
  EXPECT_FALSE(zql_dtype_is_obj(&blob));
  EXPECT_TRUE(zql_dtype_is_obj(&cls));
  // A null type is answered with false instead of being read.
  EXPECT_FALSE(zql_dtype_is_obj(nullptr));
  // A BFILE has no type number of its own here: it is a VARCHAR of length 512 with scale 6. With
  // scale 0 the same column is ordinary text.
  dtype bf = {DT_VARCHAR, 512, 6, nullptr}, bf_hi = {DT_VARCHAR | 0x10000, 512, 6, nullptr};
  dtype vc = {DT_VARCHAR, 512, 0, nullptr};
  EXPECT_TRUE(zql_is_bfile_dtype(&bf));
  EXPECT_TRUE(zql_is_bfile_dtype(&bf_hi));  // compared as 16-bit values
  EXPECT_FALSE(zql_is_bfile_dtype(&vc));
}

TEST(TypeMapping, DefaultCtypeOfDatabaseTypes) {
  struct Case {
    sdint4 t, scale, c;
  } cases[] = {
      {DT_CHAR, 0, RAZA_C_NCHAR},
      {DT_VARCHAR, 0, RAZA_C_NCHAR},
      {DT_BIT, 0, RAZA_C_BIT},
      {DT_TINYINT, 0, RAZA_C_STINYINT},
      {DT_SMALLINT, 0, RAZA_C_SSHORT},
      {DT_INT, 0, RAZA_C_SLONG},
      {DT_BIGINT, 0, RAZA_C_SBIGINT},
      {DT_DEC, 2, RAZA_C_NCHAR},
      {DT_FLOAT, 0, RAZA_C_FLOAT},
      {DT_DOUBLE, 0, RAZA_C_DOUBLE},
      {DT_BLOB, 0, RAZA_C_BINARY},
      {DT_BOOLEAN, 0, RAZA_C_SLONG},
      {DT_DATE, 0, RAZA_C_DATE},
      {DT_TIME, 0, RAZA_C_TIME},
      {DT_DATETIME, 6, RAZA_C_TIMESTAMP},
      {DT_DATETIME2, 9, RAZA_C_TIMESTAMP},
      {DT_DATETIME_TZ, 6, RAZA_C_NCHAR},
      {DT_INTERVAL_YM, (ITV_KIND_YEAR << 8) | 0x20, RAZA_C_INTERVAL_YEAR},
      {DT_INTERVAL_YM, (ITV_KIND_YEAR_TO_MONTH << 8) | 0x20, RAZA_C_INTERVAL_YEAR_TO_MONTH},
      {DT_INTERVAL_YM, ITV_KIND_MONTH << 8, RAZA_C_INTERVAL_MONTH},
      {DT_INTERVAL_YM, ITV_KIND_DAY << 8, RAZA_C_NCHAR},  // a day-time kind on a year-month column
      {DT_INTERVAL_DT, (ITV_KIND_DAY_TO_SECOND << 8) | 0x26, RAZA_C_INTERVAL_DAY_TO_SECOND},
      {DT_INTERVAL_DT, ITV_KIND_HOUR << 8, RAZA_C_INTERVAL_HOUR},
      {DT_INTERVAL_DT, ITV_KIND_SECOND << 8, RAZA_C_INTERVAL_SECOND},
      {DT_INTERVAL_DT, 13 << 8, RAZA_C_NCHAR},
      {DT_INTERVAL_DT, ITV_KIND_YEAR << 8, RAZA_C_NCHAR},
      {RAZA_INTERVAL_YEAR, 0, RAZA_C_INTERVAL_YEAR},
      {RAZA_INTERVAL_MINUTE_TO_SECOND, 0, RAZA_C_INTERVAL_MINUTE_TO_SECOND},
      {DT_CLASS, 0, RAZA_C_CLASS},
      {DT_RECORD, 0, RAZA_C_RECORD},
      {DT_ARRAY, 0, RAZA_C_ARRAY},
      {DT_SARRAY, 0, RAZA_C_SARRAY},
      {DT_UNKNOWN, 0, RAZA_C_NCHAR},
      {999, 0, RAZA_C_NCHAR},
  };
  // For the two interval column types the scale carries the interval kind above its low byte, and
  // the kind selects the C type. A kind from the other family, such as DAY on a year-month column,
  // or an unknown one such as 13 falls back to character data. Unknown types like 999 do the same,
  // as do DEC and DATETIME_TZ.
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.t << "/" << k.scale);
    EXPECT_EQ(zql_dtype_ctype_mapping(k.t, k.scale), k.c);
  }
}

TEST(TypeMapping, SqlTypeThatBindsACtype) {
  struct Case {
    sdint4 c, t;
  } cases[] = {
      {RAZA_C_NCHAR, RAZA_VARCHAR},
      {RAZA_C_CHAR, RAZA_VARCHAR},
      {RAZA_C_SSHORT, RAZA_SMALLINT},
      {RAZA_C_USHORT, RAZA_INT},
      {RAZA_C_ULONG, RAZA_BIGINT},
      {RAZA_C_UBIGINT, RAZA_DEC},
      {RAZA_C_BINARY, RAZA_VARBINARY},
      {RAZA_C_TIMESTAMP, RAZA_TIMESTAMP},
      {RAZA_C_NUMERIC, RAZA_DEC},
      {RAZA_C_INTERVAL_YEAR, RAZA_INTERVAL_YEAR},
      {RAZA_C_INTERVAL_MINUTE_TO_SECOND, RAZA_INTERVAL_MINUTE_TO_SECOND},
      {RAZA_C_CLASS, RAZA_CLASS},
      {RAZA_C_RSET, RAZA_RSET},
      {RAZA_C_BFILE, RAZA_BFILE},
      {RAZA_C_DEFAULT, RAZA_UNKNOWN_TYPE},
      {77, RAZA_UNKNOWN_TYPE},
  };
  // Unsigned types go to a wider SQL type because their upper half would not fit the signed one of
  // equal size: a USHORT of 65535 overflows SMALLINT and needs INT. For this reason the mapping is
  // not the inverse of the one above. C types without a counterpart give RAZA_UNKNOWN_TYPE.
  for (const auto &k : cases) {
    SCOPED_TRACE(k.c);
    EXPECT_EQ(zql_ctype_dtype_mapping(k.c), k.t);
  }
  // every interval C type and its SQL type map back to each other
  for (sdint4 c = RAZA_C_INTERVAL_YEAR; c <= RAZA_C_INTERVAL_MINUTE_TO_SECOND; ++c) {
    // Counting through the range relies on the interval C types having consecutive numbers.
    sdint4 t = zql_ctype_dtype_mapping(c);
    // A scale of 0 is enough here because these SQL types already name their interval kind, unlike
    // the two interval column types.
    EXPECT_EQ(zql_dtype_ctype_mapping(t, 0), c);
    EXPECT_EQ(zql_get_interval_code_from_dtype(t), zql_get_interval_code_from_ctype(c));
  }
}

TEST(TypeMapping, DatetimeIntervalConciseTypes) {
  struct Case {
    sdint4 kind, vt, code, concise;
  } cases[] = {
      {2, 50, 1, RAZA_DATE},
      {3, 50, 1, RAZA_C_DATE},
      {2, 50, 3, RAZA_TIMESTAMP},
      {4, 50, 3, RAZA_C_TIMESTAMP},
      {2, 50, 4, -1},
      {2, 51, 1, RAZA_INTERVAL_YEAR},
      {2, 51, 13, RAZA_INTERVAL_MINUTE_TO_SECOND},
      {1, 51, 7, RAZA_C_INTERVAL_YEAR_TO_MONTH},
      {2, 51, 0, -1},
      {2, 51, 14, -1},
      {2, 52, 1, -1},
  };
  // The verbose type selects the family, 50 for datetime and 51 for interval, and the code selects
  // the member. Kind 2 yields SQL types, and the other kinds in the table yield C types.
  // Combinations that do not exist give -1: datetime code 4, interval codes 0 and 14, and verbose
  // type 52.
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.kind << "/" << k.vt << "/" << k.code);
    EXPECT_EQ(zql_datetime_interval_2_concise_type(k.kind, k.vt, k.code), k.concise);
    // The validity check takes no kind, so it has to agree with the conversion for each kind in
    // the table.
    EXPECT_EQ(zql_is_valid_datetime_interval_sub_type(k.vt, k.code) != 0, k.concise != -1);
  }
}

TEST(DescType, FieldsOfDatabaseTypes) {
  struct Case {
    dtype t;
    // max_bytes counts when in_chars is set: a VARCHAR of 20 characters at 3 bytes each has an
    // octet length of 60 and still a length of 20. Without in_chars the same column stays at 20
    // octets.
    sdint4 in_chars, max_bytes;
    desc_type want;
  } cases[] = {
      {{DT_INT, 4, 0, nullptr}, 0, 1, {RAZA_INT, RAZA_INT, 10, 0, 0, 4, 4, 0}},
      {{DT_VARCHAR, 20, 0, nullptr}, 0, 3, {RAZA_VARCHAR, RAZA_VARCHAR, 20, 0, 0, 20, 20, 0}},
      {{DT_VARCHAR, 20, 0, nullptr}, 1, 3, {RAZA_VARCHAR, RAZA_VARCHAR, 20, 0, 0, 20, 60, 0}},
      {{DT_CHAR, 8, 0, nullptr}, 0, 1, {RAZA_CHAR, RAZA_CHAR, 8, 0, 0, 8, 8, 0}},
      {{DT_DEC, 10, 2, nullptr}, 0, 1, {RAZA_DEC, RAZA_DEC, 10, 2, 0, 10, 12, 0}},
      {{DT_DATETIME, 8, 6, nullptr}, 0, 1, {50, RAZA_TIMESTAMP, 6, 6, 3, 26, 16, 0}},
      {{DT_DATE, 3, 0, nullptr}, 0, 1, {50, RAZA_DATE, 0, 0, 1, 10, 6, 0}},
      {{DT_INTERVAL_DT, 24, (ITV_KIND_DAY_TO_SECOND << 8) | 0x26, nullptr},
       0,
       1,
       {51, RAZA_INTERVAL_DAY_TO_SECOND, 6, 6, 10, 28, 28, 2}},
      {{DT_INTERVAL_YM, 12, (ITV_KIND_YEAR_TO_MONTH << 8) | 0x40, nullptr},
       0,
       1,
       {51, RAZA_INTERVAL_YEAR_TO_MONTH, 0, 0, 7, 28, 28, 4}},
      {{DT_VARCHAR, 512, 6, nullptr}, 0, 1, {RAZA_BFILE, RAZA_BFILE, 512, 0, 0, 512, 512, 0}},
      {{DT_UNKNOWN, 32767, 0, nullptr}, 0, 1, {54, 54, 0, 0, 0, 0, 0, 9}},
      {{DT_CLASS, 40, 0, nullptr}, 0, 1, {RAZA_CLASS, RAZA_CLASS, 40, 0, 0, 40, 40, 0}},
      {{DT_CURSOR, 8, 0, nullptr}, 0, 1, {RAZA_RSET, RAZA_RSET, 8, 0, 0, 8, 8, 0}},
  };
  // An interval scale holds three parts: in 0x26 below the kind, 2 is the leading precision and 6
  // the precision of the seconds, and 0x40 gives 4 and 0. DEC(10,2) needs 12 octets, its precision
  // plus two. DT_UNKNOWN reports zero sizes even though its length is 32767.
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.t.type << "/" << k.t.scale);
    // d starts uninitialised, so the call has to set each field compared below; one it skipped
    // would hold a random value.
    desc_type d;
    zql_dtype_2_desc_type(&k.t, &d, k.in_chars, k.max_bytes);
    EXPECT_EQ(d.verbose_type, k.want.verbose_type);
    EXPECT_EQ(d.concise_type, k.want.concise_type);
    EXPECT_EQ(d.precision, k.want.precision);
    EXPECT_EQ(d.scale, k.want.scale);
    EXPECT_EQ(d.datetime_code, k.want.datetime_code);
    EXPECT_EQ(d.length, k.want.length);
    EXPECT_EQ(d.octet_length, k.want.octet_length);
    EXPECT_EQ(d.interval_precision, k.want.interval_precision);
  }
}

TEST(DescType, ColumnAttributes) {
  struct Case {
    dtype t;
    // The display size counts printed characters. INT needs 10 digits and a sign, 11; ten binary
    // bytes print as 20 hex digits; TIME(3) takes 8 for the clock, a point and 3 digits, 12. The
    // day-to-second interval adds a sign, 2 leading digits, 9 for the blank and the clock, and 7
    // for the point and six digits. LOB columns report the largest 32-bit signed value.
    sdint8 display;
    // unsig is also 1 for types that have no sign at all, such as text, binary and time. It is 0
    // for the numbers and the interval.
    sdint4 unsig, sens, search;
  } cases[] = {
      {{DT_VARCHAR, 30, 0, nullptr}, 30, 1, 1, 3},
      {{DT_INT, 4, 0, nullptr}, 11, 0, 0, 2},
      {{DT_BIGINT, 8, 0, nullptr}, 20, 0, 0, 2},
      {{DT_DEC, 0, 0, nullptr}, 40, 0, 0, 2},
      {{DT_VARBINARY, 10, 0, nullptr}, 20, 1, 0, 2},
      {{DT_TIME, 5, 3, nullptr}, 12, 1, 0, 2},
      {{DT_DATETIME, 8, 6, nullptr}, 26, 1, 0, 2},
      {{DT_INTERVAL_DT, 24, (ITV_KIND_DAY_TO_SECOND << 8) | 0x26, nullptr}, 1 + 2 + 9 + 7, 0, 0, 2},
      {{DT_CLOB, 0, 0, nullptr}, 2147483647, 1, 0, 1},
      {{DT_BLOB, 0, 0, nullptr}, 2147483647, 1, 0, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.t.type);
    EXPECT_EQ(zql_get_column_display_size_by_dtype(&k.t, 0), k.display);
    EXPECT_EQ(zql_is_type_unsigned(k.t.type) != 0, k.unsig != 0);
    EXPECT_EQ(zql_is_sensitive_dtype(k.t.type) != 0, k.sens != 0);
    EXPECT_EQ(zql_dtype_search_type(k.t.type), k.search);
  }
}

TEST(DescType, ValueLengthsKnownWithoutConverting) {
  struct Case {
    sdint4 c, t;
    slength len, want;
  } cases[] = {
      {RAZA_C_SLONG, DT_VARCHAR, 10, 4},   {RAZA_C_TIMESTAMP, DT_DATE, 3, 16},
      {RAZA_C_BINARY, DT_VARCHAR, 10, 10}, {RAZA_C_BINARY, DT_BLOB, 100, 100},
      {RAZA_C_BINARY, DT_INT, 4, -1},      {RAZA_C_NCHAR, DT_BINARY, 6, 12},
      {RAZA_C_NCHAR, DT_VARCHAR, 6, -1},   {RAZA_C_CLASS, DT_CLASS, 8, -1},
      {RAZA_C_DEFAULT, DT_INT, 4, -1},     {RAZA_C_LOB_HANDLE, DT_BLOB, 4, -1},
  };
  // -1 means the length cannot be told before converting. A fixed-size C type gives its own size
  // whatever the source length, so SLONG from a 10-byte VARCHAR is 4. Binary from text or BLOB
  // keeps the length, and character data from binary doubles it, two hex digits a byte. Object and
  // LOB handle targets give -1 despite their fixed size of 8.
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.c << "/" << k.t);
    EXPECT_EQ(zql_get_d2c_val_len(k.c, k.t, k.len), k.want);
  }
}

TEST(SmallPredicates, LengthsKindsAndLeads) {
  struct {
    slength len;
    bool need;
  } lens[] = {{-2, true},  {-100, true}, {-101, true}, {-99, false},
              {-1, false}, {-3, false},  {0, false}};
  // The accepted lengths are -2 and everything tested from -100 downwards. The rows at -99, -3 and
  // -1 guard the gap between them, where other special lengths lie.
  for (const auto &k : lens) EXPECT_EQ(zql_is_need_data_len(k.len) != 0, k.need) << k.len;
  for (sdint4 kind : {1, 6, 9}) EXPECT_FALSE(zql_is_oracle_client(kind));
  for (sdint4 kind : {7, 8}) EXPECT_TRUE(zql_is_oracle_client(kind));
  struct {
    sdint4 p, lead;
  } leads[] = {{-1, 0}, {0, 1}, {1, 9}, {2, 99}, {9, 999999999}, {10, 0}, {1 << 30, 0}};
  // The result is the largest number with p digits, 99 for 2, but p = 0 gives 1 rather than 0.
  // Nine digits are the most that fit a 32-bit signed integer, so 10 and above give 0, as does a
  // negative p. The very large p shows that the range is checked before the value is used.
  for (const auto &k : leads) EXPECT_EQ(zql_get_intv_max_lead(k.p), k.lead) << k.p;
}

}  // namespace
