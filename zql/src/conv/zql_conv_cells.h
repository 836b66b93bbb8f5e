// Internal: the cell registry. Each family of cells lists the routines it
// builds by name; the tables name a routine for every cell, and a name that
// no family lists yet is served by the seam of its table (-70008).
#pragma once

#include "zql/src/conv/zql_conv.h"

#define ZQL_CONV_C2D 0
#define ZQL_CONV_D2C 1
#define ZQL_CONV_D2C_EX 2

typedef struct zql_conv_cell_def {
  const char *name;
  sdint4 table;  // ZQL_CONV_C2D, _D2C or _D2C_EX
  void (*fn)(void);
} zql_conv_cell_def;

#define ZQL_CONV_CELL(table, fn) \
  { #fn, table, reinterpret_cast < void (*)(void)>(&fn) }

// Families of cells: database numbers into C integers, BIT, FLOAT and DOUBLE.
// Bytes of the stored form of a date-time type (DATE, TIME, DATETIME and
// their zoned and nanosecond forms); -1 for any other type.
sdint4 zql_conv_dt_rec_len(sdint4 type);
// 1 for the date-time types with a zone (their values' zones are checked
// with the rest of the value, kxtime_value_is_valid), 0 for any other.
int zql_conv_dt_zoned(sdint4 type);

extern const zql_conv_cell_def zql_conv_d2c_num_cells[];
extern const sdint4 zql_conv_d2c_num_n_cells;
extern const zql_conv_cell_def zql_conv_c2d_num_cells[], zql_conv_c2d_dec_cells[],
    zql_conv_c2d_char_cells[];
extern const sdint4 zql_conv_c2d_num_n_cells, zql_conv_c2d_dec_n_cells, zql_conv_c2d_char_n_cells;
extern const zql_conv_cell_def zql_conv_d2c_nrow_cells[];
extern const sdint4 zql_conv_d2c_nrow_n_cells;
extern const zql_conv_cell_def zql_conv_d2c_numeric_cells[];
extern const sdint4 zql_conv_d2c_numeric_n_cells;
extern const zql_conv_cell_def zql_conv_d2c_char_cells[];
extern const sdint4 zql_conv_d2c_char_n_cells;
// Application text into date-time and interval columns.
extern const zql_conv_cell_def zql_conv_c2d_dt_cells[];
extern const sdint4 zql_conv_c2d_dt_n_cells;
// The C date-time structures into date-time columns.
extern const zql_conv_cell_def zql_conv_c2d_cdt_cells[];
extern const sdint4 zql_conv_c2d_cdt_n_cells;
// Database date-times and text into the C date-time structures.
extern const zql_conv_cell_def zql_conv_d2c_dt_cells[];
extern const sdint4 zql_conv_d2c_dt_n_cells;
// Integers and C intervals into interval columns; numbers, intervals and
// text into the C interval structures.
extern const zql_conv_cell_def zql_conv_iv_cells[];
extern const sdint4 zql_conv_iv_n_cells;

// Bytes, hex text, integers and rowids into BINARY, VARBINARY, BLOB and
// ROWID; every database value into C BINARY.
extern const zql_conv_cell_def zql_conv_lob_cells[];
extern const sdint4 zql_conv_lob_n_cells;
// Object handles and class images into and out of CLASS, RECORD, ARRAY,
// SARRAY and class-typed BLOB columns; bfile handles and text into BFILE
// columns, and BFILE values into bfile handles.
extern const zql_conv_cell_def zql_conv_obj_cells[];
extern const sdint4 zql_conv_obj_n_cells;
// The class-typed part of BINARY into BLOB.
extern "C" sdint4 zql_cbin2dblob_cls(const void *src, slength src_len, void *dst, ulength dst_cap,
                                     const dtype *t, zone_info *ctx, slength *written,
                                     slength *src_chars, slength *src_bytes);
// One C interval structure from a day-time interval of a column's kind.
extern "C" void zql_divDT2cbin_low(const struct interval_dt *v, raza_interval_struct *iv,
                                   sdint4 kind);

// Fills the C TIMESTAMP structure at out (16 bytes) with all seven fields of
// time.
extern "C" void zql_ddt_set_cdt_val(const struct kxtime *time, void *out);

// The routine a table names, resolved: the cell, or the seam of the table;
// null for a named routine of another table kind or an unknown name.
zql_c2d_cell zql_conv_c2d_by_name(const char *name);
zql_d2c_cell zql_conv_d2c_by_name(const char *name);
zql_d2c_ex_cell zql_conv_d2c_ex_by_name(const char *name);

// The resolved tables: c2d[c_type * 29 + client], d2c and d2c_ex
// [client * 35 + c_type]; null entries are empty cells.
extern const zql_c2d_cell *zql_conv_c2d_map(void);
extern const zql_d2c_cell *zql_conv_d2c_map(void);
extern const zql_d2c_ex_cell *zql_conv_d2c_ex_map(void);

namespace zql_conv {

// The C integer, BIT and floating-point targets of database numbers.
enum class int_target { ssint, usint, sint, uint, stint, utint, sbint, ubint, bit, flt, dbl };

// Where a floating-point value must lie to become integer target t before
// it is truncated toward zero: [lo, hi], or [lo, hi) when hi_open (the 64-bit
// limits are not doubles). NaN lies nowhere.
struct real_range {
  double lo, hi;
  bool hi_open;
};
constexpr real_range real_range_of(int_target t) {
  switch (t) {
    case int_target::ssint:
      return {-32768.0, 32767.0, false};
    case int_target::usint:
      return {0, 65535.0, false};
    case int_target::sint:
      return {-2147483648.0, 2147483647.0, false};
    case int_target::uint:
      return {0, 4294967295.0, false};
    case int_target::stint:
      return {-128.0, 127.0, false};
    case int_target::utint:
      return {0, 255.0, false};
    case int_target::sbint:
      return {-9223372036854775808.0, 9223372036854775808.0, true};
    default:  // ubint
      return {0, 18446744073709551616.0, true};
  }
}
constexpr bool in_real_range(int_target t, double x) {
  const real_range r = real_range_of(t);
  return x >= r.lo && (r.hi_open ? x < r.hi : x <= r.hi);
}

}  // namespace zql_conv
