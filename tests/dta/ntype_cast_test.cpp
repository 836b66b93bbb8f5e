// Casts and conversion costs: the step rules before the table, the cost
// look-ups and the start-up rewrites by parameter and compatibility mode.
#include "dta/ntype_cast.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dta/ntype_cls.h"
#include "dta/ntype_cmp.h"
#include "dta/ntype_name.h"
#include "support/test_host.h"

using testsupport::TestHost;

namespace {

// Starts from a zeroed value, so the descriptor and class id are empty unless a caller sets them.
ntype nt(udint2 type, udint2 len = 0, udint2 prec = 0) {
  ntype t{};
  t.type = type;
  t.len = len;
  t.prec = prec;
  return t;
}

const ntype CHAR5 = nt(0, 5), INT = nt(7, 4), BIG = nt(8, 8), VC = nt(2, 10), TEXT = nt(19);
const ntype BLOB = nt(12), BIN = nt(17, 3), VBIN = nt(18, 9), DEC = nt(9, 10, 2);
// BFILE and EMPTY carry the same type code 2 as VC. Length and prec are what set them apart, so a
// rule that looks at the code alone would mix them up.
const ntype BFILE = nt(2, 512, 6), EMPTY = nt(2, 0, 0), NUL = nt(29), DATE = nt(14, 3);
// JSON here and VEC below share type code 12 with BLOB and differ from it in prec.
const ntype TIME = nt(15, 5, 3), YM = nt(20, 12, 0x0120), JSON = nt(12, 0, 0x2000);
const ntype VEC = nt(12, 3, 0x0115), ROWID = nt(28, 12), BOOL = nt(13, 4);

// The start-up call rewrites process-wide tables: each test puts them back.
struct Cast : ::testing::Test {
  // Declared first, so it outlives the destructor body that copies the tables back.
  TestHost host;
  // The dimensions must equal those of the real tables, because sizeof these arrays decides how
  // much is copied. The cost tables have one more row and column than the cast table, which gives
  // type code 29 a cell.
  sdint4 cast[29][29], cpt[30][30], cpt2[30][30], kase[29][29];
  Cast() {
    std::memcpy(cast, ntype_cast_map, sizeof cast);
    std::memcpy(cpt, ntype_cpt_map, sizeof cpt);
    std::memcpy(cpt2, ntype_cpt_map2, sizeof cpt2);
    std::memcpy(kase, dtype_case_map, sizeof kase);
  }
  ~Cast() override {
    std::memcpy(ntype_cast_map, cast, sizeof cast);
    std::memcpy(ntype_cpt_map, cpt, sizeof cpt);
    std::memcpy(ntype_cpt_map2, cpt2, sizeof cpt2);
    std::memcpy(dtype_case_map, kase, sizeof kase);
  }
  sdint4 can(const ntype &a, const ntype &b, sdint4 implicit) {
    return ntype_check_cast(host.env(), &a, &b, implicit);
  }
  // 'i' reads the first cost table and 'x' the second; the two differ once the start-up call has
  // rewritten them.
  sdint4 cost(const ntype &a, const ntype &b, char table = 'i') {
    return ntype_get_cpt_value(host.env(), &a, &b, table);
  }
};

struct Row {
  const char *what;
  ntype a, b;
  sdint4 implicit, explicit_;
};

// Each pair is asked twice, as an implicit and as an explicit cast. YM to INTEGER is the one row
// where the answers differ. Codes above 28 have no cell in the 29 by 29 table, so 29, 41, 52, 116,
// 121 and 300 must be answered without indexing it.
TEST_F(Cast, StepsAndTable) {
  const Row rows[] = {
      {"INTEGER VARCHAR", INT, VC, 1, 1},
      {"YM INTEGER", YM, INT, 0, 1},
      {"DATE TIME", DATE, TIME, 0, 0},
      {"NULL anything", NUL, DATE, 1, 1},
      {"same family", INT, BIG, 1, 1},
      {"BFILE BFILE", BFILE, BFILE, 1, 1},
      {"BFILE VARCHAR(10)", BFILE, VC, 0, 0},
      {"VARCHAR BFILE", VC, BFILE, 0, 0},
      {"VARCHAR TEXT", VC, TEXT, 1, 1},
      {"TEXT VARCHAR", TEXT, VC, 1, 1},
      {"BLOB VARBINARY", BLOB, VBIN, 1, 1},
      {"class BLOB VARBINARY", nt(12, 0, 5), VBIN, 0, 0},
      {"YM BIT", YM, nt(3, 1), 0, 0},
      {"RECORD VARCHAR", nt(121), INT, 0, 0},
      {"code 116", nt(116), VC, 0, 0},
      {"JSON from INTEGER", INT, JSON, 1, 1},
      {"JSON from ROWID", ROWID, JSON, 0, 0},
      {"JSON to BOOLEAN", JSON, BOOL, 1, 1},
      {"VECTOR VARCHAR", VEC, VC, 1, 1},
      {"VECTOR INTEGER", VEC, INT, 0, 0},
      {"VECTOR BFILE", VEC, BFILE, 0, 0},
      {"BINARY DEC as stored", BIN, DEC, 1, 1},
      {"code 41 at the table", nt(41), INT, 0, 0},
      {"code 52 at the table", INT, nt(52), 0, 0},
      {"code 300 at the table", nt(300), nt(301), 0, 0},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(can(r.a, r.b, 1), r.implicit) << r.what;
    EXPECT_EQ(can(r.a, r.b, 0), r.explicit_) << r.what;
  }
  global_dta_var.compatible_mode = 2;  // an empty string is one only in mode 2
  EXPECT_EQ(can(BFILE, EMPTY, 1), 1);
  global_dta_var.compatible_mode = 0;
  EXPECT_EQ(can(BFILE, EMPTY, 1), 0);
  // INTEGER to VARCHAR passes the ordinary check above, so the 0 is due to the last argument
  // alone.
  EXPECT_EQ(ntype_check_cast_ex(host.env(), &INT, &VC, 1, 1), 0);  // class_only
}

ntype cls(ntype_cls_desc *d) {
  ntype t = nt(119);
  t.desc = d;
  return t;
}
// Carries the class id in the value itself; the descriptor is optional and supplies the super
// classes.
ntype cblob(udint8 id, void *d = nullptr) {
  ntype t = nt(12, 0, 5);
  t.cls_id = id;
  t.desc = d;
  return t;
}

// Relations are built from stack descriptors, with sub below top and other unrelated. A
// class-typed BLOB can match by its own id or, when it has a descriptor, through a super class.
TEST_F(Cast, ClassesAndClassTypedBlobs) {
  ntype_cls_desc top{}, sub{}, geom{}, geog{}, other{};
  top.cls_id = 100;
  sub.cls_id = 101;
  sub.super = &top;
  geom.cls_id = NTYPE_CLS_GEO2_FIRST;
  geog.cls_id = NTYPE_CLS_GEO2_GEOGRAPHY;
  other.cls_id = 200;
  const ntype ctop = cls(&top), csub = cls(&sub), cother = cls(&other);
  // Casts between related classes go both down and up the hierarchy.
  EXPECT_EQ(can(ctop, csub, 1), 1);
  EXPECT_EQ(can(csub, ctop, 1), 1);
  EXPECT_EQ(can(ctop, cother, 1), 0);
  EXPECT_EQ(can(cls(nullptr), ctop, 1), 0);
  EXPECT_EQ(can(BLOB, ctop, 1), 0);  // not class-typed
  EXPECT_EQ(can(cblob(100), ctop, 1), 1);
  // Id 101 differs from the target's 100, so the match has to come from the descriptor's super
  // class.
  EXPECT_EQ(can(cblob(101, &sub), ctop, 1), 1);
  EXPECT_EQ(can(cblob(6), cls(&other), 1), 0);  // ids 6-8 only match themselves
  // The geometry exception is read only with the CLASS first.
  EXPECT_EQ(can(cblob(NTYPE_CLS_GEO2_FIRST, &geom), cls(&geog), 1), 0);
  EXPECT_EQ(can(cls(&geom), cblob(NTYPE_CLS_GEO2_GEOGRAPHY), 1), 1);
  EXPECT_EQ(can(cls(&geog), cblob(NTYPE_CLS_GEO2_FIRST + 1), 1), 1);
  EXPECT_EQ(can(cls(&other), cblob(100), 1), 0);
  EXPECT_EQ(can(VC, ctop, 1), 1);
  EXPECT_EQ(can(ctop, VC, 1), 1);
  EXPECT_EQ(can(ctop, INT, 1), 0);
  // Two class-typed BLOBs need equal ids, and a plain BLOB does not mix with a class-typed one in
  // either direction.
  EXPECT_EQ(can(cblob(100), cblob(100), 1), 1);
  EXPECT_EQ(can(cblob(100), cblob(101), 1), 0);
  EXPECT_EQ(can(cblob(100), BLOB, 1), 0);
  EXPECT_EQ(can(BLOB, cblob(100), 1), 0);
}

// A cost of -2 means there is no conversion and 0 means nothing has to be converted.
TEST_F(Cast, CostsBeforeTheStartUpCall) {
  EXPECT_EQ(cost(CHAR5, INT), 1000000);
  EXPECT_EQ(cost(INT, CHAR5), 100000);
  EXPECT_EQ(cost(INT, BIG), 1);
  EXPECT_EQ(cost(BFILE, INT), -2);
  EXPECT_EQ(cost(INT, BFILE), -2);
  EXPECT_EQ(cost(BFILE, BFILE), 0);
  EXPECT_EQ(cost(BFILE, NUL), 0);
  EXPECT_EQ(cost(DATE, NUL), 0);
  // Code 30 lies just outside the 30 by 30 table, so it gets -2. Equal codes outside it, such as
  // 120 and 120 below, still cost 0.
  EXPECT_EQ(cost(nt(30), INT), -2);
  EXPECT_EQ(cost(nt(120), nt(120)), 0);
  EXPECT_EQ(cost(INT, JSON), 1000000);
  EXPECT_EQ(cost(JSON, JSON), 0);
  EXPECT_EQ(cost(nt(12, 0, 0x4000), JSON), 1000000);
  EXPECT_EQ(cost(VEC, VEC), 0);
  EXPECT_EQ(cost(VC, VEC), 1000000);
  EXPECT_EQ(cost(VEC, INT), -2);
  // Without the start-up call the second table already holds real costs.
  EXPECT_EQ(cost(CHAR5, INT, 'x'), 1000000);
  EXPECT_EQ(std::memcmp(ntype_cpt_map2, ntype_cpt_map, sizeof ntype_cpt_map), 0);
}

TEST_F(Cast, StartUpRewritesByMode) {
  host.ini.set(INI_COMPATIBLE_MODE, 2);
  host.ini.set(INI_DEC_BIN_CVT_MODE, 1);
  host.ini.set(INI_CASE_TYPE_MODE, 1);
  // Reads the parameters while it rewrites the tables, so they have to be set before this call.
  ntype_priority_adjust(host.env());
  // In mode 2 the second table closes TEXT and CHAR to BLOB, while the first keeps a high cost for
  // them.
  EXPECT_EQ(cost(TEXT, BLOB, 'x'), -2);
  EXPECT_EQ(cost(TEXT, BLOB, 'i'), 100000000);
  EXPECT_EQ(cost(CHAR5, BLOB, 'x'), -2);
  EXPECT_EQ(cost(CHAR5, BLOB, 'i'), 1000000000);
  EXPECT_EQ(cost(INT, CHAR5, 'x'), 100000);  // other cells are the copy
  EXPECT_EQ(cost(BIN, INT, 'i'), 100000);    // mode 4 only
  EXPECT_EQ(can(BIN, DEC, 1), 1);
  ntype out{};
  EXPECT_EQ(ntype_of_case(host.env(), &TEXT, &VC, 0, &out), 0);
  // With CASE_TYPE_MODE 1 a CASE over TEXT and VARCHAR yields TEXT; the next test gets VARCHAR
  // with 0.
  EXPECT_EQ(out.type, 19);
  EXPECT_EQ(out.len, 0x8000);
}

TEST_F(Cast, StartUpRewritesByParameter) {
  host.ini.set(INI_COMPATIBLE_MODE, 4);
  ntype_priority_adjust(host.env());  // DEC_BIN_CVT_MODE, CASE_TYPE_MODE, BINARY_TO_LOB_FLAG 0
  EXPECT_EQ(can(BIN, DEC, 1), 0);
  EXPECT_EQ(can(BIN, DEC, 0), 0);
  EXPECT_EQ(can(VBIN, nt(25, 18, 2), 0), 0);
  // Only the direction from binary to decimal is closed; the reverse stays open.
  EXPECT_EQ(can(DEC, BIN, 1), 1);
  EXPECT_EQ(cost(BIN, DEC), -2);
  EXPECT_EQ(cost(BIN, INT), -2);  // mode 4
  EXPECT_EQ(cost(BIN, BIG, 'x'), -2);
  EXPECT_EQ(cost(BIN, CHAR5), 1000000);
  // 29 in this table means that there is no common type, which is why ntype_of_case returns the
  // invalid type error for BINARY and DEC further down.
  EXPECT_EQ(dtype_case_map[9][17], 29);
  EXPECT_EQ(dtype_case_map[17][9], 29);
  EXPECT_EQ(dtype_case_map[18][25], 29);
  EXPECT_EQ(dtype_case_map[24][17], 29);  // as stored
  EXPECT_EQ(ntype_cpt_map[19][17], 1000000);
  EXPECT_EQ(ntype_cpt_map[12][18], 10000000);
  ntype out{};
  EXPECT_EQ(ntype_of_case(host.env(), &TEXT, &VC, 0, &out), 0);
  EXPECT_EQ(out.type, 2);
  EXPECT_EQ(dtype_case_map[0][19], 2);
  EXPECT_EQ(dtype_case_map[19][2], 2);
  EXPECT_EQ(ntype_of_case(host.env(), &BIN, &DEC, 0, &out), NTYPE_EC_INVALID_TYPE);

  host.ini.set(INI_BINARY_TO_LOB_FLAG, 1);
  // Runs on tables that are already rewritten, so the flag must set its cells outright: TEXT to
  // BINARY goes from 1000000 to 10000000. Both cost tables receive the BLOB to BINARY value.
  ntype_priority_adjust(host.env());
  EXPECT_EQ(ntype_cpt_map[19][17], 10000000);
  EXPECT_EQ(ntype_cpt_map[19][18], 10000000);
  EXPECT_EQ(ntype_cpt_map[12][17], 1000000);
  EXPECT_EQ(ntype_cpt_map2[12][17], 1000000);
}

// Both functions depend on argument order: VARCHAR with CHAR is equivalent, CHAR with VARCHAR is
// not. For assignment, type 1 needs no cast against CHAR, whereas VARCHAR does.
TEST_F(Cast, EquivalentAndCharAssignCasts) {
  EXPECT_EQ(ntype_cast_is_equ(&DEC, &VC), 1);
  EXPECT_EQ(ntype_cast_is_equ(&INT, &VC), 0);
  EXPECT_EQ(ntype_cast_is_equ(&VC, &CHAR5), 1);
  EXPECT_EQ(ntype_cast_is_equ(&CHAR5, &VC), 0);
  EXPECT_EQ(ntype_cast_is_equ(&DEC, &INT), 0);
  EXPECT_EQ(ntype_need_cast_char_for_assign(&CHAR5, &VC), 1);
  EXPECT_EQ(ntype_need_cast_char_for_assign(&CHAR5, &CHAR5), 0);
  const ntype c1 = nt(1, 5);
  EXPECT_EQ(ntype_need_cast_char_for_assign(&CHAR5, &c1), 0);
  EXPECT_EQ(ntype_need_cast_char_for_assign(&VC, &CHAR5), 0);
}

}  // namespace
