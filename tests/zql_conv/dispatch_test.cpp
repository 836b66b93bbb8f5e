// The conversion tables, the three dispatchers and the per-row routines.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "batch_fixture.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/zql_handles.h"

using namespace convtest;

namespace {

// Turns a missing name into an empty string, so that the expectation tables can write "" for an
// empty cell and EXPECT_STREQ does not have to compare against null.
const char *name(int table, int c, int t) {
  const char *n = zql_conv_cell_name(table, c, t);
  return n ? n : "";
}

// A sample of positions where a type borrows another type's cell, where DEFAULT picks a concrete C
// type, or where a cell is empty. These choices cannot be derived from the position alone, so a
// change in the tables has to show up here.
TEST(ConvTables, CellsThatCarryMeaning) {
  struct Case {
    // The position: which table, the C type and the client type of the column, given as its
    // number.
    int table, c, t;
    const char *want;
  } cases[] = {
      {ZQL_CONV_C2D, RAZA_C_SLONG, 7, "zql_cslong2dint"},
      {ZQL_CONV_C2D, RAZA_C_SBIGINT, 8, "zql_csbint2dint64"},
      {ZQL_CONV_C2D, RAZA_C_USHORT, 19, "zql_cushott2dtext"},  // the name as it is
      {ZQL_CONV_C2D, RAZA_C_INTERVAL_DAY, 2, "zql_cinterval2dvchr"},
      {ZQL_CONV_C2D, RAZA_C_INTERVAL_DAY, 19, "zql_cinterval2dtext"},
      {ZQL_CONV_C2D, RAZA_C_INTERVAL_DAY, 1, "zql_cinterval2dchr"},
      {ZQL_CONV_C2D, RAZA_C_BINARY, 26, "zql_cbin2dcls"},
      {ZQL_CONV_C2D, RAZA_C_ARRAY, 24, "zql_ccls2dcls"},
      {ZQL_CONV_C2D, RAZA_C_DEFAULT, 9, "zql_cchr2ddec"},
      {ZQL_CONV_C2D, RAZA_C_DEFAULT, 13, "zql_cslong2dbool"},
      {ZQL_CONV_C2D, RAZA_C_DEFAULT, 21, ""},  // INTERVAL DT has no DEFAULT
      {ZQL_CONV_C2D, RAZA_C_FLOAT, 13, ""},
      {ZQL_CONV_D2C, RAZA_C_SLONG, 7, "zql_dint2csint"},
      {ZQL_CONV_D2C, RAZA_C_SLONG, 13, "zql_dtint2csint"},  // BOOLEAN reads as TINYINT
      {ZQL_CONV_D2C, RAZA_C_FLOAT, 13, ""},
      {ZQL_CONV_D2C, RAZA_C_SLONG, 19, "zql_dchr2csint"},  // TEXT shares the text cells
      {ZQL_CONV_D2C, RAZA_C_NCHAR, 12, "zql_dbin2cnchr"},
      {ZQL_CONV_D2C, RAZA_C_SLONG, 12, ""},
      {ZQL_CONV_D2C, RAZA_C_UBIGINT, 17, "zql_dbin2cubint"},
      {ZQL_CONV_D2C, RAZA_C_ULONG, 28, "zql_drd2cuint"},
      {ZQL_CONV_D2C, RAZA_C_TIMESTAMP, 14, "zql_ddt2ctmsp"},
      {ZQL_CONV_D2C, RAZA_C_DEFAULT, 9, "zql_ddec2cnchr"},
      {ZQL_CONV_D2C, RAZA_C_DEFAULT, 13, "zql_dtint2csint"},
      {ZQL_CONV_D2C, RAZA_C_DEFAULT, 20, ""},
      {ZQL_CONV_D2C, RAZA_C_INTERVAL_MINUTE_TO_SECOND, 21, "zql_divDT2civMIS"},
      {ZQL_CONV_D2C, RAZA_C_ARRAY, 24, "zql_dcls2ccls"},
      {ZQL_CONV_D2C_EX, RAZA_C_SLONG, 3, "zql_dint2csint_ex"},  // batches hold BIT as int
      {ZQL_CONV_D2C_EX, RAZA_C_STINYINT, 3, "zql_dtint2cstint_ex"},
      {ZQL_CONV_D2C_EX, RAZA_C_SSHORT, 6, "zql_dsint2cssint_ex"},
      {ZQL_CONV_D2C_EX, RAZA_C_BINARY, 9, "zql_ddec2cnum_ex"},
      {ZQL_CONV_D2C_EX, RAZA_C_NCHAR, 16, "zql_ddate2cnchr_ex"},
      {ZQL_CONV_D2C_EX, RAZA_C_DEFAULT, 3, "zql_dint2cbit_ex"},
      {ZQL_CONV_D2C_EX, RAZA_C_SLONG, 13, ""},  // BOOLEAN: one value at a time
      {ZQL_CONV_D2C_EX, RAZA_C_NCHAR, 19, ""},
  };
  for (const Case &k : cases)
    EXPECT_STREQ(name(k.table, k.c, k.t), k.want) << k.table << " " << k.c << " " << k.t;
}

TEST(ConvTables, EveryCellOfAFamilyIsNamedByATable) {
  std::set<std::string> named;
  for (int table = 0; table < 3; ++table)
    for (int c = 0; c < ZQL_CONV_N_CTYPE; ++c)
      for (int t = 0; t < ZQL_CONV_N_CLIENT; ++t)
        if (zql_conv_cell_name(table, c, t)) named.insert(zql_conv_cell_name(table, c, t));
  // Pins the size of the numeric family. Adding or removing a cell there means changing this
  // number too.
  ASSERT_EQ(zql_conv_d2c_num_n_cells, 127);
  for (sdint4 k = 0; k < zql_conv_d2c_num_n_cells; ++k)
    EXPECT_TRUE(named.count(zql_conv_d2c_num_cells[k].name)) << zql_conv_d2c_num_cells[k].name;
  // The numeric family serves every C integer, BIT, FLOAT and DOUBLE cell.
  for (int t = 0; t < ZQL_CONV_N_CLIENT; ++t)
    for (int c = RAZA_C_SSHORT; c <= RAZA_C_UBIGINT; ++c)
      if (zql_conv_cell_name(ZQL_CONV_D2C, c, t)) {
        // The reverse of the check above: a position that has a name must also have a routine
        // behind it. The loop relies on the C integer, BIT, FLOAT and DOUBLE codes lying between
        // SSHORT and UBIGINT.
        EXPECT_EQ(zql_conv_cell_built(ZQL_CONV_D2C, c, t), 1) << name(ZQL_CONV_D2C, c, t);
      }
}

// Walks the tables in both directions and calls the dispatcher for each position without a name.
// The answer must be the refusal code, whatever the source bytes are.
TEST(ConvTables, EmptyCellsAnswerNotConvertible) {
  zone_info z = default_ctx();
  udbyte src[32] = {1}, dst[64];
  udint4 used;
  slength written, total;
  for (int t = 0; t < ZQL_CONV_N_CLIENT; ++t) {
    // A type code that folds into client type t.
    sdint4 code = t == 24 ? DT_CLASS : t == 26 ? DT_ARRAY : t == 27 ? DT_SARRAY : t;
    // The type code goes in, not the client type. For 24, 26 and 27 the two differ, so those are
    // translated first, while other client types serve as their own code.
    dtype col{code, 10, 0, nullptr};
    for (int c = 0; c < ZQL_CONV_N_CTYPE; ++c) {
      if (zql_conv_cell_name(ZQL_CONV_D2C, c, t)) continue;
      EXPECT_EQ(
          zql_dtype2ctype(&col, src, 8, (sdint2)c, dst, sizeof dst, &z, 1, &used, &written, &total),
          EC_ZQL_TYPE_NOT_CONVERTIBLE)
          << t << " " << c;
    }
  }
  for (int c = 0; c < ZQL_CONV_N_CTYPE; ++c) {
    for (int t = 0; t < ZQL_CONV_N_CLIENT; ++t) {
      if (zql_conv_cell_name(ZQL_CONV_C2D, c, t)) continue;
      sdint4 code = t == 24 ? DT_CLASS : t == 26 ? DT_ARRAY : t == 27 ? DT_SARRAY : t;
      dtype col{code, 10, 0, nullptr};
      // The character and byte counts are passed as null, so this path has to answer without
      // writing to them.
      EXPECT_EQ(
          zql_ctype2dtype(src, 8, (sdint2)c, dst, sizeof dst, &col, &z, &written, nullptr, nullptr),
          EC_ZQL_TYPE_NOT_CONVERTIBLE)
          << c << " " << t;
    }
  }
}

// ---- single-value dispatchers ----

TEST(ConvDispatch, ApplicationValues) {
  zone_info z = default_ctx();
  udbyte dst[64];
  // The outputs start at 9 so that the zeros expected after the refused call prove that they were
  // cleared.
  slength w = 9, ch = 9, by = 9;
  // A BFILE column is a VARCHAR recognized by its special length and scale, so it differs from vch
  // only in those two fields.
  dtype vch = col(DT_VARCHAR, 20), intc = col(DT_INT), cls = col(DT_CLASS),
        bfile = col(DT_VARCHAR, DT_BFILE_LEN, DT_BFILE_SCALE);
  // A length without data; the outs are cleared first.
  EXPECT_EQ(zql_ctype2dtype(nullptr, 5, RAZA_C_NCHAR, dst, 64, &vch, &z, &w, &ch, &by),
            EC_ZQL_INVALID_STR_OR_BUF_LEN);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(ch, 0);
  EXPECT_EQ(by, 0);
  struct Case {
    const char *what;
    // The length told to the dispatcher. The source is "abcd" in each case, so a length of 0 or
    // below tests the length rules and not the data.
    slength len;
    sdint2 c;
    const dtype *t;
    // The server's compatible mode. In mode 2 an empty text is NULL, which turns the VARCHAR case
    // from success into EMPTY_STR_CAST. INT refuses empty text in mode 0 already, and empty binary
    // for CLASS gets past this test even in mode 2 and fails in its cell.
    sdint4 mode;
    sdint4 rc;
  } cases[] = {
      {"empty text into INT", 0, RAZA_C_NCHAR, &intc, 0, EC_ZQL_EMPTY_STR_CAST},
      {"empty text into VARCHAR reaches its cell", 0, RAZA_C_NCHAR, &vch, 0, EC_ZQL_SUCCESS},
      {"empty text into VARCHAR, empty is NULL", 0, RAZA_C_NCHAR, &vch, 2, EC_ZQL_EMPTY_STR_CAST},
      {"empty binary into CLASS reaches its cell", 0, RAZA_C_BINARY, &cls, 2,
       EC_ZQL_CONVERT_FAILURE},
      {"negative length", -5, RAZA_C_NCHAR, &vch, 0, EC_ZQL_INVALID_STR_OR_BUF_LEN},
      {"negative length of BINARY", -5, RAZA_C_BINARY, &vch, 0, EC_ZQL_INVALID_STR_OR_BUF_LEN},
      {"negative length of DEFAULT", -1, RAZA_C_DEFAULT, &vch, 0, EC_ZQL_INVALID_STR_OR_BUF_LEN},
      {"a fixed-size type ignores its length", -5, RAZA_C_SLONG, &intc, 0, EC_ZQL_SUCCESS},
      {"text of NUL-terminated length", DSQL_NTS, RAZA_C_NCHAR, &vch, 0, EC_ZQL_SUCCESS},
      {"C type 999", 4, RAZA_C_LOB_HANDLE, &vch, 0, EC_ZQL_TYPE_NOT_CONVERTIBLE},
      {"C type 1000", 4, RAZA_C_RSET, &vch, 0, EC_ZQL_TYPE_NOT_CONVERTIBLE},
      {"C type 1001", 4, RAZA_C_WCHAR, &vch, 0, EC_ZQL_TYPE_NOT_CONVERTIBLE},
      {"C type 1003", 4, RAZA_C_CHAR, &vch, 0, EC_ZQL_TYPE_NOT_CONVERTIBLE},
      {"C type -1", 4, -1, &vch, 0, EC_ZQL_TYPE_NOT_CONVERTIBLE},
      {"C type 1002 on VARCHAR", 4, RAZA_C_BFILE, &vch, 0, EC_ZQL_TYPE_NOT_CONVERTIBLE},
      {"C type 35", 4, 35, &vch, 0, EC_ZQL_TYPE_NOT_CONVERTIBLE},
      {"SLONG on a BFILE column", 4, RAZA_C_SLONG, &bfile, 0, EC_ZQL_TYPE_NOT_CONVERTIBLE},
  };
  for (const Case &k : cases) {
    // The context is shared by the cases, so the mode is set again for each one and put back to 0
    // after the loop.
    z.svr_compat_mode = k.mode;
    EXPECT_EQ(zql_ctype2dtype("abcd", k.len, k.c, dst, 64, k.t, &z, &w, &ch, &by), k.rc) << k.what;
  }
  // A NUL-terminated length counts up to the NUL; without data it is refused.
  z.svr_compat_mode = 0;
  ASSERT_EQ(zql_ctype2dtype("abcd", DSQL_NTS, RAZA_C_NCHAR, dst, 64, &vch, &z, &w, &ch, &by),
            EC_ZQL_SUCCESS);
  // The four characters of "abcd" without the NUL that ended the count.
  EXPECT_EQ(w, 4);
  EXPECT_EQ(by, 4);
  EXPECT_EQ(zql_ctype2dtype(nullptr, DSQL_NTS, RAZA_C_NCHAR, dst, 64, &vch, &z, &w, &ch, &by),
            EC_ZQL_INVALID_STR_OR_BUF_LEN);
  // A type code beyond the client types has no cell.
  dtype unknown = col(DT_UNKNOWN);
  EXPECT_EQ(zql_ctype2dtype("1", 1, RAZA_C_NCHAR, dst, 64, &unknown, &z, &w, &ch, &by),
            EC_ZQL_TYPE_NOT_CONVERTIBLE);
}

TEST(ConvDispatch, DatabaseValues) {
  dtype vch = col(DT_VARCHAR, 20), bfile = col(DT_VARCHAR, DT_BFILE_LEN, DT_BFILE_SCALE),
        blob = col(DT_BLOB);
  std::vector<udbyte> blanks = {' ', ' ', ' '};
  // Text that is blank or empty has no number in it and is refused with ILLEGAL_CHAR. The next two
  // lines show the same for an empty source and for CLOB into BIT.
  EXPECT_EQ(fetch(vch, blanks, RAZA_C_SLONG).rc, EC_ZQL_ILLEGAL_CHAR);
  EXPECT_EQ(fetch(vch, {}, RAZA_C_DOUBLE).rc, EC_ZQL_ILLEGAL_CHAR);
  EXPECT_EQ(fetch(col(DT_CLOB), blanks, RAZA_C_BIT).rc, EC_ZQL_ILLEGAL_CHAR);
  // Into NCHAR and BINARY blanks are a value.
  fetched f = fetch(vch, blanks, RAZA_C_NCHAR);
  EXPECT_EQ(f.rc, EC_ZQL_SUCCESS);
  // Reading the buffer as a C string relies on the NUL that an NCHAR target writes after the text,
  // since fetch fills the buffer with 0xAB.
  EXPECT_EQ(std::string((const char *)f.out), "   ");
  EXPECT_EQ(zql_conv_cell_built(ZQL_CONV_D2C, RAZA_C_NCHAR, DT_VARCHAR), 1);
  EXPECT_EQ(fetch(blob, {1}, RAZA_C_SLONG).rc, EC_ZQL_TYPE_NOT_CONVERTIBLE);
  EXPECT_EQ(fetch(bfile, {'a'}, RAZA_C_SLONG).rc, EC_ZQL_TYPE_NOT_CONVERTIBLE);
  EXPECT_EQ(fetch(vch, {'1'}, RAZA_C_BFILE).rc, EC_ZQL_TYPE_NOT_CONVERTIBLE);
  // These C types have no column in the tables, so they must be turned away before they are used
  // as an index.
  for (sdint2 c : {RAZA_C_LOB_HANDLE, RAZA_C_RSET, RAZA_C_WCHAR, RAZA_C_CHAR, 35, -1})
    EXPECT_EQ(fetch(vch, {'1'}, c).rc, EC_ZQL_TYPE_NOT_CONVERTIBLE) << c;
  // A negative capacity is refused before the value is looked at, although '1' would convert.
  EXPECT_EQ(fetch(vch, {'1'}, RAZA_C_SLONG, nullptr, -1).rc, EC_ZQL_INVALID_STR_OR_BUF_LEN);
  // TIMESTAMP with nanoseconds folds into TIMESTAMP.
  EXPECT_EQ(zql_get_client_dtype(DT_DATETIME2), DT_DATETIME);
  // DEFAULT on a DEC(0,0) is a DOUBLE only with DEC2DOUB on.
  dtype dec00 = col(DT_DEC, 0, 0), dec102 = col(DT_DEC, 10, 2);
  std::vector<udbyte> v = dec_rec("1.25");
  // The switch belongs to a module-wide structure that other tests read as well, so its value is
  // saved and put back at the end. The checks in between are EXPECTs, which do not leave the
  // function early and skip the restore.
  sdint4 saved = zql_mdl()->g.dec2doub;
  zql_mdl()->g.dec2doub = 1;
  f = fetch(dec00, v, RAZA_C_DEFAULT);
  double d;
  // Copied out because the byte buffer is not guaranteed to be aligned for a double.
  memcpy(&d, f.out, 8);
  EXPECT_EQ(f.rc, EC_ZQL_SUCCESS);
  EXPECT_EQ(d, 1.25);
  // The switch is still on, but DEC(10,2) has a declared precision and stays text.
  f = fetch(dec102, v, RAZA_C_DEFAULT);  // text
  EXPECT_EQ(f.rc, EC_ZQL_SUCCESS);
  EXPECT_EQ(std::string((const char *)f.out), "1.25");
  zql_mdl()->g.dec2doub = 0;
  f = fetch(dec00, v, RAZA_C_DEFAULT);  // text
  EXPECT_EQ(f.rc, EC_ZQL_SUCCESS);
  EXPECT_EQ(std::string((const char *)f.out), "1.25");
  zql_mdl()->g.dec2doub = saved;
  // DEFAULT on BOOLEAN is four bytes.
  f = fetch(col(DT_BOOLEAN), {1}, RAZA_C_DEFAULT);
  EXPECT_EQ(f.rc, EC_ZQL_SUCCESS);
  EXPECT_EQ(f.written, 4);
}

// ---- n-row path ----

struct Batch {
  // Owns the rows that slot refers to. It has to be declared before slot, since members are
  // initialized in the order of their declaration.
  BatchCol column;
  bdta3_col &slot;
  diag_area diag;
  std::vector<udbyte> flags;
  std::vector<sdint2> status;
  // Holds plain pointers to diag, flags and status. A copied Batch would still point into the
  // first one, and resizing the vectors would leave the pointers dangling.
  row_err_info err{};

  explicit Batch(std::vector<const char *> rows)
      : column(DT_VARCHAR, (udint4)rows.size()), slot(*column.col()) {
    for (udint4 i = 0; i < rows.size(); ++i) {
      // A null pointer makes a null row, while "" makes a row that is present but empty. The blank
      // test treats the two differently.
      std::string s = rows[i] ? rows[i] : "";
      colstr c{(udint4)s.size(), 0, reinterpret_cast<udbyte *>(s.data())};
      column.put_str(i, rows[i] != nullptr, c);
    }
    // The vectors get their final size here, before err takes their addresses.
    flags.assign(rows.size(), 0);
    status.assign(rows.size(), 0);
    zql_init_diag(&diag, 3, nullptr);
    err.diag = &diag;
    // A start other than 0 shows that diagnostics number rows over the whole fetch: position p is
    // reported as row 10 + p + 1.
    err.first_row = 10;
    err.column = 3;
    err.fail_flags = flags.data();
    err.flag_cap = flags.size();
    err.row_status = status.data();
    err.lang = 1;
    err.code_page = PG_UTF8;
  }
  // Releases what zql_init_diag set up in the constructor.
  ~Batch() { zql_deinit_diag(&diag); }
};

TEST(ConvRows, BlankRowsOfTextIntoNumbers) {
  Batch b({"12", " ", nullptr, "7", ""});
  b.flags[3] = 1;  // failed before, not looked at again
  b.flags[4] = 0;
  dtype vch = col(DT_VARCHAR, 10);
  zone_info z = default_ctx();
  sdint4 out[5] = {0, 0, 0, 0, 0};
  // 9 is neither a length expected here nor the null mark -1, so a changed indicator is easy to
  // see.
  slength ind[5] = {9, 9, 9, 9, 9};
  col_bind_buf bind{out, 4, ind, nullptr, nullptr};
  // The blank test runs before the cell, which skips the rows it failed.
  EXPECT_EQ(
      zql_dtype2ctype_ex(&vch, &b.slot, 0, 5, RAZA_C_SLONG, &z, nullptr, nullptr, &bind, &b.err),
      EC_ZQL_SUCCESS);
  EXPECT_EQ(out[0], 12);
  EXPECT_EQ(ind[2], -1);
  // Row 3 holds "7", but its flag was set before the call, so the element keeps its initial 0.
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(b.flags, (std::vector<udbyte>{0, 1, 0, 1, 1}));
  // The null row 2 is no error. Row 3 keeps status 0 because this call did not fail it, and only
  // rows 1 and 4, blank and empty, get status 5.
  EXPECT_EQ(b.status, (std::vector<sdint2>{0, 5, 0, 0, 5}));
  EXPECT_EQ(b.err.n_err, 2u);
  // An ASSERT, because the lines below read through the pointer to the first record.
  ASSERT_EQ(zql_diag_count(&b.diag), 2);
  diag_rec *r = zql_get_diag_nth_rec(&b.diag, 1);
  EXPECT_EQ(r->code, EC_ZQL_ILLEGAL_CHAR);
  EXPECT_EQ(r->row, 12);  // first row 10 + position 1 + 1
  EXPECT_EQ(r->column, 3);
}

TEST(ConvRows, NullRowsAndCodes) {
  Batch b({"1", nullptr, nullptr, "4"});
  slength ind[4] = {9, 9, 9, 9};
  EXPECT_TRUE(zql_check_data_valid(&b.slot, 0, &b.err, ind, 0));
  // False means that there is nothing to convert, not that the row failed. With an indicator the
  // null is reported as -1 and the status stays 0.
  EXPECT_FALSE(zql_check_data_valid(&b.slot, 1, &b.err, ind, 1));
  EXPECT_EQ(ind[1], -1);
  EXPECT_EQ(b.status[1], 0);
  // The same null without an indicator has nowhere to be reported, so the row fails with status 5,
  // its flag is set and a record is added.
  EXPECT_FALSE(zql_check_data_valid(&b.slot, 2, &b.err, nullptr, 2));
  EXPECT_EQ(b.status[2], 5);
  EXPECT_EQ(b.flags[2], 1);
  EXPECT_EQ(zql_get_diag_nth_rec(&b.diag, 1)->code, EC_ZQL_INVALID_IND_PTR);
  // First row 10 + position 2 + 1.
  EXPECT_EQ(zql_get_diag_nth_rec(&b.diag, 1)->row, 13);
  // A failed position is skipped; all-not-null passes every row.
  EXPECT_FALSE(zql_check_data_valid(&b.slot, 2, &b.err, ind, 2));
  b.slot.all_not_null = 1;
  // Row 1 is null, yet it passes without an indicator: the column-wide mark takes precedence over
  // the marks of the rows. It must therefore only be set when no row is null.
  EXPECT_TRUE(zql_check_data_valid(&b.slot, 1, &b.err, nullptr, 1));
  // Warnings count without failing; 0..70000 change nothing.
  zql_set_err_info_code(&b.err, EC_ZQL_STR_TRUNC, 3);
  // Status 6 is a warning. The flag stays 0, so later steps still process the row.
  EXPECT_EQ(b.status[3], 6);
  EXPECT_EQ(b.flags[3], 0);
  EXPECT_EQ(b.err.n_warn, 1u);
  zql_set_err_info_code(&b.err, EC_ZQL_SUCCESS, 0);
  zql_set_err_info_code(&b.err, 0, 0);
  EXPECT_EQ(b.status[0], 0);
  // One record from the missing indicator and one from the truncation. The skipped position and
  // the success codes added none.
  EXPECT_EQ(zql_diag_count(&b.diag), 2);
  // Call-level codes: 0 and 1 succeed, -1 fails the row without a record.
  zql_set_err_info_code_ex(&b.err, 1, 0);
  EXPECT_EQ(b.flags[0], 0);
  zql_set_err_info_code_ex(&b.err, -1, 0);
  // -1 says that the failure has already been described elsewhere, so the row is flagged and gets
  // status 5, but the number of records stays at 2.
  EXPECT_EQ(b.flags[0], 1);
  EXPECT_EQ(b.status[0], 5);
  EXPECT_EQ(zql_diag_count(&b.diag), 2);
  // The missing indicator and the -1 count as errors. The truncation is counted in n_warn.
  EXPECT_EQ(b.err.n_err, 2u);
  // Without a status array the flags and counts still follow.
  b.err.row_status = nullptr;
  // Row 3 had only a warning so far and now fails. The null status array must not be written
  // through.
  zql_set_err_info_code(&b.err, EC_ZQL_DATA_OUT_OF_RANGE, 3);
  EXPECT_EQ(b.flags[3], 1);
}

// ---- the context ----

TEST(ConvContext, FilledFromTheConnection) {
  // Built without a connection, so the values checked first are the defaults.
  zone_info z = default_ctx();
  EXPECT_EQ(z.term, 1);
  EXPECT_EQ(z.src_port, -1);
  EXPECT_EQ(z.space_trunc, 1);
  EXPECT_EQ(z.client_kind, 1);
  EXPECT_EQ(zql_zone_dchar(&z), '.');
  // The upper part of num_chars holds the group separator. The decimal character is read through
  // zql_zone_dchar.
  EXPECT_EQ(z.num_chars >> 8, ',');
  EXPECT_EQ(z.svr_compat_mode, 0);
  dhenv env{};
  // The values set from here on differ from the defaults where those are checked above, so a field
  // that is not copied gets noticed.
  env.client_kind = 7;
  dhcon con{};
  con.env = &env;
  con.cnvt_info.local_code = PG_UTF8;
  con.svc_conf.chr_chk = 0;
  con.svc_conf.chr_trunc = 1;
  con.compatible_mode = 2;
  con.login.rowid_real_bits = 48;
  con.login.rowid_max_hpno = 0xFFFE;
  zql_init_zone_info(&z, &con);
  // The context keeps the address of the connection's conversion data and does not copy it, so the
  // connection has to outlive the context.
  EXPECT_EQ(z.cnvt, &con.cnvt_info);
  EXPECT_EQ(z.client_kind, 7);
  EXPECT_EQ(z.chr_chk, 0);
  EXPECT_EQ(z.chr_trunc, 1);
  EXPECT_EQ(z.rowid_hpno_shift, 48);
  EXPECT_EQ(z.svr_compat_mode, 0);  // only with the dynamic part
  // The compatible mode may change during a connection's life, so it arrives through this second
  // step, which has to follow the initialization.
  zql_set_dynamic_zone_info(&z, &con, nullptr);
  EXPECT_EQ(z.svr_compat_mode, 2);
  // Set by hand, to show that the release clears the mark for a date format even when the dynamic
  // step did not set one.
  z.dt_fmt_set[ZQL_FMT_DATE] = 1;
  zql_release_dynamic_zone_info(&z, &con);
  EXPECT_EQ(z.dt_fmt_set[ZQL_FMT_DATE], 0);
}

}  // namespace
