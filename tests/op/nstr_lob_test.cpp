// LOB values: the in-memory head, the EP tag, record fields and the host's
// LOB check (slot 24) and sequence number (slot 19).
#include <cstring>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "cfg_dll/mpp_cfg.h"
#include "dta/dta_hook.h"
#include "nstr_fixture.h"
#include "op/dop_lob.h"

namespace {

#include "nstr_vectors.inc"

// Picks the inline bytes by length instead of following data, because in a struct copied by value
// data can still point into the struct it was copied from.
std::string bytes_of(const dop_str &v) {
  const udbyte *p = v.len <= DOP_STR_INLINE ? v.inl : v.data;
  return std::string(reinterpret_cast<const char *>(p), v.len);
}

// What the LOB check hook was given, and what it answers.
struct LobHook {
  // The slot takes a plain function pointer with no object to carry state, so what the hook saw is
  // kept in static members.
  static inline int calls = 0;
  static inline sdint4 mode = -1;
  static inline udint4 len = 0;
  static inline sdint4 answer = 0;
  static sdint4 fn(void *, const void *, udint4 l, sdint4 m, sdint4 *) {
    calls++;
    mode = m;
    len = l;
    return answer;
  }
  // Static members outlive a test, so each LobHook starts them afresh; an answer of 0 lets the
  // value pass.
  LobHook() { calls = 0, mode = -1, len = 0, answer = 0; }
};

TEST_F(NstrTest, LobValueHeadAndStoredField) {
  dop_str v = fresh();
  // The value is a 47-byte head followed by the data: 47 + 3 = 50 bytes, two over the inline
  // limit, hence the block.
  ASSERT_EQ(nblob_assign_const(env(), mem, &v, "abc", 3), 0);
  EXPECT_EQ(bytes_of(v), std::string(kLobAbc.mem, kLobAbc.mem_len));
  EXPECT_TRUE(mem.is_block(v.data));  // 50 bytes
  EXPECT_EQ(nstr_lob_calc_rec_len(v.data), kLobAbc.stored_len);
  udbyte fld[64];
  // The filler shows where writing stopped: the byte just past the stored field must still be '#'.
  memset(fld, '#', sizeof fld);
  // Starts at 1 so that success has to write the 0 itself.
  sdint4 code = 1;
  EXPECT_EQ(nstr_lob_to_rec_fld(env(), &v, v.len, fld, &code), (sdint4)kLobAbc.stored_len);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(fld), kLobAbc.stored_len),
            std::string(kLobAbc.stored, kLobAbc.stored_len));
  EXPECT_EQ(fld[kLobAbc.stored_len], '#');
  // Head only.
  memset(fld, '#', sizeof fld);
  // The stored head takes 13 bytes against 47 in memory, so "abc" takes 13 + 3 = 16 in a record.
  EXPECT_EQ(nstr_lob_hdr_to_rec_fld(&v, fld), 13u);
  EXPECT_EQ(fld[13], '#');
  // And back: the same value (no EP tag without a site number).
  dop_str w = fresh();
  ASSERT_EQ(nstr_lob_assign_const_ex(env(), mem, &w, kLobAbc.stored_len,
                                     reinterpret_cast<const udbyte *>(kLobAbc.stored)),
            0);
  std::string want(kLobAbc.mem, kLobAbc.mem_len);
  // The blob id sits at offset 1, with the EP tag in its top 16 bits. Those come back as zero
  // here, so the expected bytes differ from kLobAbc.mem in the id alone.
  kx_le_put_u64(want.data() + 1, 0x0000FFFFFFFFFFFFull);  // the tag was removed on writing
  EXPECT_EQ(bytes_of(w), want);
  EXPECT_EQ(w.state, DOP_STATE_VALUE);
  EXPECT_EQ(w.n_blanks, 0u);
  drop(v);
  drop(w);
  // With blanks: data length counts them; a short value stays inline.
  ASSERT_EQ(nblob_assign_const_with_blank(env(), mem, &v, nullptr, 0, 1), 0);
  EXPECT_EQ(v.len, 48u);
  EXPECT_EQ(v.data, v.inl);
  EXPECT_EQ(kx_le_get_u32(v.inl + 9), 1u);
  EXPECT_EQ(v.inl[47], ' ');
}

TEST_F(NstrTest, LobFieldLengthLimit) {
  struct Case {
    udint4 data_len;
    sdint4 rc, code;
  };
  // The stored field may take 65,534 bytes with its 13-byte head. 65,521 data bytes just fit; one
  // more gives -2, with the reason -6124 in code.
  for (const Case &c : {Case{65534 - 13, 65534, 0}, Case{65535 - 13, -2, -6124}}) {
    SCOPED_TRACE(c.data_len);
    host.clear_errors();
    dop_str v = fresh();
    std::string d(c.data_len, 'd');
    ASSERT_EQ(nblob_assign_const(env(), mem, &v, d.data(), c.data_len), 0);
    // Zeroed, so that a kind byte written before the refusal would show in fld[0].
    std::vector<udbyte> fld(13 + c.data_len, 0);
    sdint4 code = 0;
    EXPECT_EQ(nstr_lob_to_rec_fld(env(), &v, v.len, fld.data(), &code), c.rc);
    EXPECT_EQ(code, c.code);
    if (c.rc < 0) {
      EXPECT_EQ(host.top_code(), -6124);
      EXPECT_EQ(host.top_loc(), "nstr_lob_to_rec_fld");
      EXPECT_EQ(fld[0], 0) << "nothing written";
    }
    drop(v);
  }
}

TEST_F(NstrTest, LobValueTooShortForItsHeadIsRefused) {
  dop_str v = fresh();
  ASSERT_EQ(nblob_assign_const(env(), mem, &v, "abcdef", 6), 0);
  udbyte fld[64];
  sdint4 code = 0;
  // Shorter than the head; a head claiming more data than the value holds.
  for (udint4 len : {20u, 47u, 52u}) {
    SCOPED_TRACE(len);
    // Shares v's block, so w must not be dropped as well.
    dop_str w = v;
    w.len = len;
    // At 48 bytes or fewer a value is read from inl, so the shortened copy needs its bytes there.
    if (len <= DOP_STR_INLINE) memcpy(w.inl, v.data, len);
    EXPECT_EQ(nstr_lob_to_rec_fld(env(), &w, len, fld, &code), -1);
    EXPECT_EQ(code, -6124);
  }
  EXPECT_EQ(nstr_lob_to_rec_fld(env(), &v, v.len, fld, &code), 19);
  drop(v);
}

TEST_F(NstrTest, LobCheckHookContract) {
  LobHook h;
  dop_str v = fresh();
  ASSERT_EQ(nblob_assign_const(env(), mem, &v, "abc", 3), 0);
  udbyte fld[64];
  sdint4 code = 0;
  // Empty slot: written without a check.
  EXPECT_EQ(nstr_lob_to_rec_fld(env(), &v, v.len, fld, &code), 16);
  EXPECT_EQ(LobHook::calls, 0);
  host.hook(DTA_HOOK_LOB_CHECK, &LobHook::fn);
  EXPECT_EQ(nstr_lob_to_rec_fld(env(), &v, v.len, fld, &code), 16);
  // Mode 0 means writing, and the hook is given the in-memory length, 50. Reading back passes mode
  // 1 and the stored length, 16.
  EXPECT_EQ(LobHook::mode, 0);
  EXPECT_EQ(LobHook::len, v.len);
  dop_str w = fresh();
  ASSERT_EQ(nstr_lob_assign_const_ex(env(), mem, &w, 16, fld), 0);
  EXPECT_EQ(LobHook::mode, 1);
  EXPECT_EQ(LobHook::len, 16u);
  // A failing slot: its own code.
  LobHook::answer = -7001;
  EXPECT_EQ(nstr_lob_to_rec_fld(env(), &v, v.len, fld, &code), -1);
  EXPECT_EQ(code, -7001);
  EXPECT_EQ(host.top_code(), -7001);
  EXPECT_EQ(host.top_loc(), "nstr_lob_to_rec_fld");
  EXPECT_EQ(nstr_lob_assign_const_ex(env(), mem, &w, 16, fld), -7001);
  EXPECT_EQ(host.top_loc(), "nstr_lob_assign_const_ex");
  EXPECT_EQ(w.state, DOP_STATE_NULL);
  drop(v);
  drop(w);
}

// Plain globals, since this hook takes no arguments; the loop below resets them for each row.
udint2 seq_hook_answer = 0;
int seq_hook_calls = 0;
udint2 seq_hook() {
  seq_hook_calls++;
  return seq_hook_answer;
}

// The tag goes into the top 16 bits of the blob id. Of the site number 0xABCD0102 just 0x0102 is
// used. With no number of its own a node in dpc_mode 1 or 2 asks the hook, and 0xFFFF from there
// leaves the id as it was.
TEST_F(NstrTest, EpTagOfTheBlobId) {
  struct Case {
    const char *name;
    udint4 seqno;
    sdint4 dpc_mode;
    bool hook;
    udint2 hook_answer;
    udint8 want;  // the blob id after tagging 0x0000FFFFFFFFFFFF
    int hook_calls;
  };
  const udint8 id = 0x0000FFFFFFFFFFFFull;
  const Case cases[] = {
      {"no site", MPP_SEQNO_NONE, 0, true, 7, id, 0},
      {"own site: low 16 bits", 0xABCD0102u, 0, true, 7, id | 0x0102ull << 48, 0},
      {"DPC node asks the host", MPP_SEQNO_NONE, 2, true, 0x0203, id | 0x0203ull << 48, 1},
      {"DPC node, empty slot", MPP_SEQNO_NONE, 2, false, 0, id, 0},
      {"DPC node, host has none", MPP_SEQNO_NONE, 1, true, 0xFFFF, id, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host.set_self_seqno(c.seqno);
    host.ini.dpc_mode = c.dpc_mode;
    if (c.hook)
      host.hook(DTA_HOOK_EP_SEQNO, &seq_hook);
    else
      host.clear_hook(DTA_HOOK_EP_SEQNO);
    seq_hook_answer = c.hook_answer;
    seq_hook_calls = 0;
    udbyte head[47] = {1};
    kx_le_put_u64(head + 1, id);
    nblob_blobid_append_ep_seq(head);
    EXPECT_EQ(kx_le_get_u64(head + 1), c.want);
    EXPECT_EQ(seq_hook_calls, c.hook_calls);
    // Removing must give the plain id back whether or not a tag was put in, so it can be called
    // without knowing which.
    nblob_blobid_remove_ep_seq(head);
    EXPECT_EQ(kx_le_get_u64(head + 1), id);
  }
  // As read from a field: the generated tagged id.
  host.set_self_seqno(0x0102);
  host.ini.dpc_mode = 0;
  dop_str w = fresh();
  ASSERT_EQ(nstr_lob_assign_const_ex(env(), mem, &w, kLobAbc.stored_len,
                                     reinterpret_cast<const udbyte *>(kLobAbc.stored)),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(w.data) + 1, 8), std::string(kTaggedId, 8));
  drop(w);
}

// from_rec goes by the field's length alone, while the kxdul form also wants it exact. Kind 1 with
// 16 bytes gives 47 + 16 - 13 = 50, but a length field of 4 would need 17 bytes, so kxdul answers
// 0. Kind 2 with 22 bytes is one too many for kxdul in the same way.
TEST_F(NstrTest, LobHeadSizes) {
  struct Case {
    udbyte kind;
    udint4 len_field, fld_len;
    udint4 from_rec, kxdul;
  };
  const Case cases[] = {
      {1, 3, 16, 50, 50}, {1, 4, 16, 50, 0}, {1, 0xFFFFFFFF, 13, 47, 0},
      {1, 0, 12, 0, 0},  // shorter than the stored head
      {2, 0, 21, 47, 47}, {2, 0, 22, 47, 0}, {2, 0, 20, 0, 0},
      {4, 0, 29, 47, 47}, {4, 0, 28, 0, 0},  {3, 0, 5, 47, 47},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.fld_len));
    std::vector<udbyte> fld(c.fld_len + 16, 0);
    fld[0] = c.kind;
    if (c.fld_len >= 13) kx_le_put_u32(fld.data() + 9, c.len_field);
    EXPECT_EQ(dop_lob_size_calc_from_rec(fld.data(), c.fld_len), c.from_rec);
    EXPECT_EQ(dop_lob_size_calc_from_rec_for_kxdul(fld.data(), c.fld_len), c.kxdul);
  }
  // A stored field too short for its head is refused without reading on.
  std::vector<udbyte> tiny(5, 0);
  tiny[0] = 1;
  dop_str w = fresh();
  EXPECT_EQ(nstr_lob_assign_const_ex(env(), mem, &w, (udint4)tiny.size(), tiny.data()), -1);
  // Kind 4 keeps its 64-bit length both ways; kind 2 has none.
  udbyte head[47];
  // The head is filled with 0x11 to show what the round trip keeps. The 64-bit length moves from
  // offset 39 to 21 and back, while byte 21 of the head is not stored and returns as 0xFF.
  memset(head, 0x11, sizeof head);
  head[0] = 4;
  kx_le_put_u64(head + 39, 0x0102030405060708ull);
  udbyte fld[29];
  EXPECT_EQ(nstr_lob_calc_rec_len(head), 29u);
  EXPECT_EQ(dop_lob_data_to_rec(fld, head, 0), 29u);
  EXPECT_EQ(kx_le_get_u64(fld + 21), 0x0102030405060708ull);
  udbyte back[47];
  EXPECT_EQ(dop_lob_data_from_rec(back, fld, 29), 47u);
  EXPECT_EQ(kx_le_get_u64(back + 39), 0x0102030405060708ull);
  EXPECT_EQ(back[21], 0xFF);
  fld[0] = 2;
  EXPECT_EQ(dop_lob_data_from_rec(back, fld, 21), 47u);
  EXPECT_EQ(kx_le_get_u64(back + 39), 0u);
  // An unknown kind has a stored length of 0, which callers must take as a refusal.
  head[0] = 9;
  EXPECT_EQ(nstr_lob_calc_rec_len(head), 0u);
  EXPECT_EQ(dop_lob_data_to_rec(fld, head, 0), 0u);
}

}  // namespace
