/*
 * Tests a growable string kept as a chain of chunks: an append fills the last chunk and then
 * chains another, and reading the text merges the chain into one terminated chunk. The fixture
 * builds a pool-backed memory object before each of its tests and destroys it afterwards, while
 * two tests outside it run the string over a heap and over an allocator with a fixed ration of
 * blocks. The tests read first, last, cap and len directly, because the text alone cannot show
 * where the chunk boundaries fall.
 */
#include "knl/kxstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "knl/mem2_pool.h"
#include "knl/mem_heap.h"
#include "knl/rt_memobj.h"
#include "mem_test_util.h"

namespace {

size_t chunks(const kxstr *s) {
  size_t n = 0;
  for (const kxstr_chunk *c = s->first; c; c = c->next) n++;
  return n;
}

// Over a pool, so that every chunk is a block of its own the sanitizer tracks.
struct Kxstr : ::testing::Test {
  rt_memobj *mo = nullptr;
  void SetUp() override {
    mo = rt_memobj_vpool_create_ex(nullptr, "kxstr", 64 * 1024, KX_FLINE);
    ASSERT_NE(mo, nullptr);
  }
  void TearDown() override { rt_memobj_destroy(nullptr, mo); }
};

TEST_F(Kxstr, AppendsFillTheChunkThenChainRemainderPlus1024) {
  kxstr *s = kxstr_create(nullptr, mo, 16);
  ASSERT_NE(s, nullptr);
  struct Step {
    std::string text;
    size_t chunks, last_cap, last_len;
  };
  // Each row continues from the string the rows before it left. In the last row the chunk holds
  // 1030 of 1034 bytes, so 4 bytes go in and the other 6 chain a chunk of 6 + 1024 = 1030.
  const Step steps[] = {
      {"0123456789", 1, 16, 10},
      {"abcdef", 1, 16, 16},                    // exactly full
      {"ABCDEFGHIJ", 2, 10 + 1024, 10},         // all of it goes to a new chunk
      {std::string(1020, 'x'), 2, 1034, 1030},  // fits
      {std::string(10, 'y'), 3, 6 + 1024, 6},   // 4 fill the chunk, 6 chain
  };
  std::string want;
  for (const auto &st : steps) {
    ASSERT_EQ(kxstr_append_with_length(nullptr, mo, s, st.text.data(), st.text.size()), 0);
    want += st.text;
    EXPECT_EQ(chunks(s), st.chunks) << st.text.size();
    EXPECT_EQ(s->last->cap, st.last_cap);
    EXPECT_EQ(s->last->len, st.last_len);
    EXPECT_EQ(kxstr_get_len(s), want.size());
  }
  char *text = kxstr_getstr(nullptr, mo, s);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(chunks(s), 1u) << "merged";
  EXPECT_EQ(strlen(text), want.size());
  EXPECT_EQ(std::string(text), want);
  EXPECT_EQ(kxstr_getstr(nullptr, mo, s), text) << "a second call keeps the merged text";
  // This append may move the text, so the old pointer is not used after it and the string is read
  // again.
  ASSERT_EQ(kxstr_append(nullptr, mo, s, "tail"), 0);
  EXPECT_EQ(std::string(kxstr_getstr(nullptr, mo, s)), want + "tail");
  kxstr_free(nullptr, mo, s);
}

TEST_F(Kxstr, EmptyAppendsAndFirstChunkTerminator) {
  struct Case {
    size_t first;
    const char *bytes;
    size_t len;
    const char *text;
  };
  // A null pointer adds nothing even with length 5. With a first size of 3 or 0 the text leaves no
  // spare byte in the size asked for, yet the result must still be terminated.
  const Case cases[] = {
      {8, nullptr, 5, ""},  {8, "abc", 0, ""},    {8, "abc", 3, "abc"},
      {3, "abc", 3, "abc"}, {0, "abc", 3, "abc"}, {0, nullptr, 0, ""},
  };
  for (const auto &c : cases) {
    kxstr *s = kxstr_create(nullptr, mo, c.first);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kxstr_append_with_length(nullptr, mo, s, c.bytes, c.len), 0);
    EXPECT_EQ(kxstr_append(nullptr, mo, s, nullptr), 0);
    EXPECT_EQ(kxstr_append(nullptr, mo, s, ""), 0);
    char *t = kxstr_getstr(nullptr, mo, s);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, c.text) << c.first << " " << c.len;
    kxstr_free(nullptr, mo, s);
  }
  EXPECT_EQ(kxstr_append(nullptr, mo, nullptr, "x"), -6803);
  EXPECT_EQ(kxstr_getstr(nullptr, mo, nullptr), nullptr);
}

TEST_F(Kxstr, InitEmptiesAndKeepsTheFirstChunk) {
  kxstr *s = kxstr_create(nullptr, mo, 8);
  kxstr_chunk *first = s->first;
  std::string big(5000, 'q');
  ASSERT_EQ(kxstr_append_with_length(nullptr, mo, s, big.data(), big.size()), 0);
  ASSERT_EQ(chunks(s), 2u);
  // 8 of the 5000 bytes sit in the first chunk and 4992 in the chained one. The pool's use is read
  // here so that the drop after kxstr_init proves the chained chunk was given back.
  size_t used = mem2_pool_get_used(static_cast<mem2_pool *>(mo->backing));
  kxstr_init(s);
  EXPECT_EQ(s->first, first);
  EXPECT_EQ(chunks(s), 1u);
  EXPECT_EQ(kxstr_get_len(s), 0u);
  EXPECT_LT(mem2_pool_get_used(static_cast<mem2_pool *>(mo->backing)), used) << "chain released";
  EXPECT_STREQ(kxstr_getstr(nullptr, mo, s), "");
  kxstr_free(nullptr, mo, s);
}

TEST(KxstrHeap, WorksOverAHeapThatDoesNotReleaseBlocks) {
  mem_heap *h = mem_heap_create_low(nullptr, nullptr, nullptr, 0, nullptr, KX_FLINE, 0);
  rt_memobj mo;
  rt_memobj_init(&mo, RT_MEMOBJ_HEAP, h);
  kxstr *s = kxstr_create(nullptr, &mo, 4);
  std::string want;
  // The items come to 690 bytes. "0,1," fills the 4-byte first chunk and the rest chains, so the
  // read below has to merge.
  for (int i = 0; i < 200; i++) {
    std::string item = std::to_string(i) + ",";
    ASSERT_EQ(kxstr_append(nullptr, &mo, s, item.c_str()), 0);
    want += item;
  }
  EXPECT_EQ(std::string(kxstr_getstr(nullptr, &mo, s)), want);
  // The string has no free of its own here: its memory belongs to the heap and goes with it.
  mem_heap_free(nullptr, h);
}

TEST_F(Kxstr, RunningOutOfMemoryGivesCodeAndKeepsTheString) {
  {
    FailAfter f(0);
    EXPECT_EQ(kxstr_create(nullptr, mo, 100000), nullptr);
  }
  kxstr *s = kxstr_create(nullptr, mo, 8);
  ASSERT_EQ(kxstr_append(nullptr, mo, s, "abcde"), 0);
  std::string big(200000, 'z');
  {
    FailAfter f(0);
    // Three bytes would still fit in the first chunk, so a version that copied before allocating
    // would leave a length of 8 here instead of 5.
    EXPECT_EQ(kxstr_append_with_length(nullptr, mo, s, big.data(), big.size()), -503);
    EXPECT_EQ(kxstr_get_len(s), 5u);
    EXPECT_EQ(s->first->len, 5u) << "nothing half-appended";
    ASSERT_EQ(kxstr_append(nullptr, mo, s, "fgh"), 0) << "room in the chunk needs no memory";
    ASSERT_EQ(kxstr_append_with_length(nullptr, mo, s, big.data(), big.size()), -503);
  }
  EXPECT_STREQ(kxstr_getstr(nullptr, mo, s), "abcdefgh");
  kxstr_free(nullptr, mo, s);
}

// Hands out a fixed number of blocks, then none.
struct Rationed {
  int left;
  static void *alloc(void *, void *backing, size_t n, const char *, sdint4) {
    // The count drops on a refusal too and can go below zero, which is why the test later sets
    // left to 1 instead of adding to it.
    auto *r = static_cast<Rationed *>(backing);
    return r->left-- > 0 ? mem_malloc_ex(nullptr, n, KX_FLINE) : nullptr;
  }
  static void release(void *, void *, void *block) { mem_free(nullptr, block); }
};

TEST(KxstrRationed, FailedMergeLeavesTheChainUsable) {
  Rationed r{2};  // the record and one chained chunk
  rt_memobj mo{};
  mo.alloc = Rationed::alloc;
  mo.free = Rationed::release;
  mo.backing = &r;
  kxstr *s = kxstr_create(nullptr, &mo, 4);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(kxstr_append(nullptr, &mo, s, "abcdefgh"), 0);
  // Both rationed blocks are spent, so the merge gets none. It must fail before it touches the
  // chain, since the next read needs all 8 bytes.
  EXPECT_EQ(kxstr_getstr(nullptr, &mo, s), nullptr);
  EXPECT_EQ(kxstr_get_len(s), 8u);
  r.left = 1;
  EXPECT_STREQ(kxstr_getstr(nullptr, &mo, s), "abcdefgh");
  kxstr_free(nullptr, &mo, s);
}

}  // namespace
