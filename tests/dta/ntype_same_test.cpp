// Type sameness: the loose and strict tests, assignment and procedure
// parameters, and the composite walks with the hook slots they ask.
#include "dta/ntype_same.h"

#include <gtest/gtest.h>

#include "support/test_host.h"

using testsupport::TestHost;

namespace {

// The fourth parameter is clen, the length in characters, and not a description pointer. desc
// stays null here; the composite types attach theirs through the rec, arr, cls and cblob helpers.
ntype nt(udint2 type, udint2 len = 0, udint2 prec = 0, udint2 clen = 0) {
  ntype t{};
  t.type = type;
  t.len = len;
  t.prec = prec;
  t.clen = clen;
  return t;
}

const ntype TINY = nt(5, 1), SMALL = nt(6, 2), INT = nt(7, 4), BIG = nt(8, 8), BIT = nt(3, 1);
// VC512 has the code and length of BFILE, so a comparison between these two can be decided only by
// prec.
const ntype CHAR5 = nt(0, 5), VC5 = nt(2, 5), VC10 = nt(2, 10), VC512 = nt(2, 512);
const ntype BFILE = nt(2, 512, 6), TS6 = nt(16, 8, 6), TS3 = nt(16, 8, 3), TS26 = nt(26, 12, 6);
// The loose test treats code 54 as equal to whatever it meets, while the test for procedure
// parameters refuses it.
const ntype UNK = nt(54);

// For a DEC, len carries the precision and prec the scale. Passing 129 as the scale makes it a
// FLOAT, whose precision then counts as a float precision.
ntype dec(udint2 p, udint2 s) { return nt(9, p, s); }

// Each test gets its own host, so hooks and settings made in one go through a new object in the
// next. s() is the environment handle that the sameness functions take first.
struct Same : ::testing::Test {
  TestHost host;
  void *s() { return host.env(); }
};

// The operands are not interchangeable in the assignment and parameter tests, where a is the
// receiving side; elsewhere they are simply the two types compared.
struct Row {
  const char *what;
  ntype a, b;
  sdint4 want;
};

// The loose test groups codes into families and ignores length: INTEGER matches TINYINT, and
// CHAR(5) matches VARCHAR(10). Inside a family some differences still count, such as BIGINT
// against INTEGER, the BFILE mark, the interval qualifier and the JSON mark on a BLOB.
TEST_F(Same, LooseAndStrictByFamily) {
  const Row rows[] = {
      {"INTEGER ~ TINYINT", INT, TINY, 1},
      {"INTEGER ~ BIGINT", INT, BIG, 0},
      {"DEC(10,2) ~ DEC(5,0)", dec(10, 2), dec(5, 0), 1},
      {"DEC ~ code 24", dec(10, 2), nt(24, 9, 2), 1},
      {"TIMESTAMP ~ 26", TS6, TS26, 1},
      {"zoned 23 ~ 27", nt(23, 10, 6), nt(27, 13, 6), 1},
      {"TIMESTAMP ~ zoned", TS6, nt(23, 10, 6), 0},
      {"CHAR ~ VARCHAR", CHAR5, VC10, 1},
      {"VARCHAR ~ BFILE", VC512, BFILE, 0},
      {"CHAR ~ BFILE", CHAR5, BFILE, 0},
      {"BFILE ~ BFILE", BFILE, BFILE, 1},
      {"BINARY ~ VARBINARY", nt(17, 3), nt(18, 9), 1},
      {"unknown ~ anything", UNK, nt(19), 1},
      {"INTERVAL DAY ~ DAY TO SECOND", nt(21, 24, 0x0326), nt(21, 24, 0x0656), 0},
      {"BLOB ~ JSON BLOB", nt(12), nt(12, 0, 0x2000), 0},
      {"DATE ~ TIME", nt(14, 3), nt(15, 5, 3), 0},
  };
  for (const Row &r : rows) EXPECT_EQ(ntype_is_same(s(), &r.a, &r.b), r.want) << r.what;
  // A last argument of 0 asks for the strict variant, which separates codes 16 and 26 although the
  // loose table above joined them. The zoned pair 23 and 27 behaves the same way.
  EXPECT_EQ(ntype_is_same_low(s(), &TS6, &TS26, 0), 0);
  const ntype z23 = nt(23, 10, 6), z27 = nt(27, 13, 6);
  EXPECT_EQ(ntype_is_same_low(s(), &z23, &z27, 0), 0);
}

// Three settings of the globals are tried in order on the same values, so each block depends on
// the assignments before it.
TEST_F(Same, CharactersUnderBlankPadAndSpaceCompare) {
  EXPECT_EQ(ntype_is_same_low(s(), &CHAR5, &VC5, 0), 1);
  EXPECT_EQ(ntype_is_same_complete_ex(s(), &CHAR5, &VC5), 0);  // different codes
  global_dta_var.blank_pad_mode = 1;
  // Blank padding makes CHAR and VARCHAR differ for the strict test, although code and length are
  // as they were two checks earlier.
  EXPECT_EQ(ntype_is_same_low(s(), &CHAR5, &VC5, 0), 0);
  const ntype char1 = nt(1, 5);
  EXPECT_EQ(ntype_is_same_low(s(), &CHAR5, &char1, 0), 1);  // the two CHAR codes
  EXPECT_EQ(ntype_is_same_low(s(), &CHAR5, &VC5, 1), 1);    // loose ignores it
  // Cleared first so that the next two results can be put down to space_compare_mode alone.
  global_dta_var.blank_pad_mode = 0;
  global_dta_var.space_compare_mode = 1;
  EXPECT_EQ(ntype_char_is_same(s(), 2, 1), 0);
  EXPECT_EQ(ntype_char_is_same(s(), 2, 2), 1);
}

// With nothing but codes, being equal is not enough: 117 and 122 do not even match themselves,
// since the code does not tell the element type. Code 121 does match itself. The unknown code 54
// is settled before that refusal, so 54 against 117 gives 1.
TEST_F(Same, CodesAlone) {
  struct {
    udint2 a, b;
    sdint4 want;
  } rows[] = {{117, 117, 0}, {122, 122, 0}, {121, 121, 1}, {5, 7, 1},    {7, 8, 0},
              {54, 117, 1},  {0, 2, 1},     {17, 18, 1},   {9, 25, 1},   {16, 26, 1},
              {23, 27, 1},   {16, 23, 0},   {9, 10, 0},    {300, 300, 1}};
  for (auto &r : rows) EXPECT_EQ(ntype_is_same_ex(r.a, r.b), r.want) << r.a << " " << r.b;
}

// Here the codes must be equal, and length or precision counts according to the type. An INTEGER
// with length 9 still equals one with length 4, but code 4 with lengths 1 and 2 differs.
TEST_F(Same, CompleteComparesLengthsAndPrecisions) {
  const Row rows[] = {
      {"DEC(10,2) DEC(10,3)", dec(10, 2), dec(10, 3), 0},
      {"DEC(10,2) DEC(10,2)", dec(10, 2), dec(10, 2), 1},
      {"VARCHAR(10) BFILE", VC10, BFILE, 0},
      {"VARCHAR(512) BFILE", VC512, BFILE, 0},
      {"BFILE BFILE", BFILE, BFILE, 1},
      {"CHAR(5) CHAR(6)", CHAR5, nt(0, 6), 0},
      {"INTEGER INTEGER other len", INT, nt(7, 9), 1},
      {"TIMESTAMP(6) TIMESTAMP(3)", TS6, TS3, 0},
      {"INTEGER TINYINT", INT, TINY, 0},
      {"code 4 equal", nt(4, 1, 1), nt(4, 1, 1), 1},
      {"code 4 other len", nt(4, 1, 1), nt(4, 2, 1), 0},
  };
  for (const Row &r : rows) EXPECT_EQ(ntype_is_same_complete(s(), &r.a, &r.b), r.want) << r.what;
  // The function has two outputs. A return of 1 means that more checks are needed; a return of 0
  // means that same holds the final answer. Starting from 7 makes sure that a decided call really
  // stores 0 or 1.
  sdint4 same = 7;
  EXPECT_EQ(ntype_check_if_neccessary(&VC10, &VC10, &same), 1);  // BFILE test still to do
  // Different lengths settle the matter at once, so there is no need for a BFILE test and same
  // becomes 0.
  EXPECT_EQ(ntype_check_if_neccessary(&VC10, &VC5, &same), 0);
  EXPECT_EQ(same, 0);
  const ntype blob5 = nt(12, 0, 5), blob = nt(12);
  // A BLOB with prec 5 leaves work to do even when compared with itself; the plain BLOB below is
  // decided immediately as the same.
  EXPECT_EQ(ntype_check_if_neccessary(&blob5, &blob5, &same), 1);
  EXPECT_EQ(ntype_check_if_neccessary(&blob, &blob, &same), 0);
  EXPECT_EQ(same, 1);
}

// Asks whether the target can take the source unchanged, so the direction matters: VARCHAR(10)
// takes CHAR(5), but CHAR(5) does not take VARCHAR(5). A target counted in characters is measured
// by clen: with len 40 and clen 10 it refuses VARCHAR(11) although 11 is below 40. FLOAT(53) takes
// FLOAT(50) and not FLOAT(49), so a smaller source precision is not enough by itself.
TEST_F(Same, Assignment) {
  const Row rows[] = {
      // a is the target
      {"DEC(10,2) <- DEC(9,2)", dec(10, 2), dec(9, 2), 1},
      {"DEC(10,2) <- DEC(12,2)", dec(10, 2), dec(12, 2), 0},
      {"DEC(10,2) <- DEC(10,3)", dec(10, 2), dec(10, 3), 0},
      {"DEC <- DEC(38,10)", dec(0, 0), dec(38, 10), 1},
      {"DEC(10,2) <- DEC without precision", dec(10, 2), dec(0, 0), 0},
      {"FLOAT(53) <- FLOAT(50)", dec(53, 129), dec(50, 129), 1},
      {"FLOAT(53) <- FLOAT(49)", dec(53, 129), dec(49, 129), 0},
      {"FLOAT(53) <- DEC(10,2)", dec(53, 129), dec(10, 2), 0},
      {"DEC <- FLOAT", dec(0, 0), dec(53, 129), 0},
      {"VARCHAR(10 CHAR) <- VARCHAR(10)", nt(2, 40, 7, 10), VC10, 1},
      {"VARCHAR(10 CHAR) <- VARCHAR(11)", nt(2, 40, 7, 10), nt(2, 11), 0},
      {"fixed VARCHAR(10 CHAR) <- VARCHAR(5)", nt(2, 40, 8, 10), VC5, 0},
      {"VARCHAR(10) <- CHAR(5)", VC10, CHAR5, 1},
      {"CHAR(5) <- VARCHAR(5)", CHAR5, VC5, 0},
      {"CHAR(5) <- CHAR(5)", CHAR5, CHAR5, 1},
      {"TIMESTAMP(3) <- TIMESTAMP(6)", TS3, TS6, 0},
      {"TIMESTAMP(6) <- local TIMESTAMP(3)", TS6, nt(16, 8, 0x1003), 1},
      {"SMALLINT <- TINYINT", SMALL, TINY, 1},
      {"TINYINT <- SMALLINT", TINY, SMALL, 0},
      {"BIT <- TINYINT", BIT, TINY, 0},
      {"INTEGER <- SMALLINT", INT, SMALL, 1},
      {"INTEGER <- BIGINT", INT, BIG, 0},
  };
  for (const Row &r : rows) EXPECT_EQ(ntype_is_same_for_assign(s(), &r.a, &r.b), r.want) << r.what;
}

// Stricter than assignment: VARCHAR(10) refuses CHAR(5) here but accepts it there. The unknown
// type is not a wildcard on either side.
TEST_F(Same, ProcedureParameters) {
  const Row rows[] = {
      {"VARCHAR(10) <- VARCHAR(5)", VC10, VC5, 1}, {"VARCHAR(10) <- CHAR(5)", VC10, CHAR5, 0},
      {"VARCHAR(10) <- unknown", VC10, UNK, 0},    {"unknown <- INTEGER", UNK, INT, 0},
      {"INTEGER <- unknown", INT, UNK, 0},         {"INTEGER <- TINYINT", INT, TINY, 1},
  };
  for (const Row &r : rows)
    EXPECT_EQ(ntype_is_same_for_pln_param(s(), &r.a, &r.b), r.want) << r.what;
  // A missing type on either side answers 0 instead of being dereferenced, so callers may pass a
  // parameter without a type.
  EXPECT_EQ(ntype_is_same_for_pln_param(s(), nullptr, &INT), 0);
  EXPECT_EQ(ntype_is_same_for_pln_param(s(), &INT, nullptr), 0);
}

// Two records (INTEGER, VARCHAR(10)) and one of the other order.
struct Recs {
  // The chains link the embedded fld members, yet the strict test also sees opt2 and attr6, so a
  // node must be a whole ntype_fld_ex and not a bare ntype_fld. The links point into this same
  // object: a copied Recs would still refer to the fields of the original.
  ntype_fld_ex a2{{VC10, nullptr, "b"}, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0};
  ntype_fld_ex a1{{INT, &a2.fld, "a"}, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0};
  ntype_fld_ex b2{{VC10, nullptr, "B"}, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0};
  ntype_fld_ex b1{{nt(7, 4), &b2.fld, "A"}, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0};
  ntype_fld_ex c2{{INT, nullptr, "b"}, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0};
  ntype_fld_ex c1{{VC10, &c2.fld, "a"}, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0};
  // ra and rb have the same types under names that differ in letter case; rc has the names of ra
  // with the types swapped. Together they separate a comparison by position from one by name.
  ntype_rec_desc ra{"r", 2, &a1.fld, 0}, rb{"r", 2, &b1.fld, 0}, rc{"r", 2, &c1.fld, 0};
  // r1 shares the list of ra, whose first field still links to the second, but states a count of
  // 1. The count alone makes it a different record.
  ntype_rec_desc r1{"r", 1, &a1.fld, 0};
};

// d may be null, which gives a record without a field list.
ntype rec(ntype_rec_desc *d) {
  ntype t = nt(121);
  t.desc = d;
  return t;
}

TEST_F(Same, RecordsByPosition) {
  Recs r;
  ntype ta = rec(&r.ra), tb = rec(&r.rb), tc = rec(&r.rc), t1 = rec(&r.r1), tn = rec(nullptr);
  EXPECT_EQ(ntype_is_same(s(), &ta, &tb), 1);  // other names, same types
  EXPECT_EQ(ntype_is_same(s(), &ta, &tc), 0);  // other order
  EXPECT_EQ(ntype_is_same(s(), &ta, &t1), 0);  // other count
  EXPECT_EQ(ntype_is_same(s(), &ta, &tn), 0);  // one list absent
  // Two absent lists count as the same, whereas one absent list against a present one did not just
  // above.
  EXPECT_EQ(ntype_fields_is_same(s(), nullptr, nullptr), 1);

  // RECORD_COMPARE_MODE chooses the exact field test.
  r.b2.fld.type = nt(2, 20);
  // The second fields are now VARCHAR(10) and VARCHAR(20). The loose field test does not look at
  // the lengths, so the records still match.
  EXPECT_EQ(ntype_is_same(s(), &ta, &tb), 1);
  host.ini.set(INI_RECORD_COMPARE_MODE, 1);
  // Nothing but the setting has changed since the previous check, so the length difference is what
  // the exact test rejects.
  EXPECT_EQ(ntype_is_same(s(), &ta, &tb), 0);
}

TEST_F(Same, StrictFieldsCompareNamesAndAttributes) {
  Recs r;
  // The names of rb differ from ra in letter case, so they are aligned first. This gives a
  // matching pair, and the steps below then change one property at a time.
  r.b1.fld.name = "a";
  r.b2.fld.name = "b";
  ntype ta = rec(&r.ra), tb = rec(&r.rb);
  EXPECT_EQ(ntype_is_same_complete_ex(s(), &ta, &tb), 1);
  r.b1.fld.name = "A";  // GLOBAL_STR_CASE_SENSITIVE defaults to 1
  EXPECT_EQ(ntype_is_same_complete_ex(s(), &ta, &tb), 0);
  host.ini.set(INI_GLOBAL_STR_CASE_SENSITIVE, 0);
  EXPECT_EQ(ntype_is_same_complete_ex(s(), &ta, &tb), 1);
  r.b2.attr6 = 1;
  EXPECT_EQ(ntype_is_same_complete_ex(s(), &ta, &tb), 0);
  // Put back so that the next failure can come only from opt2.
  r.b2.attr6 = 0;
  int x = 0;
  // One side has opt2 and the other does not, and that is enough to make the fields differ.
  r.b2.opt2 = &x;
  EXPECT_EQ(ntype_is_same_complete_ex(s(), &ta, &tb), 0);
  r.a2.opt2 = &r;  // set in both: another address is fine
  EXPECT_EQ(ntype_is_same_complete_ex(s(), &ta, &tb), 1);
  // Both opt2 pointers are set by now, so the field type is the only difference left: CHAR(5)
  // against VARCHAR(10).
  r.b2.fld.type = CHAR5;  // the field types compare strictly
  EXPECT_EQ(ntype_is_same_complete_ex(s(), &ta, &tb), 0);
}

// code chooses between the array code 117 and the static array code 122; the same description can
// serve both.
ntype arr(udint2 code, ntype_arr_desc *d) {
  ntype t = nt(code);
  t.desc = d;
  return t;
}

TEST_F(Same, Arrays) {
  // at differs from ai in element type and a4 in element count. The names differ as well, which
  // the loose checks below do not mind.
  ntype_arr_desc ai{0, INT, 3, "a", 0}, at{0, TINY, 3, "b", 0}, a4{0, INT, 4, "c", 0};
  ntype_arr_desc ab{0, BIG, 3, "d", 0};
  ntype x = arr(117, &ai), y = arr(117, &at), z = arr(117, &ab);
  EXPECT_EQ(ntype_is_same(s(), &x, &x), 1);
  // Elements are compared loosely, so INTEGER and TINYINT arrays match, and the BIGINT array below
  // fails as it would outside an array.
  EXPECT_EQ(ntype_is_same(s(), &x, &y), 1);
  EXPECT_EQ(ntype_is_same(s(), &x, &z), 0);
  // The element type is itself an array, which gives nested two dimensions against the one of x.
  ntype_arr_desc nested{0, x, 0, "n", 0};
  ntype xx = arr(117, &nested);
  EXPECT_EQ(ntype_is_same(s(), &x, &xx), 0);  // other dimension
  ntype sa = arr(122, &ai), st = arr(122, &at), s4 = arr(122, &a4);
  EXPECT_EQ(ntype_is_same(s(), &sa, &st), 1);
  EXPECT_EQ(ntype_is_same(s(), &sa, &s4), 0);  // other element count
  // The same pair passed the loose test two checks earlier; the strict one wants equal element
  // types.
  EXPECT_EQ(ntype_is_same_complete_ex(s(), &sa, &st), 0);
  // A copy has the same contents at another address, so the match below shows that descriptions
  // are compared by value and not by pointer.
  ntype_arr_desc ai2 = ai;
  ntype sb = arr(122, &ai2);
  EXPECT_EQ(ntype_is_same_complete_ex(s(), &sa, &sb), 1);
  EXPECT_EQ(ntype_is_same_complete_ex(s(), &x, &y), 0);
}

// Class descriptions for the cursor and collection tests.
ntype_cls_desc g_cursor{};

// Stands in for the class lookup: id 2 yields the cursor class, other ids yield nothing. A hook is
// a plain function and cannot capture a local, hence the description at namespace scope.
void *slot5(void *, udint4 id) { return id == 2 ? &g_cursor : nullptr; }
sdint8 slot14(void *, const void *d, sdint4 prop) {
  // The cast through sdint4 keeps the sign, so a sch_id of 0xFFFFFFFF comes back as -1 and not as
  // 4294967295. Other properties give -2, which makes a question about the wrong one visible.
  return prop == 4 ? (sdint8)(sdint4) static_cast<const ntype_cls_desc *>(d)->sch_id : -2;
}

// A cursor uses both pointers: desc is its class and desc2 the record that describes its rows.
// Null rows mean that the row shape is not known.
ntype cls(ntype_cls_desc *d, void *rows = nullptr) {
  ntype t = nt(119);
  t.desc = d;
  t.desc2 = rows;
  return t;
}

TEST_F(Same, CursorsThroughSlot5) {
  // The id must be the 2 that slot5 answers to, or the class would not be recognised as the cursor
  // class once the hook is in place.
  g_cursor.cls_id = 2;
  Recs r;
  ntype a = cls(&g_cursor, &r.ra), c = cls(&g_cursor, &r.rc), n = cls(&g_cursor);
  // Empty slot 5: no class is the cursor class, so the rows are not looked at.
  EXPECT_EQ(ntype_is_same(s(), &a, &c), 1);
  host.hook(DTA_HOOK_CLASS_DESC, slot5);
  // The same two values matched before the hook was set. Now they are seen as cursors, and their
  // rows differ in field order.
  EXPECT_EQ(ntype_is_same(s(), &a, &c), 0);
  EXPECT_EQ(ntype_is_same(s(), &a, &n), 1);  // rows unknown on one side
  // The strict form does not accept rows that are missing on one side, unlike the loose form just
  // above.
  EXPECT_EQ(ntype_csr_is_same_ex(s(), &a, &n), 0);
  ntype_cls_desc other{};
  other.cls_id = 9;
  ntype o = cls(&other);
  EXPECT_EQ(ntype_is_same(s(), &a, &o), 0);  // other class ids
  ntype none = cls(nullptr);
  EXPECT_EQ(ntype_is_same(s(), &a, &none), 0);
}

TEST_F(Same, Collections) {
  ntype e_int = INT, e_vc = VC10, e_vc5 = VC5, e_unk = UNK, i_int = INT, i_vc = VC10;
  // The values are the element type, the kind, the size and the index type. Size matters for kind
  // 1, and kind 3 has an index type as well. va and vb are equal but separate objects, so their
  // match cannot come from a shared address.
  ntype_cltn_info va{&e_int, 1, 10, nullptr}, vb{&e_int, 1, 10, nullptr};
  ntype_cltn_info vsize{&e_int, 1, 20, nullptr}, nst{&e_int, 2, 0, nullptr};
  ntype_cltn_info vvc{&e_vc, 1, 10, nullptr}, vvc5{&e_vc5, 1, 10, nullptr};
  ntype_cltn_info vunk{&e_unk, 1, 10, nullptr};
  ntype_cltn_info ia{&e_int, 3, 0, &i_int}, ib{&e_int, 3, 0, &i_vc};
  // All the descriptions get class id 4, so the ids cannot explain a difference and the collection
  // data has to decide.
  auto cd = [](ntype_cltn_info *c) {
    ntype_cls_desc d{};
    d.cls_id = 4;
    d.cltn = c;
    return d;
  };
  ntype_cls_desc a = cd(&va), b = cd(&vb), sz = cd(&vsize), ns = cd(&nst), c1 = cd(&vvc),
                 c5 = cd(&vvc5), u = cd(&vunk), x = cd(&ia), y = cd(&ib);
  EXPECT_EQ(ntype_cltn_is_same(s(), &a, &b), 1);
  EXPECT_EQ(ntype_cltn_is_same(s(), &a, &sz), 0);   // VARRAY sizes
  EXPECT_EQ(ntype_cltn_is_same(s(), &a, &ns), 0);   // kinds
  EXPECT_EQ(ntype_cltn_is_same(s(), &c1, &c5), 0);  // element lengths
  EXPECT_EQ(ntype_cltn_is_same(s(), &a, &u), 1);    // unknown element
  // The unknown element is a wildcard for the loose test only; here the pair that matched above is
  // refused.
  EXPECT_EQ(ntype_cltn_is_same_ex(s(), &a, &u), 0);
  EXPECT_EQ(ntype_cltn_is_same(s(), &x, &y), 0);  // index types
  // Repeats two of the checks through whole types, which shows that the general test reaches the
  // collection data of a class.
  ntype ta = cls(&a), tb = cls(&b), tsz = cls(&sz);
  EXPECT_EQ(ntype_is_same(s(), &ta, &tb), 1);
  EXPECT_EQ(ntype_is_same(s(), &ta, &tsz), 0);
  EXPECT_EQ(ntype_is_same_complete_ex(s(), &ta, &tb), 1);
}

// A BLOB tied to a class names it in one of two ways: through cls_id directly, or with id 4
// through a description whose property 4 gives the id.
ntype cblob(udint8 id, void *d) {
  ntype t = nt(12, 0, 5);
  t.cls_id = id;
  t.desc = d;
  return t;
}

TEST_F(Same, ClassTypedBlobsThroughSlot14) {
  // p and q are separate descriptions with the same property value, and r has another one. This
  // tells a match by property apart from a match by address.
  ntype_cls_desc p{}, q{}, r{};
  p.sch_id = 77;  // property 4 in this fixture
  q.sch_id = 77;
  r.sch_id = 78;
  ntype a = cblob(4, &p), b = cblob(4, &q), c = cblob(4, &r), half = cblob(4, nullptr);
  // id77 has no description but carries as its own id the value that p reports through slot 14.
  // The two id9 values differ only in having a description.
  ntype id77 = cblob(77, nullptr), id9 = cblob(9, nullptr), id9b = cblob(9, &p);
  // Empty slot 14 answers 0 wherever it would be asked.
  EXPECT_EQ(ntype_is_same(s(), &a, &b), 0);
  EXPECT_EQ(ntype_is_same(s(), &a, &id77), 0);
  EXPECT_EQ(ntype_is_same(s(), &a, &a), 1);       // one description: not asked
  EXPECT_EQ(ntype_is_same(s(), &id9, &id9b), 1);  // same id other than 4
  // Both ids are 4, but one side has no description to ask about, so they do not match.
  EXPECT_EQ(ntype_is_same(s(), &a, &half), 0);
  host.hook(DTA_HOOK_CLASS_PROPERTY, slot14);
  EXPECT_EQ(ntype_is_same(s(), &a, &b), 1);
  EXPECT_EQ(ntype_is_same(s(), &a, &c), 0);
  // The property of a, 77, is compared with the plain id of the other side. The next check swaps
  // the operands, since either one may be the value that needs the lookup.
  EXPECT_EQ(ntype_is_same(s(), &a, &id77), 1);
  EXPECT_EQ(ntype_is_same(s(), &id77, &a), 1);
  EXPECT_EQ(ntype_is_same(s(), &a, &id9), 0);
  const ntype id10 = cblob(10, nullptr);
  EXPECT_EQ(ntype_is_same(s(), &id9, &id10), 0);
  // Both sides get the same value, so a plain comparison would call them equal; the 0 below shows
  // that -1 is treated as no answer.
  p.sch_id = q.sch_id = (udint4)-1;  // property 4 of -1 never matches
  EXPECT_EQ(ntype_is_same(s(), &a, &b), 0);
}

}  // namespace
