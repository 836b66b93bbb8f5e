// The three conversion tables. Each is written once below as a matrix of
// marks with the short forms that make the routine names: x is the routine
// of the table's naming pattern, a letter a routine of its legend, D the
// routine of the DEFAULT C type, '.' an empty cell. The matrices are the
// source of truth; the tables of routines are resolved from them once.
#include <cstring>
#include <initializer_list>

#include "zql/src/conv/zql_conv_cells.h"

namespace {

// Resolves one conversion routine for each pair of C type and client type in three tables. build()
// reads a mark from a matrix, turns it into a routine name through the short forms, a default list
// or a legend, and searches the cell lists of the conversion families for that name. The result
// sits in one static object that get_tables() fills on first use; the map getters and the two cell
// queries go through it, so they can be called in any order. The by-name lookups search the family
// lists directly and need no built table.
constexpr int kC = ZQL_CONV_N_CTYPE;
constexpr int kT = ZQL_CONV_N_CLIENT;
// Size of a name with its terminating NUL, so 39 characters fit. The longest name formed from the
// lists below, zql_dfloat2cfloat_ex, has 20. put_name() cuts a longer one without an error, and a
// cut name would then match no registered routine.
constexpr int kNameMax = 40;

// Short forms of the C types (index = C type; DEFAULT has none).
const char *const kCShortD2c[kC] = {"nchr", "ssint", "usint", "sint",  "uint",  "float", "doub",
                                    "bit",  "stint", "utint", "sbint", "ubint", "bin",   "date",
                                    "tm",   "tmsp",  "num",   "ivY",   "ivM",   "ivD",   "ivH",
                                    "ivMI", "ivS",   "ivYM",  "ivDH",  "ivDMI", "ivDS",  "ivHMI",
                                    "ivHS", "ivMIS", "",      "cls",   "rec",   "arr",   "sarr"};
// Kept apart from the list above because entries 0 to 4 differ by direction: C type 3 is slong
// here and sint there, giving zql_cslong2dint one way and zql_dint2csint the other. Entry 30 is an
// empty text that no name uses, as the DEFAULT row and columns hold just D and '.' marks.
const char *const kCShortC2d[kC] = {"chr",  "sshort", "ushort", "slong", "ulong", "float", "doub",
                                    "bit",  "stint",  "utint",  "sbint", "ubint", "bin",   "date",
                                    "tm",   "tmsp",   "num",    "ivY",   "ivM",   "ivD",   "ivH",
                                    "ivMI", "ivS",    "ivYM",   "ivDH",  "ivDMI", "ivDS",  "ivHMI",
                                    "ivHS", "ivMIS",  "",       "cls",   "rec",   "arr",   "sarr"};

// Short forms of the client types (index = client type; 4 has no cells).
const char *const kTShortC2d[kT] = {"chr",   "chr", "vchr",  "bit",  "",     "tint", "sint", "int",
                                    "int64", "dec", "float", "doub", "blob", "bool", "date", "tm",
                                    "dt",    "bin", "vbin",  "text", "ivYM", "ivDT", "tmtz", "tstz",
                                    "cls",   "rec", "arr",   "sarr", "rd"};
// Client types that share a short form here share their routines: 0, 1, 2 and 19 are all chr, so
// VARCHAR and TEXT to C type 3 both resolve to zql_dchr2csint. Index 8 is bint here but int64 in
// the other direction, so the two lists can't be merged.
const char *const kTShortD2c[kT] = {"chr",  "chr", "chr",   "bit",  "",     "tint", "sint", "int",
                                    "bint", "dec", "float", "doub", "bin",  "tint", "date", "tm",
                                    "dt",   "bin", "bin",   "chr",  "ivYM", "ivDT", "tmtz", "tstz",
                                    "cls",  "rec", "arr",   "sarr", "rd"};

// c2d_map: rows are C types 0..34, columns client types 0..28.
const char *const kC2d[kC] = {
    "xxxx.xxxxxxxx.xxxxxxxxxx....x",  // 0 NCHAR
    "xxxx.xxxxxxx.x.....xxx.......",  // 1 SSHORT
    "xxxx.xxxxxxx.x.....axx.......",  // 2 USHORT
    "xxxx.xxxxxxx.x.....xxx......x",  // 3 SLONG
    "xxxx.xxxxxxx.x.....xxx......x",  // 4 ULONG
    "xxxx.xxxxxxx.......x.........",  // 5 FLOAT
    "xxxx.xxxxxxx.......x.........",  // 6 DOUBLE
    "xxxx.xxxxxxx.x.....x.........",  // 7 BIT
    "xxxx.xxxxxxx.x.....xxx.......",  // 8 STINYINT
    "xxxx.xxxxxxx.x.....xxx.......",  // 9 UTINYINT
    "xxxx.xxxxxxx.x.....xxx......x",  // 10 SBIGINT
    "xxxx.xxxxxxx.x.....xxx......x",  // 11 UBIGINT
    "xxxx.xxxxxxxx.xxxxxx....x.b.x",  // 12 BINARY
    "xxx...........x.x..x.........",  // 13 DATE
    "xxx............xx..x..xx.....",  // 14 TIME
    "xxx...........xxx..x..xx.....",  // 15 TIMESTAMP
    "xxxx.xxxxxxx.......x.........",  // 16 NUMERIC
    "iiix.xxxxxxx.......ix........",  // 17 INTERVAL_YEAR
    "iiix.xxxxxxx.......ix........",  // 18 INTERVAL_MONTH
    "iiix.xxxxxxx.......i.x.......",  // 19 INTERVAL_DAY
    "iiix.xxxxxxx.......i.x.......",  // 20 INTERVAL_HOUR
    "iiix.xxxxxxx.......i.x.......",  // 21 INTERVAL_MINUTE
    "iiix.xxxxxxx.......i.x.......",  // 22 INTERVAL_SECOND
    "iii................ix........",  // 23 INTERVAL_YEAR_TO_MONTH
    "iii................i.x.......",  // 24 INTERVAL_DAY_TO_HOUR
    "iii................i.x.......",  // 25 INTERVAL_DAY_TO_MINUTE
    "iii................i.x.......",  // 26 INTERVAL_DAY_TO_SECOND
    "iii................i.x.......",  // 27 INTERVAL_HOUR_TO_MINUTE
    "iii................i.x.......",  // 28 INTERVAL_HOUR_TO_SECOND
    "iii................i.x.......",  // 29 INTERVAL_MINUTE_TO_SECOND
    "DDDD.DDDDDDDDDDDDDDDD.DD.....",  // 30 DEFAULT
    "............x...........x....",  // 31 CLASS
    ".........................x...",  // 32 RECORD
    "............c...........d.x..",  // 33 ARRAY
    "...........................x.",  // 34 SARRAY
};
// Routine for each D in row 30 of kC2d, indexed by client type. The null entries (4, 21 and 24 to
// 28) line up with the '.' marks of that row, and both must change together: a D over a null entry
// would give an empty cell. Entry 13, zql_cslong2dbool, is the same routine that the SLONG row
// forms by pattern for BOOLEAN.
const char *const kC2dDefault[kT] = {"zql_cchr2dchr",
                                     "zql_cchr2dchr",
                                     "zql_cchr2dvchr",
                                     "zql_cbit2dbit",
                                     nullptr,
                                     "zql_cstint2dtint",
                                     "zql_csshort2dsint",
                                     "zql_cslong2dint",
                                     "zql_csbint2dint64",
                                     "zql_cchr2ddec",
                                     "zql_cfloat2dfloat",
                                     "zql_cdoub2ddoub",
                                     "zql_cbin2dblob",
                                     "zql_cslong2dbool",
                                     "zql_cdate2ddate",
                                     "zql_ctm2dtm",
                                     "zql_ctmsp2ddt",
                                     "zql_cbin2dbin",
                                     "zql_cbin2dvbin",
                                     "zql_cchr2dtext",
                                     "zql_civYM2divYM",
                                     nullptr,
                                     "zql_cchr2dtmtz",
                                     "zql_cchr2dtstz",
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

// d2c_map: rows are client types 0..28, columns C types 0..34.
const char *const kD2c[kT] = {
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxD....",  // 0 CHAR
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxD....",  // 1 CHAR (second form)
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxD....",  // 2 VARCHAR
    "xxxxxxxxxxxxx...x.............D....",  // 3 BIT
    "...................................",  // 4 (none)
    "xxxxxxxxxxxxx...xxxxxxx.......D....",  // 5 TINYINT
    "xxxxxxxxxxxxx...xxxxxxx.......D....",  // 6 SMALLINT
    "xxxxxxxxxxxxx...xxxxxxx.......D....",  // 7 INT
    "xxxxxxxxxxxxx...xxxxxxx.......D....",  // 8 BIGINT
    "xxxxxxxxxxxxx...xxxxxxx.......D....",  // 9 DEC
    "xxxxxxxxxxxxx...xxxxxxx.......D....",  // 10 FLOAT
    "xxxxxxxxxxxxx...xxxxxxx.......D....",  // 11 DOUBLE
    "x...........x.................Da.a.",  // 12 BLOB
    ".xxxx..xxxxx..................D....",  // 13 BOOLEAN
    "x...........xx.b..............D....",  // 14 DATE
    "x...........x.xb..............D....",  // 15 TIME
    "x...........xxxx..............D....",  // 16 TIMESTAMP
    "x.........xxx.................D....",  // 17 BINARY
    "x...........x.................D....",  // 18 VARBINARY
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxD....",  // 19 TEXT
    "xxxxxxxxxxxxx...xxx....x...........",  // 20 INTERVAL YM
    "xxxxxxxxxxxxx...x..xxxx.xxxxxx.....",  // 21 INTERVAL DT
    "x.............................D....",  // 22 TIME TZ
    "x..............x..............D....",  // 23 TIMESTAMP TZ
    "............x..................x.c.",  // 24 CLASS
    "................................x..",  // 25 RECORD
    "............d....................x.",  // 26 ARRAY
    "..................................x",  // 27 SARRAY
    "x..xx.....xxx......................",  // 28 ROWID
};
// The DEC entry is the text cell; the dispatcher turns DEFAULT on a DEC of
// precision and scale 0 into DOUBLE when the module's DEC2DOUB is on.
const char *const kD2cDefault[kT] = {"zql_dchr2cnchr",
                                     "zql_dchr2cnchr",
                                     "zql_dchr2cnchr",
                                     "zql_dbit2cbit",
                                     nullptr,
                                     "zql_dtint2cstint",
                                     "zql_dsint2cssint",
                                     "zql_dint2csint",
                                     "zql_dbint2csbint",
                                     "zql_ddec2cnchr",
                                     "zql_dfloat2cfloat",
                                     "zql_ddoub2cdoub",
                                     "zql_dbin2cbin",
                                     "zql_dtint2csint",
                                     "zql_ddate2cdate",
                                     "zql_dtm2ctm",
                                     "zql_ddt2ctmsp",
                                     "zql_dbin2cbin",
                                     "zql_dbin2cbin",
                                     "zql_dchr2cnchr",
                                     nullptr,
                                     nullptr,
                                     "zql_dtmtz2cnchr",
                                     "zql_dtstz2cnchr",
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

// d2c_map_ex: as d2c_map; BIT, TINYINT and SMALLINT columns are held as
// 32-bit integers in a batch and take the short form int.
const char *const kD2cEx[kT] = {
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxD....",  // 0 CHAR
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxD....",  // 1 CHAR (second form)
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxD....",  // 2 VARCHAR
    "xxxxxxxxabxxc...x.............D....",  // 3 BIT
    "...................................",  // 4 (none)
    "xdxxxxxxabxxe...xxxxxxx.......D....",  // 5 TINYINT
    "xdxxxxxxxxxxf...xxxxxxx.......D....",  // 6 SMALLINT
    "xxxxxxxxxxxxx...xxxxxxx.......D....",  // 7 INT
    "xxxxxxxxxxxxx...xxxxxxx.......D....",  // 8 BIGINT
    "xxxxxxxxxxxxg...xxxxxxx.......D....",  // 9 DEC
    "xxxxxxxxxxxxx...xxxxxxx.......D....",  // 10 FLOAT
    "xxxxxxxxxxxxx...xxxxxxx.......D....",  // 11 DOUBLE
    "...................................",  // 12 BLOB
    "...................................",  // 13 BOOLEAN
    "x...........hx.j..............D....",  // 14 DATE
    "k...........m.xj..............D....",  // 15 TIME
    "k...........jhmj..............D....",  // 16 TIMESTAMP
    "x.........xxx.................D....",  // 17 BINARY
    "x...........x.................D....",  // 18 VARBINARY
    "...................................",  // 19 TEXT
    "xxxxxxxxxxxxx...xxx....x...........",  // 20 INTERVAL YM
    "xxxxxxxxxxxxx...x..xxxx.xxxxxx.....",  // 21 INTERVAL DT
    "k.............................D....",  // 22 TIME TZ
    "k..............j..............D....",  // 23 TIMESTAMP TZ
    "...................................",  // 24 CLASS
    "...................................",  // 25 RECORD
    "...................................",  // 26 ARRAY
    "...................................",  // 27 SARRAY
    "x..xx.....xxx......................",  // 28 ROWID
};
// Routine for each D in column 30 of kD2cEx, indexed by client type; the nulls match the '.' marks
// there. TINYINT and SMALLINT name their own routines here, zql_dtint2cstint_ex and
// zql_dsint2cssint_ex, where the pattern with its int source form would give zql_dint2cstint_ex
// and zql_dint2cssint_ex.
const char *const kD2cExDefault[kT] = {"zql_dchr2cnchr_ex",
                                       "zql_dchr2cnchr_ex",
                                       "zql_dchr2cnchr_ex",
                                       "zql_dint2cbit_ex",
                                       nullptr,
                                       "zql_dtint2cstint_ex",
                                       "zql_dsint2cssint_ex",
                                       "zql_dint2csint_ex",
                                       "zql_dbint2csbint_ex",
                                       "zql_ddec2cnchr_ex",
                                       "zql_dfloat2cfloat_ex",
                                       "zql_ddoub2cdoub_ex",
                                       nullptr,
                                       nullptr,
                                       "zql_ddate2cdate_ex",
                                       "zql_dtm2ctm_ex",
                                       "zql_ddt2cdt_ex",
                                       "zql_dbin2cbin_ex",
                                       "zql_dbin2cbin_ex",
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       "zql_ddate2cnchr_ex",
                                       "zql_ddate2cnchr_ex",
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};

// Gives the full routine name for a letter in kC2d. A new letter in the matrix needs a case here
// too, because null makes build() treat the cell as empty.
const char *c2d_legend(char m, int client) {
  switch (m) {
    case 'i':
      // The mark i stands in columns 0, 1, 2 and 19, and it alone depends on the column: 2 gives
      // the VARCHAR routine, 19 the TEXT routine, and the two CHAR forms share the last one.
      return client == 2 ? "zql_cinterval2dvchr"
                         : (client == 19 ? "zql_cinterval2dtext" : "zql_cinterval2dchr");
    case 'a':
      return "zql_cushott2dtext";
    case 'b':
      // Column 26 of the BINARY row reuses the routine that the pattern gives for column 24. The
      // marks c and d do the same for row 33, which borrows the routines of the CLASS row.
      return "zql_cbin2dcls";
    case 'c':
      return "zql_ccls2dblob";
    case 'd':
      return "zql_ccls2dcls";
  }
  return nullptr;
}

// Letters belong to one table: a here has nothing to do with a in kC2d. They name cells whose
// routine differs from the pattern. For BLOB to CLASS the pattern would give zql_dbin2ccls, since
// client type 12 has the short form bin, while a gives zql_dblob2ccls.
const char *d2c_legend(char m) {
  switch (m) {
    case 'a':
      return "zql_dblob2ccls";
    case 'b':
      // DATE and TIME columns read as C type 15 share the routine that the TIMESTAMP row forms by
      // pattern, dt plus tmsp.
      return "zql_ddt2ctmsp";
    case 'c':
      return "zql_dcls2ccls";
    case 'd':
      return "zql_dcls2cbin";
  }
  return nullptr;
}

// Many of these letters point a cell at a routine that another cell gets by pattern. DEC to BINARY
// (g) uses zql_ddec2cnum_ex, the routine of the NUMERIC column, and k sends TIME, TIMESTAMP and
// the two zoned types to the text routine of DATE.
const char *d2c_ex_legend(char m) {
  switch (m) {
    case 'a':
      return "zql_dtint2cstint_ex";
    case 'b':
      return "zql_dtint2cutint_ex";
    case 'c':
      return "zql_dbit2cbin_ex";
    case 'd':
      return "zql_dsint2cssint_ex";
    case 'e':
      return "zql_dtint2cbin_ex";
    case 'f':
      return "zql_dsint2cbin_ex";
    case 'g':
      return "zql_ddec2cnum_ex";
    case 'h':
      return "zql_ddate2cdate_ex";
    case 'j':
      return "zql_ddt2cdt_ex";
    case 'k':
      return "zql_ddate2cnchr_ex";
    case 'm':
      return "zql_dtm2ctm_ex";
  }
  return nullptr;
}

// ---- seams: named routines whose family is not built yet ----

sdint4 c2d_seam(const void *, slength, void *, ulength, const dtype *, zone_info *, slength *,
                slength *, slength *) {
  // A cell that has a name but no registered routine points here, so a call through it gets an
  // error code and no output argument is written. An empty cell holds null instead.
  return EC_ZQL_TYPE_NOT_CONVERTIBLE;
}
// Each table has its own seam because the three routine types differ in their parameters, and
// calling a function through a pointer of another type is undefined.
sdint4 d2c_seam(const void *, udint4, const dtype *, void *, slength, zone_info *, udint4 *,
                slength *, slength *) {
  return EC_ZQL_TYPE_NOT_CONVERTIBLE;
}
sdint4 d2c_ex_seam(const bdta3_col *, udint4, udint4, const dtype *, zone_info *, sdint4 *,
                   slength *, col_bind_buf *, row_err_info *) {
  return EC_ZQL_TYPE_NOT_CONVERTIBLE;
}

// One family's list of named routines. n points to the count and is read during the search, so
// kFamilies holds nothing but addresses.
struct family {
  const zql_conv_cell_def *cells;
  const sdint4 *n;
};
// A routine is found only when its family is listed here; otherwise its cells stay seams. The
// order matters only if a name is registered twice for the same table, and then the first one
// wins.
const family kFamilies[] = {
    {zql_conv_d2c_num_cells, &zql_conv_d2c_num_n_cells},
    {zql_conv_c2d_num_cells, &zql_conv_c2d_num_n_cells},
    {zql_conv_c2d_dec_cells, &zql_conv_c2d_dec_n_cells},
    {zql_conv_c2d_char_cells, &zql_conv_c2d_char_n_cells},
    {zql_conv_d2c_nrow_cells, &zql_conv_d2c_nrow_n_cells},
    {zql_conv_d2c_numeric_cells, &zql_conv_d2c_numeric_n_cells},
    {zql_conv_d2c_char_cells, &zql_conv_d2c_char_n_cells},
    {zql_conv_c2d_dt_cells, &zql_conv_c2d_dt_n_cells},
    {zql_conv_d2c_dt_cells, &zql_conv_d2c_dt_n_cells},
    {zql_conv_c2d_cdt_cells, &zql_conv_c2d_cdt_n_cells},
    {zql_conv_iv_cells, &zql_conv_iv_n_cells},
    {zql_conv_lob_cells, &zql_conv_lob_n_cells},
    {zql_conv_obj_cells, &zql_conv_obj_n_cells},
};

// Finds a routine by exact name within one table, or gives null. The table has to match as well as
// the name because the callers cast fn to that table's routine type; an entry of another table
// would be called with the wrong arguments.
const zql_conv_cell_def *find_cell(const char *name, int table) {
  if (name == nullptr) return nullptr;
  for (const family &f : kFamilies)
    for (sdint4 k = 0; k < *f.n; ++k)
      if (f.cells[k].table == table && strcmp(f.cells[k].name, name) == 0) return &f.cells[k];
  return nullptr;
}

// Everything known about the cells, in parallel arrays that share the index from idx(). With 35 C
// types and 29 client types each table has 1015 cells, so the names alone take 3 * 1015 * 40 =
// 121800 bytes, which is why the object is static and not on the stack.
struct tables {
  char name[3][kC * kT][kNameMax];  // empty: an empty cell
  signed char built[3][kC * kT];    // 1 built, 0 seam, -1 empty
  zql_c2d_cell c2d[kC * kT];
  zql_d2c_cell d2c[kC * kT];
  zql_d2c_ex_cell d2c_ex[kC * kT];
};

// Joins five pieces into a name. No piece may be null; callers pass "" for those they don't need.
void put_name(char *out, const char *a, const char *b, const char *c, const char *d,
              const char *e) {
  out[0] = 0;
  // The room left is worked out again for each piece, less one byte for the NUL that strncat adds:
  // after "zql_c" it is 40 - 1 - 5 = 34.
  for (const char *p : {a, b, c, d, e}) strncat(out, p, kNameMax - 1 - strlen(out));
}

// Index of a cell in every table: C-to-database by C type first, the
// database-to-C tables by client type first.
int idx(int table, int c, int t) { return table == ZQL_CONV_C2D ? c * kT + t : t * kC + c; }

// Fills every slot of the three tables, going from mark to name, from name to definition, and from
// definition to pointer. It must finish before anyone reads the tables, which get_tables()
// ensures.
void build(tables *tb) {
  for (int c = 0; c < kC; ++c) {
    for (int t = 0; t < kT; ++t) {
      for (int table = 0; table < 3; ++table) {
        // The same pair lands at a different index in each kind of table: C type 3 with client
        // type 7 is 3 * 29 + 7 = 94 in the C-to-database table and 7 * 35 + 3 = 248 in the other
        // two.
        int k = idx(table, c, t);
        char *nm = tb->name[table][k];
        // The empty name marks an empty cell. It stays in place for a '.' mark and for a letter or
        // default without a name, and the steps after the branches test nothing else.
        nm[0] = 0;
        const char *legend = nullptr;
        char m;
        if (table == ZQL_CONV_C2D) {
          m = kC2d[c][t];
          // For C type 3 and client type 7 the pieces zql_c, slong, 2d and int give
          // zql_cslong2dint.
          if (m == 'x')
            put_name(nm, "zql_c", kCShortC2d[c], "2d", kTShortC2d[t], "");
          else if (m == 'D')
            legend = kC2dDefault[t];
          else if (m != '.')
            legend = c2d_legend(m, t);
        } else if (table == ZQL_CONV_D2C) {
          // The database-to-C matrices have client types as rows, so the subscripts swap here and
          // in the last branch.
          m = kD2c[t][c];
          if (m == 'x')
            put_name(nm, "zql_d", kTShortD2c[t], "2c", kCShortD2c[c], "");
          else if (m == 'D')
            legend = kD2cDefault[t];
          else if (m != '.')
            legend = d2c_legend(m);
        } else {
          m = kD2cEx[t][c];
          // Batches hold BIT, TINYINT and SMALLINT as 32-bit integers.
          const char *src = (t == 3 || t == 5 || t == 6) ? "int" : kTShortD2c[t];
          // With int as the source, TINYINT, SMALLINT and INT to C type 3 all give
          // zql_dint2csint_ex. Cells that need the real column type carry a letter instead, such
          // as d for C type 1.
          if (m == 'x')
            put_name(nm, "zql_d", src, "2c", kCShortD2c[c], "_ex");
          else if (m == 'D')
            legend = kD2cExDefault[t];
          else if (m != '.')
            legend = d2c_ex_legend(m);
        }
        // Copying the name lets default and legend cells take the same lookup as pattern cells,
        // and lets zql_conv_cell_name() report them all from one array.
        if (legend != nullptr) put_name(nm, legend, "", "", "", "");
        const zql_conv_cell_def *def = find_cell(nm[0] ? nm : nullptr, table);
        // Tells a seam from a real routine, which the pointer alone doesn't show: both are
        // non-null.
        tb->built[table][k] = nm[0] == 0 ? -1 : (def != nullptr ? 1 : 0);
        // fn is kept in one common type and must be cast back to the exact type of this table
        // before a call. Null is stored for an empty cell, so whoever uses a map has to test the
        // entry first.
        if (table == ZQL_CONV_C2D)
          tb->c2d[k] =
              nm[0] == 0 ? nullptr : (def ? reinterpret_cast<zql_c2d_cell>(def->fn) : &c2d_seam);
        else if (table == ZQL_CONV_D2C)
          tb->d2c[k] =
              nm[0] == 0 ? nullptr : (def ? reinterpret_cast<zql_d2c_cell>(def->fn) : &d2c_seam);
        else
          tb->d2c_ex[k] = nm[0] == 0
                              ? nullptr
                              : (def ? reinterpret_cast<zql_d2c_ex_cell>(def->fn) : &d2c_ex_seam);
      }
    }
  }
}

// C++ runs the initializer of a local static once, and other threads that arrive meanwhile wait
// for it, so no caller sees a half-filled table. build() must not call this function, since
// re-entering the initialization is undefined.
const tables &get_tables() {
  // Built on first use, read-only afterwards.
  static tables *tb = [] {
    static tables t;
    build(&t);
    return &t;
  }();
  return *tb;
}

}  // namespace

// Flat array indexed by C type * 29 + client type; null entries are empty cells. The array lives
// until the program ends and isn't the caller's to free.
const zql_c2d_cell *zql_conv_c2d_map(void) { return get_tables().c2d; }
// Indexed the other way round from the map above, by client type * 35 + C type, as is the next
// one.
const zql_d2c_cell *zql_conv_d2c_map(void) { return get_tables().d2c; }
const zql_d2c_ex_cell *zql_conv_d2c_ex_map(void) { return get_tables().d2c_ex; }

// Unlike a map entry, the result is never null: an unknown name, or a null one, gives the seam. A
// caller therefore learns that there is no routine from the code the call returns.
zql_c2d_cell zql_conv_c2d_by_name(const char *name) {
  const zql_conv_cell_def *d = find_cell(name, ZQL_CONV_C2D);
  return d ? reinterpret_cast<zql_c2d_cell>(d->fn) : &c2d_seam;
}
zql_d2c_cell zql_conv_d2c_by_name(const char *name) {
  const zql_conv_cell_def *d = find_cell(name, ZQL_CONV_D2C);
  return d ? reinterpret_cast<zql_d2c_cell>(d->fn) : &d2c_seam;
}
// The _ex suffix is part of the name to pass; without it the search finds no entry that was
// registered with it.
zql_d2c_ex_cell zql_conv_d2c_ex_by_name(const char *name) {
  const zql_conv_cell_def *d = find_cell(name, ZQL_CONV_D2C_EX);
  return d ? reinterpret_cast<zql_d2c_ex_cell>(d->fn) : &d2c_ex_seam;
}

// Takes the C type before the client type for all three tables and leaves the swap to idx(). Null
// means either a number out of range or an empty cell.
extern "C" const char *zql_conv_cell_name(sdint4 table, sdint4 c_type, sdint4 client_type) {
  if (table < 0 || table > 2 || c_type < 0 || c_type >= kC || client_type < 0 || client_type >= kT)
    return nullptr;
  const char *nm = get_tables().name[table][idx(table, c_type, client_type)];
  return nm[0] ? nm : nullptr;
}

extern "C" sdint4 zql_conv_cell_built(sdint4 table, sdint4 c_type, sdint4 client_type) {
  // This call also checks the ranges, so the index below stays within the array. The result -1
  // covers both bad numbers and empty cells.
  if (zql_conv_cell_name(table, c_type, client_type) == nullptr) return -1;
  return get_tables().built[table][idx(table, c_type, client_type)];
}
