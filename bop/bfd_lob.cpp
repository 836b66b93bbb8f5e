// LOB folds: the host opens the column's first LOB and reads the first
// 32,767 bytes of each value; those bytes are hashed by the string rules.
// A call owns its read buffer and its memory object; destroying the memory
// object releases whatever the host took from it.
#include "bop/bfd.h"
#include "bop/bfd_loop.h"
#include "dta/dta_hook.h"
#include "dta/dta_var.h"
#include "knl/mem_heap.h"
#include "os/os_mem.h"

using bfd::upper;

namespace {

// Strips trailing 0x20 bytes only. The result can be 0, so a value made of nothing but blanks goes
// on to the hash with length 0.
udint4 trimmed(const udbyte *s, udint4 n) {
  while (n > 0 && s[n - 1] == 0x20) n--;
  return n;
}

// An empty read gives 0, while two or more blanks trim to length 0 and get 1 from
// bfd_varlen_low_cs. A single byte is its own hash: 0x61 gives 97, where the step loop would give
// 740.
udint4 hash_cs(const udbyte *b, udint4 r) {
  if (r == 0) return 0;
  if (r == 1) return b[0];
  return bfd_varlen_low_cs(b, trimmed(b, r));
}
udint4 hash_ncs(const udbyte *b, udint4 r) {
  if (r == 0) return 0;
  return bfd_varlen_low_ncs(b, trimmed(b, r));
}
// No trimming here: the called hash drops trailing blanks itself and returns 0 for length 0.
udint4 hash_cs_fnv1a(const udbyte *b, udint4 r) { return bfd_varlen_low_cs_for_kxhash2(b, r); }
udint4 hash_ncs_fnv1a(const udbyte *b, udint4 r) { return bfd_varlen_low_ncs_for_kxhash2(b, r); }

// State of one fold call. The order is setup, then read for each row to be hashed, then teardown.
// There is no destructor, so every exit after a successful setup has to call teardown itself.
struct LobCall {
  void *session;
  udbyte clob;
  const char *name;
  udbyte *buf = nullptr;
  rt_memobj *mo = nullptr;
  void *lob = nullptr;
  bool opened = false;
  bfd_lob_desc desc{};
  // Result of the latest read hook. It stays 0 when no row held a value, and lob_fold returns it
  // at the end.
  sdint4 status = 0;

  // 0, or -503 (pushed when the heap or memory object failed).
  sdint4 setup() {
    buf = static_cast<udbyte *>(os_malloc(BFD_LOB_READ + 1));
    if (buf == nullptr) return BFD_EC_OUT_OF_MEMORY;
    mem_heap *heap = mem_heap_create_low(session, nullptr, nullptr, MEM_HEAP_DEFAULT_SIZE, nullptr,
                                         "bop/bfd", __LINE__, 0);
    if (heap != nullptr)
      mo = rt_memobj_create_ex(session, RT_MEMOBJ_HEAP, heap, "bop/bfd", __LINE__);
    // Reached when either the heap or the memory object failed. The heap is freed by hand because
    // no memory object has taken it over, and lob_fold does not call teardown after a failed
    // setup.
    if (mo == nullptr) {
      if (heap != nullptr) mem_heap_free(session, heap);
      os_free(buf);
      buf = nullptr;
      kxerr_stk_push(static_cast<rt_env *>(session), BFD_EC_OUT_OF_MEMORY, name, 5);
      return BFD_EC_OUT_OF_MEMORY;
    }
    return 0;
  }

  void teardown() {
    os_free(buf);
    rt_memobj_destroy(session, mo);
  }

  // The hash of a row's value into *h; a negative code when a hook failed.
  sdint4 read(const colstr &cell, udint4 (*hash)(const udbyte *, udint4), udint4 *h) {
    dop_str v;
    bdta3_colstr_to_nstr_fast(&cell, &v);
    // The open happens once, at the first row that holds a value, and later rows reuse lob. A
    // column of NULLs never opens anything.
    if (!opened) {
      auto open = DTA_HOOK_FN(bfd_lob_open_fn, BFD_HOOK_LOB_OPEN);
      sdint4 err = 0;
      // A value of up to DOP_STR_INLINE bytes lies inside v itself; a longer one is reached
      // through v.data.
      const void *head = v.len <= DOP_STR_INLINE ? static_cast<const void *>(v.inl) : v.data;
      lob = open != nullptr ? open(session, mo, head, &desc, &err) : nullptr;
      if (open == nullptr) err = BFD_EC_OUT_OF_MEMORY;
      opened = true;
      if (err < 0) return err;
    }
    auto rd = DTA_HOOK_FN(bfd_lob_read_fn, clob ? BFD_HOOK_CLOB_READ : BFD_HOOK_BLOB_READ);
    udint4 got = 0;
    status = rd != nullptr ? rd(session, &v, buf, BFD_LOB_READ, 0, BFD_LOB_READ, &got, lob)
                           : BFD_EC_OUT_OF_MEMORY;
    if (status < 0) return status;
    // Keeps the hash within the bytes requested for buf, whatever count the hook reports.
    if (got > BFD_LOB_READ) got = BFD_LOB_READ;
    *h = hash(buf, got);
    return 0;
  }
};

// Hash is a template argument, so each fold gets its own loop. kConstant is set for the
// case-sensitive folds and allows one read to serve a selector that repeats a single row.
template <udint4 (*Hash)(const udbyte *, udint4), bool kConstant>
sdint4 lob_fold(void *session, udbyte clob, const bdta3_col *col, udint4 n, udint4 *out,
                const char *name) {
  if (n == 0) return 0;
  LobCall call{session, clob, name};
  sdint4 rc = call.setup();
  if (rc < 0) return rc;
  bool ann = bfd::all_not_null(session, col, false);
  const colstr *c = bfd::cells<colstr>(col);
  const udint2 *sel = col->row_sel;
  const udbyte *st = col->coldata->states;
  bool once = kConstant && bfd::constant_selection(col, n);
  udint4 todo = once ? 1 : n;
  for (udint4 i = 0; i < todo; i++) {
    udint4 r = sel != nullptr ? sel[i] : i;
    if (!ann && st[r] != 1) {
      out[i] = 0;
      continue;
    }
    rc = call.read(c[r], Hash, &out[i]);
    // Rows before i keep their hashes, row i becomes 0 and later rows are left unwritten, so out
    // is usable only when the result is not negative.
    if (rc < 0) {
      out[i] = 0;
      call.teardown();
      kxerr_stk_push(static_cast<rt_env *>(session), rc, name, 5);
      return rc;
    }
  }
  if (once)
    for (udint4 i = 1; i < n; i++) out[i] = out[0];
  call.teardown();
  return call.status;
}

}  // namespace

extern "C" {

sdint4 bfd_lob_cs(void *session, udbyte clob, const bdta3_col *col, udint4 n, udint4 *out) {
  return lob_fold<hash_cs, true>(session, clob, col, n, out, "bfd_lob_cs");
}
sdint4 bfd_lob_ncs(void *session, udbyte clob, const bdta3_col *col, udint4 n, udint4 *out) {
  return lob_fold<hash_ncs, false>(session, clob, col, n, out, "bfd_lob_ncs");
}
sdint4 bfd_lob_cs_fnv1a(void *session, udbyte clob, const bdta3_col *col, udint4 n, udint4 *out) {
  return lob_fold<hash_cs_fnv1a, true>(session, clob, col, n, out, "bfd_lob_cs_fnv1a");
}
sdint4 bfd_lob_ncs_fnv1a(void *session, udbyte clob, const bdta3_col *col, udint4 n, udint4 *out) {
  return lob_fold<hash_ncs_fnv1a, false>(session, clob, col, n, out, "bfd_lob_ncs_fnv1a");
}

// kind becomes LobCall::clob, which picks the read hook; the hashing is the same for both kinds.
#define BFD_LOB_ENTRY(name, fold, kind)                                     \
  sdint4 name(void *session, const bdta3_col *col, udint4 n, udint4 *out) { \
    return fold(session, kind, col, n, out);                                \
  }
BFD_LOB_ENTRY(bfd_blob_cs, bfd_lob_cs, 0)
BFD_LOB_ENTRY(bfd_clob_cs, bfd_lob_cs, 1)
BFD_LOB_ENTRY(bfd_blob_ncs, bfd_lob_ncs, 0)
BFD_LOB_ENTRY(bfd_clob_ncs, bfd_lob_ncs, 1)
BFD_LOB_ENTRY(bfd_blob_cs_fnv1a, bfd_lob_cs_fnv1a, 0)
BFD_LOB_ENTRY(bfd_clob_cs_fnv1a, bfd_lob_cs_fnv1a, 1)
BFD_LOB_ENTRY(bfd_blob_ncs_fnv1a, bfd_lob_ncs_fnv1a, 0)
BFD_LOB_ENTRY(bfd_clob_ncs_fnv1a, bfd_lob_ncs_fnv1a, 1)
#undef BFD_LOB_ENTRY

}  // extern "C"
