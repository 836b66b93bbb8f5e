/*
 * Checks the string folds, two byte hashes and the chained hash table. A key is folded to a 32-bit
 * number, the fold picks a cell, and the cell heads a chain linked through a field of the caller's
 * own records. The string fold ignores the case and order of letters, so different keys can share
 * one, and a search must compare the key itself. Tables are made from OS memory, a memory object
 * or a heap, and each is released to match.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "knl/mem_heap.h"
#include "knl/rt_memobj.h"
#include "os/os_mem.h"
#include "pub/hash_table.h"
#include "pub/utl_hash.h"

namespace {

struct FoldCase {
  const char *text;
  udint4 len;
  udint4 fold;
  udint4 cell101;
};

// Bytes are signed: 0xC4 0xE3 count as -60 and -29.
TEST(Fold, StringFoldAndCell) {
  const FoldCase cases[] = {
      {"abc", 3, 198, 84},
      {"ABC", 3, 198, 84},
      {"aBc", 3, 198, 84},
      {"abc_", 4, 0x125, 6},
      {"\xC4\xE3", 2, 0xFFFFFFA7u, 97},
      {"", 0, 0, (0x62946a4fu % 101)},
  };
  // "abc" folds as "ABC": 65 + 66 + 67 = 198, and its cell 84 equals (198 ^ 0x62946a4f) % 101. The
  // two signed bytes add up to -89, which is 0xFFFFFFA7 as an unsigned number.
  for (const auto &c : cases) {
    EXPECT_EQ(kx_hash_get_fold(c.text), c.fold) << c.text;
    EXPECT_EQ(hash_get_fold_ex(c.text, c.len), c.fold) << c.text;
    EXPECT_EQ(hash_calc_cell_id(c.fold, 101), c.cell101) << c.text;
  }
  EXPECT_EQ(hash_calc_cell_id(198, 503), 92u);
  EXPECT_EQ(kx_hash_get_fold(nullptr), 0u);
  EXPECT_EQ(hash_get_fold_ex(nullptr, 5), 0u);
  EXPECT_EQ(hash_calc_cell_id(198, 0), 0u);
  // The counted form takes NULs as bytes; only a-z are folded.
  EXPECT_EQ(hash_get_fold_ex("a\0b", 3), static_cast<udint4>('A' + 'B'));
  // These three characters follow 'z' directly, so they catch a range test that runs too far.
  EXPECT_EQ(kx_hash_get_fold("{|}"), static_cast<udint4>('{' + '|' + '}'));
}

TEST(Fold, Bkdr) {
  EXPECT_EQ(utl_hash_get_bkdr_fold("hello", 5), 1482131892u);
  EXPECT_EQ(utl_hash_get_bkdr_fold("\xFF\x80", 2), 16727874u);
  EXPECT_EQ(utl_hash_get_bkdr_fold("h", 1), static_cast<udint4>('h'));
  EXPECT_EQ(utl_hash_get_bkdr_fold(nullptr, 5), 0u);
  EXPECT_EQ(utl_hash_get_bkdr_fold("x", 0), 0u);
  // Only the first 10,000 bytes count.
  std::string a(12000, 'q'), b = a;
  b[10000] = 'z';
  // Index 10000 is the 10,001st byte, so changing it must not show; index 9999 is the last that
  // counts.
  EXPECT_EQ(utl_hash_get_bkdr_fold(a.data(), 12000), utl_hash_get_bkdr_fold(b.data(), 12000));
  b[9999] = 'z';
  EXPECT_NE(utl_hash_get_bkdr_fold(a.data(), 12000), utl_hash_get_bkdr_fold(b.data(), 12000));
}

TEST(Fold, Murmur64a) {
  EXPECT_EQ(utl_murmurhash64a("", 0, 0), 0u);
  EXPECT_EQ(utl_murmurhash64a(nullptr, 0, 0), 0u);
  // Every tail length reads every byte: changing any byte changes the value.
  const char data[] = "0123456789abcdefg";
  std::set<udint8> seen;
  // MurmurHash64A takes eight bytes a step, so lengths 0 to 17 meet each tail size from 0 to 7,
  // with and without a whole step before it. The set checks that no two of these prefixes hash
  // alike.
  for (udint4 len = 0; len <= 17; len++) {
    udint8 h = utl_murmurhash64a(data, len, 5381);
    EXPECT_TRUE(seen.insert(h).second) << len;
    for (udint4 i = 0; i < len; i++) {
      std::string m(data, len);
      m[i] ^= 1;
      EXPECT_NE(utl_murmurhash64a(m.data(), len, 5381), h) << len << " " << i;
    }
  }
  EXPECT_NE(utl_murmurhash64a(data, 8, 5381), utl_murmurhash64a(data, 8, 5382));
}

TEST(HashTable, PrimeCellCounts) {
  // The expected value is the smallest prime not below n, so 25 gives 29 and a prime gives itself;
  // 0 and 1 give 1. The 0 for 0x80000001 means no count is possible, and creating such a table
  // gives null.
  const std::pair<udint4, udint4> cases[] = {{0, 1},     {1, 1},       {2, 2},          {3, 3},
                                             {4, 5},     {9, 11},      {25, 29},        {100, 101},
                                             {500, 503}, {7919, 7919}, {0x80000001u, 0}};
  for (auto [n, p] : cases) EXPECT_EQ(hash_find_prime(n), p) << n;
}

// The table links records through next and does not copy them, so a record must stay at its
// address while it is linked.
struct Rec {
  std::string key;
  Rec *next;
};

TEST(HashTable, InsertSearchDeleteThroughCallerChains) {
  hash_table *t = hash_create_from_os(100);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->n_cells, 101u);
  EXPECT_EQ(sizeof(hash_cell), 16u);
  for (udint4 i = 0; i < t->n_cells; i++) EXPECT_EQ(hash_get_nth_cell(t, i)->node, nullptr);
  // "ab" and "BA" share a fold: they must share a cell and stay apart.
  std::vector<Rec> recs = {
      {"ab", nullptr}, {"BA", nullptr}, {"zz", nullptr}, {"\xC4\xE3", nullptr}};
  for (auto &r : recs) HASH_INSERT(Rec, next, t, kx_hash_get_fold(r.key.c_str()), &r);
  for (auto &r : recs) {
    Rec *found;
    udint4 fold = kx_hash_get_fold(r.key.c_str());
    // The fold picks the chain and the last argument decides the match; found is null when the
    // chain ends without one.
    HASH_SEARCH(next, t, fold, Rec, found, found->key == r.key);
    EXPECT_EQ(found, &r) << r.key;
  }
  EXPECT_EQ(hash_get_cell_by_fold(t, kx_hash_get_fold("ab")),
            hash_get_cell_by_fold(t, kx_hash_get_fold("BA")));
  // The record to unlink is given by address, so "BA" in the same cell must survive.
  HASH_DELETE(Rec, next, t, kx_hash_get_fold("ab"), &recs[0]);
  Rec *found;
  HASH_SEARCH(next, t, kx_hash_get_fold("ab"), Rec, found, found->key == "ab");
  EXPECT_EQ(found, nullptr);
  HASH_SEARCH(next, t, kx_hash_get_fold("BA"), Rec, found, found->key == "BA");
  EXPECT_EQ(found, &recs[1]);
  HASH_DELETE(Rec, next, t, kx_hash_get_fold("ab"), &recs[0]);  // absent: nothing
  hash_table_free_from_os(t);
  hash_table_free_from_os(nullptr);
}

TEST(HashTable, KxCreateAndLimits) {
  hash_table *t = kx_hash_create(nullptr, 4, __FILE__, __LINE__);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->n_cells, 5u);
  kx_hash_table_free(nullptr, t);
  EXPECT_EQ(hash_create_from_os(0x80000001u), nullptr);
  t = hash_create_from_os(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->n_cells, 1u);
  hash_table_free_from_os(t);
}

// Tables inside a memory object or an arena heap: prime cells, record and
// cells in one zeroed block, null backing, and a failing allocator below.
TEST(HashTable, InMemobjAndHeap) {
  struct Case {
    bool heap;
    bool null_backing;
    bool fail;
    udint4 cells;
    udint4 want;  // 0: null table
  };
  const Case cases[] = {
      {false, false, false, 100, 101}, {false, false, false, 0, 1},
      {false, true, false, 10, 0},     {false, false, false, 0x80000001u, 0},
      {false, false, true, 20000, 0},  {true, false, false, 597, 599},
      {true, false, false, 4, 5},      {true, true, false, 10, 0},
      {true, false, true, 20000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "heap " << c.heap << " null " << c.null_backing << " fail "
                                    << c.fail << " cells " << c.cells);
    // One of mo and heap is made and the other stays null, which the release calls below have to
    // accept.
    rt_memobj *mo =
        c.heap ? nullptr : rt_memobj_vpool_create_ex(nullptr, "hash", 64 * 1024, KX_FLINE);
    mem_heap *heap =
        c.heap ? mem_heap_create_low(nullptr, nullptr, nullptr, 0, nullptr, KX_FLINE, 0) : nullptr;
    ASSERT_TRUE(c.heap ? heap != nullptr : mo != nullptr);
    // 20000 cells of 16 bytes need 320,000 bytes, more than the pool's 64 KB, so the request has
    // to reach the allocator that now fails.
    if (c.fail) os_mem_fail_after(0);
    hash_table *t = c.heap ? hash_create_in_heap(nullptr, c.null_backing ? nullptr : heap, c.cells)
                           : hash_create_in_memobj(nullptr, c.null_backing ? nullptr : mo, c.cells);
    // Switched off before the checks, or later allocations would fail too.
    if (c.fail) os_mem_fail_after(-1);
    if (c.want == 0) {
      EXPECT_EQ(t, nullptr);
    } else {
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->n_cells, c.want);
      EXPECT_EQ(t->array, reinterpret_cast<hash_cell *>(t + 1));
      for (udint4 i = 0; i < t->n_cells; i++) {
        EXPECT_EQ(t->array[i].node, nullptr);
        EXPECT_EQ(t->array[i].reserved, nullptr);
      }
      Rec r{"ab", nullptr};
      HASH_INSERT(Rec, next, t, kx_hash_get_fold("ab"), &r);
      Rec *found;
      HASH_SEARCH(next, t, kx_hash_get_fold("AB"), Rec, found, found->key == "ab");
      EXPECT_EQ(found, &r);
    }
    // A table in a heap goes with the heap, so it is not freed alone.
    if (!c.heap) hash_table_free_by_memobj(nullptr, t, mo);
    hash_table_free_by_memobj(nullptr, nullptr, mo);
    rt_memobj_destroy(nullptr, mo);
    mem_heap_free(nullptr, heap);
  }
}

}  // namespace
