/*
 * Checks how the n-th row of a bound array is located and measured, how a length is stored in
 * indicator and octet-length targets, and how a growing list of row numbers behaves. The tests
 * build arrays or a zql_bind_rec on the stack, call a helper for one row and compare the address,
 * value or length it gives with fixed numbers. Slots that must stay unwritten are filled with a
 * marker beforehand, so a write to the wrong row is noticed. The batch test depends on its order:
 * initialise, append, reset the count, append again, then reset the whole structure.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "zql/src/types/zql_util.h"

namespace {

// No expected length in these tests equals 777, so a slot that still holds it was not written.
constexpr slength kUnset = 777;

TEST(IndOctLen, SameAndDifferentTargets) {
  struct Case {
    bool same, has_ind, has_oct;
    slength len;
    // With same set, both fields describe one shared slot, so they hold the same number.
    slength ind, oct;  // what the targets hold afterwards
  } cases[] = {
      {false, true, true, 12, 0, 12},
      {false, true, true, -1, -1, kUnset},
      {false, true, true, 0, 0, 0},
      {true, true, true, 12, 12, 12},
      {true, true, true, -1, -1, -1},
      {false, true, false, 12, 0, kUnset},
      {false, true, false, -1, -1, kUnset},
      {false, false, true, 12, kUnset, 12},
      {false, false, true, -1, kUnset, kUnset},
      {false, false, false, 5, kUnset, kUnset},
  };
  // With separate targets a length of 12 stores 0 in the indicator and 12 in the octet slot, while
  // -1 goes to the indicator and leaves the octet slot alone. When both targets are one address
  // the length must survive: 12 stays 12 and is not overwritten by the 0.
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "same " << k.same << " ind " << k.has_ind << " oct "
                                    << k.has_oct << " len " << k.len);
    // element 2 of three-element arrays; neighbours must stay untouched
    slength ind[3] = {kUnset, kUnset, kUnset}, oct[3] = {kUnset, kUnset, kUnset},
            sec[3] = {kUnset, kUnset, kUnset};
    slength *ip = k.has_ind ? ind : nullptr;
    slength *op = k.same ? ip : (k.has_oct ? oct : nullptr);
    // The value 9 must reach sec[2] in every case, even when neither length target is given.
    zql_set_ind_oct_len_ex(k.len, 9, ip, op, sec, 2);
    EXPECT_EQ(ind[2], k.ind);
    EXPECT_EQ(k.same ? ind[2] : oct[2], k.oct);
    EXPECT_EQ(sec[2], 9);
    EXPECT_EQ(ind[1], kUnset);
    EXPECT_EQ(oct[1], kUnset);
    EXPECT_EQ(sec[1], kUnset);

    // The form without an index follows the same rules and must also accept a null third target.
    slength i1 = kUnset, o1 = kUnset;
    zql_set_ind_oct_len(k.len, 4, k.has_ind ? &i1 : nullptr,
                        k.same ? (k.has_ind ? &i1 : nullptr) : (k.has_oct ? &o1 : nullptr),
                        nullptr);
    EXPECT_EQ(i1, k.ind);
    EXPECT_EQ(k.same ? i1 : o1, k.oct);
  }
}

// Three rows of an INT column and its lengths, bound column-wise or in rows.
struct RowWise {
  // sizeof(RowWise) is the step between rows. The text member is not bound; it makes the step
  // larger than the two bound members together, so stepping by element size would miss the next
  // row.
  sdint4 value;
  slength ind;
  char text[12];
};

TEST(RowAddressing, ColumnWiseAndRowWiseWithOffset) {
  sdint4 col[4] = {10, 11, 12, 13};
  slength ind[4] = {4, -1, 4, 4};
  RowWise rows[4] = {{20, 4, "r0"}, {21, -1, "r1"}, {22, 4, "r2"}, {23, 4, "r3"}};

  struct Case {
    bool row_wise;
    slength offset;  // bytes; one whole element or row
    ulength n;
    sdint4 value;
    slength len;
  } cases[] = {
      {false, 0, 0, 10, 4},
      {false, 0, 1, 11, -1},
      {false, 0, 2, 12, 4},
      // the offset is bytes, added to every address: two INTs, one length
      {false, 8, 0, 12, -1},
      {false, 8, 1, 13, 4},
      {true, 0, 0, 20, 4},
      {true, 0, 1, 21, -1},
      {true, 0, 2, 22, 4},
      {true, (slength)sizeof(RowWise), 2, 23, 4},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message()
                 << "row-wise " << k.row_wise << " offset " << k.offset << " n " << k.n);
    zql_bind_rec rec = {};
    rec.c_type = RAZA_C_SLONG;
    rec.octet_length = sizeof(sdint4);
    // Zero means stepping by the element's own size, 4 bytes for col and sizeof(slength) for ind.
    // The indicator step stays zero in the row-wise cases too, so there bind_type has to move the
    // length pointer as well.
    ulength bind_type = 0, ind_bind_type = 0;
    if (k.row_wise) {
      rec.data_ptr = &rows[0].value;
      rec.ind_ptr = rec.oct_len_ptr = &rows[0].ind;
      bind_type = sizeof(RowWise);
    } else {
      rec.data_ptr = col;
      rec.ind_ptr = rec.oct_len_ptr = ind;
    }
    slength offset = k.offset;
    void *data = nullptr;
    slength len = 0;
    zql_get_nth_row_ad_data(&rec, bind_type, ind_bind_type, k.n, offset, &data, &len);
    // This stops the test on null because the next check dereferences the pointer.
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(*(sdint4 *)data, k.value);
    EXPECT_EQ(len, k.len);
  }
}

TEST(RowAddressing, PointerFormStepsByIndicatorBindType) {
  char buf[3][8] = {"a", "bb", "ccc"};
  slength ind[6] = {1, 99, 2, 99, 3, 99};  // every other element: indicator bind type of 16 bytes
  slength sec[6] = {};                     // stepped like the indicators
  zql_bind_rec rec = {};
  rec.data_ptr = buf;
  rec.ind_ptr = ind;
  rec.second_ptr = sec;
  rec.octet_length = 8;
  rec.c_type = RAZA_C_NCHAR;
  void *data;
  slength buf_len, *ip, *op, *sp;
  // The value steps by octet_length, 2 * 8 bytes to buf[2], while the indicator steps by 2 * 16 =
  // 32 bytes to ind[4]. The unset octet-length pointer must come back as null, not as null plus a
  // step.
  zql_get_nth_row_ad_data_ptr(&rec, 0, 2 * sizeof(slength), 2, 0, &data, &buf_len, &ip, &op, &sp);
  EXPECT_EQ(data, buf[2]);
  EXPECT_EQ(buf_len, 8);
  EXPECT_EQ(ip, &ind[4]);
  EXPECT_EQ(op, nullptr);
  EXPECT_EQ(sp, (slength *)((char *)sec + 2 * 2 * sizeof(slength)));
  // without a length target a character value's length is its string length
  rec.ind_ptr = nullptr;
  slength len;
  zql_get_nth_row_ad_data(&rec, 0, 0, 1, 0, &data, &len);
  EXPECT_EQ(len, 2);
}

TEST(RowAddressing, LengthsWithoutTargets) {
  struct Case {
    sdint4 c_type, charset;
    const void *data;
    slength octet, len;
  } cases[] = {
      {RAZA_C_NCHAR, PG_UTF8, "abc", 8, 3},
      {RAZA_C_NCHAR, PG_UTF8, "abcdefgh", 4, 4},  // never past the buffer
      {RAZA_C_NCHAR, PG_UTF16, "a\0b\0\0\0", 8, 4},
      {RAZA_C_DOUBLE, PG_UTF8, "12345678", 8, 8},
      {RAZA_C_BINARY, PG_UTF8, "\1\2\3", 3, 3},
      {RAZA_C_NCHAR, PG_UTF8, nullptr, 8, -1},
  };
  // Character data is measured up to its terminator, in bytes: the UTF-16 text has two units
  // before the zero unit, giving 4. Double and binary values take octet_length as it stands, and
  // null data gives -1.
  for (const auto &k : cases) {
    zql_bind_rec rec = {};
    rec.data_ptr = (void *)k.data;
    rec.c_type = k.c_type;
    rec.charset = k.charset;
    rec.octet_length = k.octet;
    void *data;
    slength len = 0;
    zql_get_nth_row_ad_data(&rec, 0, 0, 0, 0, &data, &len);
    EXPECT_EQ(len, k.len) << k.c_type << "/" << k.octet;
  }
  // a length of -3 becomes the string length; separate targets: the octet one
  char text[8] = "hello";
  slength nts = DSQL_NTS, ind0 = 0, oct = 3;
  zql_bind_rec rec = {};
  rec.data_ptr = text;
  rec.octet_length = 8;
  rec.ind_ptr = &nts;
  slength len;
  void *data;
  zql_get_nth_row_ad_data(&rec, 0, 0, 0, 0, &data, &len);
  EXPECT_EQ(len, 5);
  rec.ind_ptr = &ind0;
  rec.oct_len_ptr = &oct;
  // The octet length of 3 wins although the text has 5 characters, so the string is not measured
  // when a real length is present.
  zql_get_nth_row_ad_data(&rec, 0, 0, 0, 0, &data, &len);
  EXPECT_EQ(len, 3);
}

TEST(BatchInfo, GrowsCountsAndResets) {
  batch_info b;
  zql_init_batch_info(&b);
  // Storing r * 3 instead of r keeps values distinct from their positions, and the later loop
  // would show rows lost or moved while the list grew.
  for (udint8 r = 0; r < 100; ++r) ASSERT_EQ(zql_inc_batch_row_cnt(&b, r * 3), 70000);
  EXPECT_EQ(b.n_rows, 100u);
  EXPECT_GE(b.cap, 100u);
  for (udint8 r = 0; r < 100; ++r) EXPECT_EQ(b.rows[r], r * 3);
  // Resetting the count keeps the buffer, so the next append starts again at rows[0]. The full
  // reset further down also clears the pointer and the capacity.
  zql_reset_batch_row_cnt(&b);
  EXPECT_EQ(b.n_rows, 0u);
  EXPECT_NE(b.rows, nullptr);
  ASSERT_EQ(zql_inc_batch_row_cnt(&b, 7), 70000);
  EXPECT_EQ(b.rows[0], 7u);
  zql_reset_batch_info(&b);
  EXPECT_EQ(b.rows, nullptr);
  EXPECT_EQ(b.cap, 0u);
}

}  // namespace
