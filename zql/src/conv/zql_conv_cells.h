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
