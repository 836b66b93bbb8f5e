// The session parameter message: both forms against the struct reference,
// a round trip into a child whose values differ, the skipped items, the
// compact form where only full ones are accepted, and refusal of a message
// cut short or bit-flipped with the session left as it was.
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "cfg_dll/ini_esess.h"
#include "cfg_dll/ini_msg.h"
#include "cfg_dll/ini_sess.h"
#include "esess_golden.inc"
#include "ini_fixture.h"

namespace {

// Encodes a session's parameters into a byte message, decodes them into another record, and checks
// values, return codes and the read position. The fixture first puts the integer parameters at
// their defaults and saves that record as default_ini_info. It then builds the parameter list and
// copies the global record into sess. Tests change a few values in sess and pass it through encode
// and decode. The compact form carries just the values that differ from the saved defaults, so a
// decoded message resets the target to the defaults before its items apply.
void *heap_alloc(void *, void *, size_t n, const char *, sdint4) { return malloc(n); }

class EsessMsg : public IniRecords {
 protected:
  // The order matters. The integers are set to their defaults before default_ini_info is copied,
  // so an untouched session differs in nothing and its compact form is empty. The allocation
  // function must be in place before the list is built.
  void SetUp() override {
    IniRecords::SetUp();
    for (sdint4 n = 0; n < KXINI_COUNT; ++n)
      if (kxini_extra_array[n].type == INI_TYPE_INT) ini_set_value_low(n, ini_default_value(n), 0);
    default_ini_info = global_ini_info;
    mem.alloc = heap_alloc;
    list.reset(ini_esess_arr_init(nullptr, &mem, &count));
    sess = std::make_unique<ini_info>(global_ini_info);
  }
  // Changes one integer, one double and one string, so a message built from this session holds an
  // item of each kind.
  void change(ini_info *s) {
    ini_set_sess_value(nullptr, s, INI_HJ_BUF_SIZE, 700);
    ini_set_sess_value_double(nullptr, s, INI_SEL_RATE_EQU, 0.5);
    ASSERT_EQ(ini_set_sess_value_string(s, INI_SQLTUNE_CATEGORY, "TUNE"), 0);
  }
  // Leaves at zero bytes in front and starts the encoder there. The final position must equal the
  // vector's size, which ties the length computed beforehand to the bytes really written.
  std::vector<udbyte> encode(const void *s, sdint4 full, udint4 at = 0) {
    std::vector<udbyte> m(at + ini_esess_alloc_msg_encode_len(nullptr, s, list.get(), count, full));
    udint4 pos = at;
    EXPECT_EQ(ini_esess_alloc_msg_encode(nullptr, m.data(), &pos, s, list.get(), count, full), 0);
    EXPECT_EQ(pos, m.size());
    return m;
  }
  // Decodes from a heap copy of exactly len bytes, so that ASan sees any read past it.
  static sdint4 decode(const std::vector<udbyte> &m, size_t len, udint4 *pos, void *s,
                       sdint4 accept_compact = 1) {
    // With len 0 one byte is still allocated, while the decoder is told that it has none.
    std::unique_ptr<udbyte[]> copy(new udbyte[len ? len : 1]);
    memcpy(copy.get(), m.data(), len);
    return ini_esess_alloc_msg_decode(nullptr, copy.get(), (udint4)len, pos, s, accept_compact);
  }
  // The list's memory comes from malloc through heap_alloc, so it has to go back through free and
  // not delete[].
  struct Free {
    void operator()(sdint4 *p) const { free(p); }
  };
  rt_memobj mem{};
  std::unique_ptr<sdint4[], Free> list;
  udint4 count = 0;
  std::unique_ptr<ini_info> sess;
};

TEST_F(EsessMsg, TheListIsEverySessionRowBelow1080) {
  udint4 want = 0;
  for (sdint4 n = 0; n < 1080; ++n) want += ini_is_sess_para(n);
  ASSERT_EQ(count, want);
  // Strictly rising numbers also rule out duplicates.
  for (udint4 i = 1; i < count; ++i) EXPECT_LT(list[i - 1], list[i]);
  rt_memobj none{};  // no allocation function: no list
  // Starts at 7 so that the 0 below proves the count is written on failure too.
  udint4 c = 7;
  EXPECT_EQ(ini_esess_arr_init(nullptr, &none, &c), nullptr);
  EXPECT_EQ(c, 0u);
}

TEST_F(EsessMsg, BothFormsMatchTheStructReference) {
  const std::vector<udbyte> full = encode(nullptr, 1);
  ASSERT_EQ(full.size(), sizeof k_esess_full_golden);
  EXPECT_EQ(memcmp(full.data(), k_esess_full_golden, full.size()), 0);

  change(sess.get());
  const std::vector<udbyte> compact = encode(sess.get(), 0, 5);  // appended after 5 bytes
  ASSERT_EQ(compact.size() - 5, sizeof k_esess_compact_golden);
  EXPECT_EQ(memcmp(compact.data() + 5, k_esess_compact_golden, sizeof k_esess_compact_golden), 0);

  // The compact form needs a session.
  EXPECT_EQ(ini_esess_alloc_msg_encode_len(nullptr, nullptr, list.get(), count, 0), 0u);
  // A refused encode must not move the position.
  udint4 pos = 0;
  udbyte b[16];
  EXPECT_EQ(ini_esess_alloc_msg_encode(nullptr, b, &pos, nullptr, list.get(), count, 0),
            INI_EC_BAD_MSG);
  EXPECT_EQ(pos, 0u);
}

TEST_F(EsessMsg, DecodedInAChildWhoseValuesDiffer) {
  change(sess.get());
  for (sdint4 full : {1, 0}) {
    SCOPED_TRACE(full);
    const std::vector<udbyte> m = encode(sess.get(), full);
    // The child gets its own copy of the parameter table, so overwriting default values there
    // cannot leak into the next pass or into other tests.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child's defaults differ from the parent's; the values sent win.
      udint4 v = 900;
      memcpy(kxini_alter_array_1[INI_HJ_BUF_SIZE].default_value, &v, 4);
      v = 4321;
      memcpy(kxini_alter_array_1[INI_HAGR_BUF_SIZE].default_value, &v, 4);
      ini_info mine = default_ini_info;
      // The old value 1 is neither the child's default 4321 nor a value that was sent, so keeping
      // it by mistake would show.
      ini_set_sess_value(nullptr, &mine, INI_HAGR_BUF_SIZE, 1);
      udint4 pos = 0;
      bool ok = decode(m, m.size(), &pos, &mine) == 0 && pos == m.size() &&
                ini_get_sess_value(&mine, INI_HJ_BUF_SIZE) == 700 &&
                ini_get_sess_value_double(&mine, INI_SEL_RATE_EQU) == 0.5 &&
                strcmp(ini_get_sess_value_string(&mine, INI_SQLTUNE_CATEGORY), "TUNE") == 0 &&
                // not sent in the compact form: the child's default, not its old value
                ini_get_sess_value(&mine, INI_HAGR_BUF_SIZE) ==
                    (full ? ini_get_sess_value(sess.get(), INI_HAGR_BUF_SIZE) : 4321u);
      // _exit skips the exit handlers and buffered output inherited from the test process. The
      // result travels back as the exit status.
      _exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
}

TEST_F(EsessMsg, CompactWhereOnlyFullIsAcceptedAndTheEmptyMessage) {
  change(sess.get());
  const std::vector<udbyte> compact = encode(sess.get(), 0);
  ini_info other = global_ini_info;
  ini_set_sess_value(nullptr, &other, INI_HJ_BUF_SIZE, 800);
  udint4 pos = 0;
  // Unlike a damaged message, this one is consumed and the session is reset: 800 becomes the
  // default 500, and the 700 in the message is not applied.
  EXPECT_EQ(decode(compact, compact.size(), &pos, &other, 0), INI_EC_OLD_MSG);
  EXPECT_EQ(pos, compact.size());                                // still advances
  EXPECT_EQ(ini_get_sess_value(&other, INI_HJ_BUF_SIZE), 500u);  // reset first

  const ini_info plain = global_ini_info;
  const std::vector<udbyte> empty = encode(&plain, 0);
  ASSERT_EQ(empty.size(), (size_t)INI_ESESS_HEAD);  // nothing differs from the defaults
  ini_set_sess_value(nullptr, &other, INI_HJ_BUF_SIZE, 800);
  pos = 0;
  // A message of just the head still resets the session, so 800 goes back to 500.
  EXPECT_EQ(decode(empty, empty.size(), &pos, &other), 0);
  EXPECT_EQ(pos, (udint4)INI_ESESS_HEAD);
  EXPECT_EQ(ini_get_sess_value(&other, INI_HJ_BUF_SIZE), 500u);
}

TEST_F(EsessMsg, BadItemsAreSkippedAndTheRestApplies) {
  change(sess.get());
  ini_set_sess_value(nullptr, sess.get(), INI_HAGR_BUF_SIZE, 600);
  const std::vector<udbyte> m = encode(sess.get(), 1);
  // Walks the items from the head on. Each starts with a two-byte length that covers the whole
  // item, followed by the four-byte number. The loop ends only on a match, so n must be in the
  // message.
  auto item_at = [&](sdint4 n) {
    size_t at = INI_ESESS_HEAD;
    for (;;) {
      udint4 num;
      memcpy(&num, &m[at + 2], 4);
      if ((sdint4)num == n) return at + 2;  // the reference
      udint2 il;
      memcpy(&il, &m[at], 2);
      at += il;
    }
  };
  struct Case {
    const char *what;
    // Counted from ref, the name starts at 4, the kind byte follows one byte after the name, and
    // the value comes next. For the 11 letters of HJ_BUF_SIZE that puts the kind at 16 and the
    // value at 17.
    void (*spoil)(std::vector<udbyte> &, size_t ref);
  } cases[] = {
      {"out of range",
       [](std::vector<udbyte> &f, size_t ref) {
         const udint4 v = 1;  // below the minimum of 2
         memcpy(&f[ref + 4 + strlen("HJ_BUF_SIZE") + 2], &v, 4);
       }},
      {"unknown name", [](std::vector<udbyte> &f, size_t ref) { f[ref + 4] = 'X'; }},
      {"kind double for an integer",
       [](std::vector<udbyte> &f, size_t ref) { f[ref + 4 + strlen("HJ_BUF_SIZE") + 1] = 1; }},
      {"kind 7",
       [](std::vector<udbyte> &f, size_t ref) { f[ref + 4 + strlen("HJ_BUF_SIZE") + 1] = 7; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<udbyte> f = m;
    c.spoil(f, item_at(INI_HJ_BUF_SIZE));
    ini_info got = global_ini_info;
    udint4 pos = 0;
    ASSERT_EQ(decode(f, f.size(), &pos, &got), 0);
    EXPECT_EQ(pos, f.size());
    EXPECT_EQ(ini_get_sess_value(&got, INI_HJ_BUF_SIZE), 500u);  // the default
    // The neighbours keep their sent values, so a bad item is stepped over by its length and does
    // not end the decoding.
    EXPECT_EQ(ini_get_sess_value(&got, INI_HAGR_BUF_SIZE), 600u);
    EXPECT_EQ(ini_get_sess_value_double(&got, INI_SEL_RATE_EQU), 0.5);
  }
}

TEST_F(EsessMsg, CutOrFlippedMessagesLeaveTheSessionAsItWas) {
  change(sess.get());
  for (sdint4 full : {1, 0}) {
    SCOPED_TRACE(full);
    const std::vector<udbyte> m = encode(sess.get(), full);
    ini_info other = global_ini_info;
    ini_set_sess_value(nullptr, &other, INI_HJ_BUF_SIZE, 800);
    const ini_info before = other;
    for (size_t cut = 0; cut < m.size(); ++cut) {
      udint4 pos = 0;
      ASSERT_EQ(decode(m, cut, &pos, &other), INI_EC_BAD_MSG) << cut;
      ASSERT_EQ(pos, 0u);
      // Comparing the whole record shows that the checks come before the reset, which would have
      // turned 800 into 500.
      ASSERT_EQ(memcmp(&before, &other, sizeof other), 0) << cut;
    }
    // A position past the end or a length the buffer does not hold.
    udint4 pos = (udint4)m.size() + 1;
    EXPECT_EQ(decode(m, m.size(), &pos, &other), INI_EC_BAD_MSG);
    size_t refused = 0;
    const size_t span = full ? 200 : m.size();  // the head and the first items
    for (size_t i = 0; i < span; ++i) {
      for (int b = 0; b < 8; ++b) {
        std::vector<udbyte> f = m;
        f[i] ^= (udbyte)(1u << b);
        pos = 0;
        const sdint4 rc = decode(f, f.size(), &pos, &other);
        // A flipped bit may also give a message that is accepted, perhaps with an item skipped.
        // Only a refusal promises an untouched position and session.
        if (rc == INI_EC_BAD_MSG) {
          ++refused;
          ASSERT_EQ(pos, 0u);
          ASSERT_EQ(memcmp(&before, &other, sizeof other), 0) << i << " " << b;
        }
        // An accepted message has changed the record, so the next flip needs the starting state
        // again.
        other = before;
      }
    }
    // Without this the loop could pass while never meeting a refusal.
    EXPECT_GT(refused, 0u);
  }
}

TEST_F(EsessMsg, ResetKeepsTheSessionsOwnListBuffers) {
  ini_info s{};
  s.load_table = s.load_table_buf;
  s.rs_cache_tables = s.rs_cache_tables_buf;
  // Points the default record at its own buffer, so that a plain copy of the record would carry
  // that pointer into s and be noticed.
  default_ini_info.load_table = default_ini_info.load_table_buf;
  ini_set_sess_value(nullptr, &s, INI_HJ_BUF_SIZE, 800);
  ini_esess_alloc_msg_decode_reinit(nullptr, &s);
  EXPECT_EQ(ini_get_sess_value(&s, INI_HJ_BUF_SIZE), 500u);
  EXPECT_EQ(s.load_table, s.load_table_buf);  // not the default record's buffer
  EXPECT_EQ(s.rs_cache_tables, s.rs_cache_tables_buf);
}

}  // namespace
