// Reply validation: each rule at its bound and one byte past it.
#include <functional>

#include "base/kx_base.h"
#include "resp_fixture.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/zql.h"

namespace resptest {
namespace {

// Checks zql_msg_validate at the edges of its length and count rules: a table row pairs a command
// number and a hand-built reply with the verdict expected. The builders append descriptions,
// packets and execute heads to a Reply, and ValidateTest::run() gives each row fresh handles,
// applies its setup, then validates. What a reply must hold depends on state outside its bytes,
// such as protocol level, conversion mode, result mode and bound parameters, so rows that need
// such state set it in their setup. The last two tests call the validator directly to watch its
// effects on the statement and the connection.
constexpr bool OK = true, BAD = false;

// A parameter or column description: 32 fixed bytes and four names.
Reply &desc(Reply &r, sdint4 type, udint2 flags, std::vector<size_t> names, sdint4 scale = 0) {
  // The start is remembered because a description may follow other bytes; the size check below
  // then covers this one alone.
  size_t start = r.b.size();
  // These fields take 4+4+4+2+2+2+4+2 = 24 bytes, and the four name lengths after them take 8,
  // which makes the fixed 32.
  r.u32((udint4)type).u32(10).u32((udint4)scale).u16(1).u16(0).u16(flags).u32(0).u16(1);
  // The four lengths are written even when fewer names are given, with 0 for a missing one. Pass
  // at most four names: a fifth would add its bytes without a length to announce them.
  for (size_t i = 0; i < 4; i++) r.u16((udint2)(i < names.size() ? names[i] : 0));
  EXPECT_EQ(r.b.size() - start, 32u);
  // The name bytes follow all four lengths rather than each its own, so names {1} gives 33 bytes
  // in total and {128, 128, 128, 128} gives 32 + 512 = 544.
  for (size_t n : names) r.fill(n, 'n');
  return r;
}

// An execute reply head: function code, columns, output flag, rows,
// print-text length, result mode, end offset and flag byte.
Reply exec_head(udint2 fc, udint2 ncols = 0, udint2 oflag = 0, udint4 rows = 0, udint4 print = 0,
                udbyte mode = 0, udint4 end = 0, udbyte flags = 0) {
  // Only the head is filled in here. The caller appends the body that these fields announce and
  // then calls done(); a disagreement between the two is what many rows test.
  Reply r;
  // Offsets count from the start of the reply. The row count at 35 runs directly into the print
  // length at 39 and the mode at 43, so a wider write to one field would overwrite the next. The
  // column count is at 22 here, while a prepare reply has its parameter count there.
  r.kind(fc).at16(22, ncols).at16(32, oflag).at32(35, rows).at32(39, print).at8(43, mode);
  r.at32(55, end).at8(59, flags);
  return r;
}

// A batch packet of n bytes with its length at offset 6.
Reply &packet(Reply &r, udint4 n) {
  // The packet's start is taken before the fill, as an offset in the whole reply including the
  // 64-byte head.
  size_t at = r.b.size();
  r.fill(n, 0);
  // The length counts the whole packet with its own head. It occupies bytes 6 to 9, so n must be
  // at least 10 for the field to lie inside the packet.
  r.at32(at + 6, n);
  return r;
}

// One row of a table. The reply is built before run() starts, so it can't depend on what setup
// changes; setup affects only how the bytes are judged.
struct Case {
  const char *name;
  udint2 cmd;
  Bytes reply;
  bool ok;
  // Runs on the new handles just before validation. Lambdas that capture this read con_, stmt_ and
  // buf_ when called, so they reach the handles of their own row and not those that existed when
  // the table was built.
  std::function<void()> setup = nullptr;
};

// Adds to the bare handles a second set allocated through the library, used when a row needs bound
// parameters. Validation still gets con_ as its connection, so levels and options must be set on
// con_ and not on app_con_.
class ValidateTest : public Handles {
 protected:
  // Runs once for every table row through run() and again from gtest at the end, so it must cope
  // with rows that never called bound(). The connection is freed before the environment it was
  // allocated from.
  void TearDown() override {
    if (app_con_) {
      EXPECT_EQ(zql_free_con(app_con_), 0);
      EXPECT_EQ(zql_free_env(app_env_), 0);
    }
    // Clearing the pointers keeps the next TearDown() from freeing the same handles a second time
    // when the following row doesn't bind anything.
    app_env_ = nullptr;
    app_con_ = nullptr;
    app_stmt_ = nullptr;
    Handles::TearDown();
  }
  // Replies from here on are checked for a statement whose parameters are
  // bound as the application binds them: 1 returns a value, 2 is input only
  // and 3 returns a BLOB (the type the prepare describes); with stream, one
  // parameter returned as a stream.
  dhstmt *bound(bool stream = false) {
    EXPECT_EQ(zql_alloc_env(&app_env_), 0);
    EXPECT_EQ(zql_alloc_con(app_env_, &app_con_), 0);
    EXPECT_EQ(zql_alloc_stmt_shell(app_con_, &app_stmt_), 0);
    dhstmt *s = app_stmt_;
    // The stream form binds parameter 1 alone, so a reply for it carries the values of a single
    // output.
    if (stream) {
      EXPECT_EQ(zql_bind_param_inner(s, 1, RAZA_PARAM_OUTPUT_STREAM, RAZA_C_CHAR, RAZA_VARCHAR, 30,
                                     0, out_, sizeof out_, &ind_[0], nullptr, 0),
                0);
    } else {
      EXPECT_EQ(zql_bind_param_inner(s, 1, RAZA_PARAM_OUTPUT, RAZA_C_CHAR, RAZA_VARCHAR, 30, 0,
                                     out_, sizeof out_, &ind_[0], nullptr, 0),
                0);
      EXPECT_EQ(zql_bind_param_inner(s, 2, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &in_,
                                     sizeof in_, &ind_[1], nullptr, 0),
                0);
      EXPECT_EQ(zql_bind_param_inner(s, 3, RAZA_PARAM_OUTPUT, RAZA_C_BINARY, RAZA_BLOB, 100, 0,
                                     lob_, sizeof lob_, &ind_[2], nullptr, 0),
                0);
      // No prepare runs in these tests, so the BLOB type is put into the parameter description by
      // hand.
      zql_desc_ipd_rec(s->desc.ipd, 3)->col.type.type = DT_BLOB;
    }
    // The validator finds the parameters through the buffer's statement. Without this switch it
    // would look at stmt_, which has no bindings.
    buf_->stmt = s;
    return s;
  }
  // Validates every row in a fresh fixture, so a level or mode set by one row can't leak into the
  // next. gtest has already called SetUp(), hence TearDown() comes first; the handles of the last
  // row are left for gtest's own TearDown().
  void run(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      TearDown();
      SetUp();
      // Must follow SetUp(), which replaces the handles and sets the defaults (level 20,
      // validation on, server 0) that a row may want to override.
      if (c.setup) c.setup();
      // A refusal has one code whatever rule was broken, so the bad replies are built to break a
      // single rule; otherwise a row could pass for the wrong reason.
      EXPECT_EQ(zql_msg_validate(c.cmd, put(c.reply), con_),
                c.ok ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG);
    }
  }
  dhenv *app_env_ = nullptr;
  dhcon *app_con_ = nullptr;
  dhstmt *app_stmt_ = nullptr;
  // The bindings take the addresses of these buffers, so they are members and not locals of
  // bound(), which returns before the reply is checked.
  char out_[32] = {};
  sdint4 in_ = 7;
  udbyte lob_[100] = {};
  // One indicator per parameter in binding order; the 4 is the size of in_, the input value.
  slength ind_[3] = {0, 4, 0};
};

// The received size must equal the 64-byte head plus the length stored at offset 6, and an error
// reply must then hold a complete error block.
TEST_F(ValidateTest, TotalLengthAndErrorBlock) {
  Bytes good = Reply().rc(-1).err(0, 0, 0, "x").done();
  Bytes longer = good, shorter = good;
  // Offset 6 is the low byte of the body length. The body is short enough that adding or taking 1
  // causes no carry or borrow.
  longer[6]++;
  shorter[6]--;
  std::string t2048(2048, 't'), t2049(2049, 't');
  Bytes cut = Reply().rc(-1).err(0, 0, 0, "abcd").done();
  // One byte of text is removed and the body length lowered to match, so the total is consistent
  // and only the text length inside the block reaches past the end.
  cut.pop_back();
  cut[6]--;
  // The three names of an error block may have 128 bytes each, while a long text is accepted.
  // Commands 10 and 12 take any body, even an error without its block, yet the row with a wrong
  // total shows that the length check still applies to command 10.
  run({
      {"consistent error reply", 17, good, OK},
      {"body length one more than received", 17, longer, BAD},
      {"body length one less than received", 17, shorter, BAD},
      {"mismatch refused for a command without validator", 10, longer, BAD},
      {"shorter than a header", 17, Bytes(63, 0), BAD},
      {"text 2048", 17, Reply().rc(-1).err(0, 0, 0, t2048).done(), OK},
      // A longer text is the parser's to cut; the server's code stays.
      {"text 2049", 17, Reply().rc(-1).err(0, 0, 0, t2049).done(), OK},
      {"text of 3000", 17, Reply().rc(-1).err(0, 0, 0, std::string(3000, 't')).done(), OK},
      {"field 1 of 128", 17, Reply().rc(-1).err(128, 0, 0, "x").done(), OK},
      {"field 1 of 129", 17, Reply().rc(-1).err(129, 0, 0, "x").done(), BAD},
      {"field 2 of 129", 17, Reply().rc(-1).err(0, 129, 0, "x").done(), BAD},
      {"field 3 of 129", 17, Reply().rc(-1).err(0, 0, 129, "x").done(), BAD},
      {"text past the end", 17, cut, BAD},
      {"no body", 17, Reply().rc(-1).done(), BAD},
      {"body of 67 bytes stops before the text length", 17, Reply().rc(-1).fill(12, 0).done(), BAD},
      {"success needs no body", 17, Reply().done(), OK},
      {"command 10 takes anything", 10, Reply().rc(-1).fill(3).done(), OK},
      {"command 12 takes anything", 12, Reply().rc(-1).done(), OK},
  });
}

// With msg_validate at 0 even a reply with a false total length and a field length of 999 is
// accepted.
TEST_F(ValidateTest, ValidationOffChecksNothing) {
  con_->svc_conf.msg_validate = 0;
  Bytes bad = Reply().rc(-1).u32(999).done();
  // Makes the low byte of the body length 127, though the body has just the 4 bytes of the u32.
  bad[6] = 0x7F;
  EXPECT_EQ(zql_msg_validate(17, put(bad), con_), EC_ZQL_SUCCESS);
}

TEST_F(ValidateTest, SmallReplies) {
  // Sets the 64-bit LOB form for both servers; the array is indexed by the server that answered.
  auto lob64 = [this] { con_->route.resp_lob64[0] = con_->route.resp_lob64[1] = 1; };
  // Marks the reply as coming from server 1, the standby.
  auto standby = [this] { buf_->server = 1; };
  // Byte 20 of the request, not of the reply, selects the bfile layout, which has no 10 or 14
  // bytes between the length and the data.
  auto bfile = [this] { req_byte(20, 1); };
  // The loader table and column replies are walked only when this conversion mode is on; the
  // "unchecked" rows show that a count with no entries passes without it.
  auto s2c = [this] { con_->cnvt_info.s2c_mode = 1; };
  // The reply to command 60 is judged by the operation that was asked for, so the operation is
  // written into the request. Op is captured by value because the setter runs long after this call
  // has returned.
  auto xa = [this](udint4 op) {
    return [this, op] {
      // The operation is four little-endian bytes at 64, so the chunk must count 64 + 4 = 68 bytes
      // as used.
      buf_->first_chunk.used = 68;
      for (int i = 0; i < 4; i++) buf_->first_chunk.data[64 + i] = (udbyte)(op >> (8 * i));
    };
  };
  // Most rows come in pairs, the shortest good reply and one a byte shorter. A 32-bit LOB read of
  // "abc" takes 1 + 4 + 10 + 3 = 18 body bytes, and the 64-bit form 4 more. A tail of 4 bytes is
  // accepted after the data, a tail of 1 is not. A truncate reply from the standby is refused even
  // when it is a well-formed error.
  run({
      {"get data: 13 body bytes with empty data", 15, Reply().u8(0).u32(0).fill(8).done(), OK},
      {"get data: 12 body bytes", 15, Reply().fill(12).done(), BAD},
      {"get data: data one past", 15, Reply().u8(0).u32(2).fill(9).done(), BAD},
      {"explain: function code 18", 21, Reply().kind(18).u32(2).text("ab").done(), OK},
      {"explain: plan one past", 21, Reply().kind(18).u32(3).text("ab").done(), BAD},
      {"explain: other code", 21, Reply().kind(17).u32(0).done(), BAD},
      {"explain: error needs 18 too", 21, Reply().kind(3).rc(-1).err(0, 0, 0, "e").done(), BAD},
      {"fast insert: zero", 23, Reply().u32(0).done(), OK},
      {"fast insert: any error", 23, Reply().rc(-1).err(0, 0, 0, "e").done(), BAD},
      {"fast insert: names and count", 23,
       Reply().u32(1).u32(128).fill(128).u32(1).fill(1).u16(2).fill(4).done(), OK},
      {"fast insert: name 129", 23, Reply().u32(1).u32(129).fill(129).u32(0).u16(0).done(), BAD},
      {"fast insert: count one past", 23, Reply().u32(1).u32(0).u32(0).u16(2).fill(3).done(), BAD},
      {"data array: negative count", 24, Reply().at16(20, 0xFFFF).done(), BAD},
      {"data array: no items", 24, Reply().done(), OK},
      {"data array: two items", 24, Reply().at16(20, 2).u32(1).fill(1).u32(0).done(), OK},
      {"data array: second item past", 24, Reply().at16(20, 2).u32(1).fill(1).u32(1).done(), BAD},
      {"put data 2: 21 bytes", 26, Reply().fill(21).done(), OK},
      {"put data 2: 20 bytes", 26, Reply().fill(20).done(), BAD},
      {"put data 2: kind 4 with 29", 26, Reply().u8(4).fill(28).done(), OK},
      {"put data 2: kind 4 with 28", 26, Reply().u8(4).fill(27).done(), BAD},
      {"LOB length 32-bit: 4", 29, Reply().fill(4).done(), OK},
      {"LOB length 32-bit: 3", 29, Reply().fill(3).done(), BAD},
      {"LOB length 64-bit: 8", 29, Reply().fill(8).done(), OK, lob64},
      {"LOB length 64-bit: 7", 29, Reply().fill(7).done(), BAD, lob64},
      {"LOB length judged by the answering server", 29, Reply().fill(4).done(), BAD,
       [this] {
         // Only server 1 uses the 64-bit form and it is the one answering, so 8 bytes are needed
         // and 4 are refused. The primary's entry stays 0, which shows that the entry is picked by
         // buf_->server.
         con_->route.resp_lob64[1] = 1;
         buf_->server = 1;
       }},
      {"LOB write 32-bit: 30", 30, Reply().fill(30).done(), OK},
      {"LOB write 32-bit: 29", 30, Reply().fill(29).done(), BAD},
      {"LOB write 64-bit: 34", 30, Reply().fill(34).done(), OK, lob64},
      {"LOB write 64-bit: 33", 30, Reply().fill(33).done(), BAD, lob64},
      {"truncate 32-bit: 12", 31, Reply().fill(12).done(), OK},
      {"truncate 32-bit: 11", 31, Reply().fill(11).done(), BAD},
      {"truncate 64-bit: 16", 31, Reply().fill(16).done(), OK, lob64},
      {"truncate from the standby", 31, Reply().fill(16).done(), BAD, standby},
      {"truncate error from the standby", 31, Reply().rc(-1).err(0, 0, 0, "e").done(), BAD,
       standby},
      {"truncate judged by the primary's width", 31, Reply().fill(12).done(), OK,
       [this] { con_->route.resp_lob64[1] = 1; }},
      {"LOB read: no data", 32, Reply().rc(100).done(), OK},
      {"LOB read 32-bit: exact", 32, Reply().u8(0).u32(3).fill(10).text("abc").done(), OK},
      {"LOB read 32-bit: with tail", 32, Reply().u8(0).u32(3).fill(10).text("abc").u32(0).done(),
       OK},
      {"LOB read 32-bit: one byte more", 32, Reply().u8(0).u32(3).fill(10).text("abcd").done(),
       BAD},
      {"LOB read 32-bit: one byte less", 32, Reply().u8(0).u32(3).fill(10).text("ab").done(), BAD},
      {"LOB read: 32768", 32, Reply().u8(0).u32(32768).fill(10).fill(32768).done(), OK},
      {"LOB read: 32769", 32, Reply().u8(0).u32(32769).fill(10).fill(32769).done(), BAD},
      {"LOB read 64-bit: exact", 32, Reply().u8(0).u32(3).fill(14).text("abc").done(), OK, lob64},
      {"LOB read 64-bit: 32-bit layout", 32, Reply().u8(0).u32(3).fill(10).text("abc").done(), BAD,
       lob64},
      {"bfile read", 32, Reply().u8(0).u32(3).text("abc").done(), OK, bfile},
      {"bfile read one past", 32, Reply().u8(0).u32(4).text("abc").done(), BAD, bfile},
      {"XA recover", 60, Reply().u32(0).u32(1).u32(1).fill(140).done(), OK, xa(5)},
      {"XA recover one short", 60, Reply().u32(0).u32(1).u32(1).fill(139).done(), BAD, xa(5)},
      {"XA recover with 2 at 68", 60, Reply().u32(0).u32(2).u32(0).done(), BAD, xa(5)},
      {"XA host 64", 60, Reply().u32((udint4)-9314).u32(64).fill(2 + 64).done(), OK, xa(6)},
      {"XA host 65", 60, Reply().u32((udint4)-9314).u32(65).fill(2 + 65).done(), BAD, xa(1)},
      {"XA host one past", 60, Reply().u32((udint4)-9314).u32(4).fill(5).done(), BAD, xa(7)},
      {"XA other operation", 60, Reply().u32(0).done(), OK, xa(2)},
      {"XA empty", 60, Reply().done(), BAD, xa(2)},
      {"loader LOB put: 21", 62, Reply().fill(21).done(), OK},
      {"loader LOB put: 20", 63, Reply().fill(20).done(), BAD},
      {"loader LOB put: -1 needs 29", 62, Reply().fill(9).u32(0xFFFFFFFFu).fill(16).done(), OK},
      {"loader LOB put: -1 with 28", 62, Reply().fill(9).u32(0xFFFFFFFFu).fill(15).done(), BAD},
      {"RIO 187", 65, Reply().at16(4, 187).done(), OK},
      {"RIO 271", 65, Reply().at16(4, 271).done(), OK},
      {"RIO 188", 65, Reply().at16(4, 188).done(), BAD},
      {"timestamps: 2 entries", 71, Reply().at16(20, 2).fill(16).done(), OK},
      {"timestamps: one short", 71, Reply().at16(20, 2).fill(15).done(), BAD},
      {"timestamps: any error", 71, Reply().rc(-5).fill(1).done(), OK},
      {"loader table: both lists", 53, Reply().at16(22, 1).at16(24, 1).done(), BAD},
      {"loader table: both lists, converting", 53, Reply().at16(22, 1).at16(24, 1).done(), BAD,
       s2c},
      {"loader table: unchecked without conversion", 53, Reply().at16(20, 5).done(), OK},
      {"loader table: entries", 53,
       Reply()
           .at16(20, 1)
           .at16(22, 1)
           .u16(2)
           .text("ab")
           .fill(8)
           .u16(1)
           .text("c")
           .fill(14)
           .u16(1)
           .fill(4)
           .u16(1)
           .fill(2)
           .u32(2)
           .fill(2)
           .done(),
       OK, s2c},
      {"loader table: name 129", 53, Reply().at16(20, 1).u16(129).fill(129 + 8).done(), BAD, s2c},
      {"loader table: last bytes past", 53,
       Reply().at16(22, 1).u16(0).fill(14).u16(0).u16(0).u32(3).fill(2).done(), BAD, s2c},
      {"loader index list", 53, Reply().at16(24, 1).u16(1).text("i").u16(2).fill(4).done(), OK,
       s2c},
      {"loader columns", 120,
       Reply().at16(20, 1).u8(0).u16(1).text("t").u16(0).u16(1).text("c").fill(8).done(), OK, s2c},
      {"loader columns: entry short", 120,
       Reply().at16(20, 1).u8(0).u16(1).text("t").u16(0).u16(1).text("c").fill(7).done(), BAD, s2c},
      {"loader columns: name 129", 120, Reply().u8(0).u16(129).fill(129).u16(0).done(), BAD, s2c},
      {"loader columns: unchecked without conversion", 120, Reply().at16(20, 9).done(), OK},
      {"simple command with error", 57, Reply().rc(-1).err(0, 0, 0, "e").done(), OK},
      {"simple command with bad error", 463, Reply().rc(-1).u32(200).done(), BAD},
  });
}

TEST_F(ValidateTest, FetchAndMoreResult) {
  // The layout of fetched rows follows the statement's result mode, which the reply itself doesn't
  // carry for a fetch.
  auto mode = [this](udbyte m) { return [this, m] { stmt_->exec.result_mode = m; }; };
  Reply p3;
  // The inner call appends first, so the body is a 20-byte packet followed by one of 30, 50 bytes
  // in all.
  packet(packet(p3, 20), 30);
  Bytes pk = p3.done();
  Bytes less = pk, more = pk;
  // The index is the 64-byte head, the first packet and the length field at 6. The lengths now add
  // up to 49 against 50 bytes of data, and to 51 in the other copy, while the body length in the
  // head stays right.
  less[64 + 20 + 6]--;  // second packet one byte short of the data
  more[64 + 20 + 6]++;
  // A fetch may end with -7036 and no body, but a successful one must report a row count above 0.
  // A more-result reply accepts 111 as the end, and refuses print text and output values, which an
  // execute reply may carry.
  run({
      {"fetch: no more rows, no body", 7, Reply().rc(-7036).done(), OK},
      {"fetch: row count 0", 7, Reply().done(), BAD},
      {"fetch: row count 1", 7, Reply().at32(28, 1).done(), OK},
      {"fetch: loader batches need rows", 7, Reply().done(), BAD, mode(1)},
      {"fetch: packets", 7, pk, OK, mode(2)},
      {"fetch: packets a byte short", 7, less, BAD, mode(2)},
      {"fetch: packets a byte over", 7, more, BAD, mode(2)},
      {"fetch: other error", 7, Reply().rc(-7000).err(0, 0, 0, "x").done(), OK},
      {"more result: none left", 44, Reply().rc(111).done(), OK},
      {"more result: query without columns", 44, exec_head(1).done(), OK},
      {"more result: function code 2", 44, exec_head(2).done(), BAD},
      {"more result: print text", 44, exec_head(1, 0, 0, 0, 1).fill(1).done(), BAD},
      {"more result: output flag", 44, exec_head(28, 0, 1).done(), BAD},
      {"more result: one column and rows", 44,
       [] {
         // One column and one row: the description takes 33 bytes and the 5 filler bytes after it
         // stand as row data.
         Reply r = exec_head(28, 1, 0, 1);
         desc(r, 2, 0, {1});
         return r.fill(5).done();
       }(),
       OK},
      {"more result: column name 129", 44,
       [] {
         Reply r = exec_head(1, 1);
         desc(r, 2, 0, {129});
         return r.done();
       }(),
       BAD},
  });
}

TEST_F(ValidateTest, PrepareDescriptions) {
  // Makes the validator expect a fifth name after each column description, as a 2-byte length and
  // the text.
  auto ext = [this] { stmt_->exec.ext_desc = 1; };
  // The three settings together describe a statement that was executed before and is prepared
  // again under read/write separation. In that state a reply to command 5 is held to other rules:
  // function code 1 is refused, while 16 and 68 pass.
  auto rerun = [this] {
    con_->addr.rw_sep_on = 1;
    stmt_->exec.executed = 1;
    stmt_->diag.last_exec_code = -710;
  };
  // A prepare reply has the parameter count at 22 and the column count at 24; the descriptions
  // follow in that order.
  auto prep = [](udint2 np, udint2 nc) { return Reply().kind(1).at16(22, np).at16(24, nc); };
  Reply key = prep(0, 1);
  // Flag 0x200 adds a 4-byte value and a text with a 2-byte length. Here the length says 5 and one
  // byte follows, so the text runs past the end.
  desc(key, 2, 0x200, {}).u32(7).u16(5).text("k");
  Bytes keycut = key.done();
  // Each description may drag further parts behind it, chosen by its flags, type and scale. A part
  // that is skipped or misjudged would shift all that follows, so the rows check the size of each
  // kind of part, whole and cut short.
  run({
      {"no descriptions", 5, prep(0, 0).done(), OK},
      {"a parameter with names of 128", 5,
       [&] {
         Reply r = prep(1, 0);
         desc(r, 2, 0, {128, 128, 128, 128});
         return r.done();
       }(),
       OK},
      {"a parameter name of 129", 5,
       [&] {
         Reply r = prep(1, 0);
         desc(r, 2, 0, {0, 0, 129});
         return r.done();
       }(),
       BAD},
      {"a description one byte short", 5,
       [&] {
         // The description takes 32 + 3 = 35 bytes; the last is dropped and the body length
         // lowered with it, leaving the name one byte short.
         Reply r = prep(1, 0);
         desc(r, 2, 0, {3});
         Bytes b = r.done();
         b.pop_back();
         b[6]--;
         return b;
       }(),
       BAD},
      {"count over the descriptions", 5,
       [&] {
         // Two descriptions are announced, but after the first only 20 bytes remain, fewer than
         // the 32 fixed bytes of the second.
         Reply r = prep(2, 0);
         desc(r, 2, 0, {1});
         return r.fill(20).done();
       }(),
       BAD},
      {"17 body bytes with a count", 5, prep(1, 0).fill(17).done(), BAD},
      {"fifth name of columns", 5,
       [&] {
         Reply r = prep(0, 1);
         desc(r, 2, 0, {1}).u16(3).text("abc");
         return r.done();
       }(),
       OK, ext},
      {"fifth name missing", 5,
       [&] {
         Reply r = prep(0, 1);
         desc(r, 2, 0, {1});
         return r.done();
       }(),
       BAD, ext},
      {"no fifth name for parameters", 5,
       [&] {
         // The same setting as for columns, yet the reply ends after the four names and is
         // accepted, so parameters must not be read for a fifth name.
         Reply r = prep(1, 0);
         desc(r, 2, 0, {1});
         return r.done();
       }(),
       OK, ext},
      {"LOB block", 5,
       [&] {
         // Type 12 with flag 0x2 is followed by a 6-byte block; the next row leaves it at 5.
         Reply r = prep(0, 1);
         desc(r, 12, 0x2, {}).fill(6);
         return r.done();
       }(),
       OK},
      {"LOB block short", 5,
       [&] {
         Reply r = prep(0, 1);
         desc(r, 12, 0x2, {}).fill(5);
         return r.done();
       }(),
       BAD},
      {"key text", 5,
       [&] {
         Reply r = prep(0, 1);
         desc(r, 2, 0x200, {}).u32(7).u16(1).text("k");
         return r.done();
       }(),
       OK},
      {"key text past the end", 5, keycut, BAD},
      {"key text of 129", 5,
       [&] {
         Reply r = prep(0, 1);
         desc(r, 2, 0x200, {}).u32(7).u16(129).fill(129);
         return r.done();
       }(),
       BAD},
      {"array type of a scalar", 5,
       [&] {
         // Type 117 is followed by its type description: type, name, 20 bytes, and then the
         // element as a description of its own. A scalar element, such as type 2 here, is 4 + 8 =
         // 12 bytes and ends the chain.
         Reply r = prep(0, 1);
         desc(r, 117, 0, {}).u32(117).u16(2).text("ar").fill(20).u32(2).u32(10).u32(0);
         return r.done();
       }(),
       OK},
      {"array element missing", 5,
       [&] {
         Reply r = prep(0, 1);
         desc(r, 117, 0, {}).u32(117).u16(2).text("ar").fill(20);
         return r.done();
       }(),
       BAD},
      {"record of two fields", 5,
       [&] {
         // The record states 2 fields and holds two scalars of 12 bytes each. The next row keeps
         // the count but drops the second scalar.
         Reply r = prep(1, 0);
         desc(r, 121, 0, {}).u32(121).u16(0).fill(16).u16(2);
         r.u32(2).fill(8).u32(7).fill(8);
         return r.done();
       }(),
       OK},
      {"record one field short", 5,
       [&] {
         Reply r = prep(1, 0);
         desc(r, 121, 0, {}).u32(121).u16(0).fill(16).u16(2).u32(2).fill(8);
         return r.done();
       }(),
       BAD},
      {"index-by table class", 5,
       [&] {
         // The number after the 10 filler bytes selects the table form: with 3, two types follow,
         // here two scalars. The next row has 1 there and ends where its single element should
         // begin.
         Reply r = prep(0, 1);
         desc(r, 119, 0, {}).u32(119).u16(1).text("c").fill(8).u32(4).fill(4);
         r.fill(10).u16(3).fill(4).u32(2).fill(8).u32(2).fill(8);
         return r.done();
       }(),
       OK},
      {"nested table class lacks its element", 5,
       [&] {
         Reply r = prep(0, 1);
         desc(r, 119, 0, {}).u32(119).u16(1).text("c").fill(8).u32(4).fill(4);
         r.fill(10).u16(1).fill(4);
         return r.done();
       }(),
       BAD},
      {"object class with one attribute", 5,
       [&] {
         // The column's type is 12, not a class type; the scale of 5 is what makes a class
         // description follow. Kind 1 then carries a count of attributes, here one scalar.
         Reply r = prep(0, 1);
         desc(r, 12, 0, {}, 5).u32(119).u16(0).fill(8).u32(1).fill(4).u16(1).u32(2).fill(8);
         return r.done();
       }(),
       OK},
      {"type name of 129", 5,
       [&] {
         Reply r = prep(0, 1);
         desc(r, 122, 0, {}).u32(122).u16(129).fill(129 + 20 + 12);
         return r.done();
       }(),
       BAD},
      {"re-run: commit kind", 5, Reply().kind(16).fill(3).done(), OK, rerun},
      {"re-run: query refused", 5, prep(0, 0).done(), BAD, rerun},
      {"re-run: schema 128", 5, Reply().kind(68).u32(128).fill(128).done(), OK, rerun},
      {"re-run: schema 129", 5, Reply().kind(68).u32(129).fill(129).done(), BAD, rerun},
      {"prepare error", 5, Reply().rc(-2007).err(1, 2, 3, "syntax").done(), OK},
  });
}

// The deepest nesting is refused rather than followed.
TEST_F(ValidateTest, DeeplyNestedTypesAreRefused) {
  // The nested types are complete and the lengths agree, so the refusal comes from the depth and
  // not from missing bytes.
  Reply r = Reply().kind(1).at16(24, 1);
  desc(r, 117, 0, {});
  // Each level adds 4 + 2 + 20 = 26 bytes and names the next one as its element. A validator that
  // recursed without a limit would let the reply decide how much stack it uses.
  for (int i = 0; i < 200; i++) r.u32(117).u16(0).fill(20);
  // The innermost element is an ordinary scalar, which closes the chain properly.
  r.u32(2).fill(8);
  EXPECT_EQ(zql_msg_validate(5, put(r.done()), con_), EC_ZQL_INVALID_COMM_MSG);
}

TEST_F(ValidateTest, ExecuteReplies) {
  auto params = [this] { bound(); };
  // Sets the level on con_, the connection handed to the validator. The default is 20, so rows for
  // older layouts must lower it.
  auto level = [this](sdint4 l) { return [this, l] { con_->route.resp_level = l; }; };
  auto cache = [this] { con_->svc_conf.enable_rs_cache = 1; };
  // An output LOB value must be longer than its head. At the default level 47 bytes pass and 46
  // don't; below level 9 the head is shorter and 43 bytes are enough.
  std::string lob47(47, 'L'), lob46(46, 'L');
  // The flag byte announces arrays after the body: 0x1 a count word and 8 bytes per entry, so 2
  // entries need 4 + 16; 0x82 entries of 12 bytes, or 8 below level 9; 0x42 entries of 8; 0x2
  // alone just the count word. Output values come for parameters 1 and 3, as 2 is input only, and
  // each starts with its own value count at the default level.
  run({
      {"print text", 6, exec_head(3, 0, 0, 0, 4).text("note").done(), OK},
      {"print text one past", 6, exec_head(3, 0, 0, 0, 5).text("note").done(), BAD},
      {"error with print text after the block", 6,
       exec_head(3, 0, 0, 0, 2).rc(-1).err(0, 0, 0, "e").text("pp").done(), OK},
      {"error with print text past", 6,
       exec_head(3, 0, 0, 0, 3).rc(-1).err(0, 0, 0, "e").text("pp").done(), BAD},
      {"query, loader mode", 6, exec_head(1, 3, 0, 9, 0, 1).done(), OK},
      {"query rows in the row buffer", 6,
       [] {
         Reply r = exec_head(1, 1, 0, 2);
         desc(r, 2, 0, {1});
         return r.fill(10).done();
       }(),
       OK},
      {"query rows with end offset past", 6,
       [] {
         // The reply is 64 + 33 + 10 = 107 bytes long, so rows said to end at offset 200 lie
         // outside it.
         Reply r = exec_head(1, 1, 0, 2, 0, 0, 200);
         desc(r, 2, 0, {1});
         return r.fill(10).done();
       }(),
       BAD},
      {"query batch rows", 6,
       [] {
         // Mode 2 sends the rows as packets, whose lengths must fill the rest of the body exactly;
         // the following row adds one byte that no packet covers.
         Reply r = exec_head(1, 1, 0, 2, 0, 2);
         desc(r, 2, 0, {1});
         packet(r, 15);
         return r.done();
       }(),
       OK},
      {"query batch rows a byte over", 6,
       [] {
         Reply r = exec_head(1, 1, 0, 2, 0, 2);
         desc(r, 2, 0, {1});
         packet(r, 15);
         return r.u8(0).done();
       }(),
       BAD},
      {"cache block after the rows", 6,
       [] {
         // The end offset marks where the rows stop: 64 for the head, 33 for the description and 4
         // of rows make 101. With the cache option on, a count and 12 bytes per entry must follow
         // from there.
         Reply r = exec_head(1, 1, 0, 1, 0, 0, 64 + 33 + 4);
         desc(r, 2, 0, {1}).fill(4).u16(1).fill(12);
         return r.done();
       }(),
       OK, cache},
      {"cache block short", 6,
       [] {
         Reply r = exec_head(1, 1, 0, 1, 0, 0, 64 + 33 + 4);
         desc(r, 2, 0, {1}).fill(4).u16(1).fill(11);
         return r.done();
       }(),
       BAD, cache},
      {"no cache block under column encryption", 6,
       [] {
         // The reply ends at offset 101 with no cache block, which the settings below make
         // acceptable.
         Reply r = exec_head(1, 1, 0, 1, 0, 0, 64 + 33 + 4);
         desc(r, 2, 0, {1}).fill(4);
         return r.done();
       }(),
       OK,
       [this] {
         // Both are needed: the cache option alone would demand the block, and fe_mode lifts that
         // demand.
         con_->svc_conf.enable_rs_cache = 1;
         con_->attr.fe_mode = 1;
       }},
      {"rowid of a change from level 9", 6, exec_head(2).fill(12).done(), OK},
      {"rowid short", 6, exec_head(4).fill(11).done(), BAD},
      {"no rowid below level 9", 6, exec_head(2).done(), OK, level(8)},
      {"count array", 6, exec_head(3, 0, 0, 0, 0, 0, 0, 0x1).u32(2).fill(16).done(), OK},
      {"count array short", 6, exec_head(3, 0, 0, 0, 0, 0, 0, 0x1).u32(2).fill(15).done(), BAD},
      {"second array of 12", 6, exec_head(3, 0, 0, 0, 0, 0, 0, 0x82).u32(1).fill(12).done(), OK},
      {"second array of 12 short", 6, exec_head(3, 0, 0, 0, 0, 0, 0, 0x82).u32(1).fill(11).done(),
       BAD},
      {"second array of 8", 6, exec_head(3, 0, 0, 0, 0, 0, 0, 0x42).u32(1).fill(8).done(), OK},
      {"second array, 8 below level 9", 6,
       exec_head(3, 0, 0, 0, 0, 0, 0, 0x82).u32(1).fill(8).done(), OK, level(8)},
      {"second array without size: count word only", 6,
       exec_head(3, 0, 0, 0, 0, 0, 0, 0x2).u32(5).done(), OK},
      {"second array without its count word", 6, exec_head(3, 0, 0, 0, 0, 0, 0, 0x2).fill(3).done(),
       BAD},
      {"row warnings", 6, exec_head(3).rc(121).u32(0).u32(1).u32(1).u32(5).u16(2).text("ww").done(),
       OK},
      {"row warning text past", 6,
       exec_head(3).rc(121).u32(0).u32(1).u32(1).u32(5).u16(3).text("ww").done(), BAD},
      {"explain through execute", 6, exec_head(18).u32(2).text("pl").done(), OK},
      {"explain text past", 6, exec_head(18).u32(3).text("pl").done(), BAD},
      {"transaction settings kind", 6, exec_head(150).fill(3).done(), OK},
      {"transaction settings short", 6, exec_head(19).fill(2).done(), BAD},
      {"schema 128", 6, exec_head(68).u32(128).fill(128).done(), OK},
      {"schema empty", 6, exec_head(68).u32(0).done(), BAD},
      {"schema 129", 6, exec_head(68).u32(129).fill(129).done(), BAD},
      {"count array of 69", 6, exec_head(69, 0, 0, 0, 0, 0, 0, 0x1).u32(1).fill(7).done(), BAD},
      {"time zone", 13, exec_head(70).fill(2).done(), OK},
      {"time zone short", 45, exec_head(97).fill(1).done(), BAD},
      {"language", 91, exec_head(87).fill(1).done(), OK},
      {"format text", 6, exec_head(84).u8(3).text("YYY").done(), OK},
      {"format text past", 6, exec_head(84).u8(4).text("YYY").done(), BAD},
      {"cursor statement 107 has no rowid", 6, exec_head(44).rc(107).done(), OK},
      {"cursor statement rowid", 6, exec_head(44).fill(11).done(), BAD},
      {"prepare and execute in one", 5, exec_head(3, 0, 0, 0, 1).done(), BAD,
       [this] { req_byte(21, 1); }},
      {"output values", 6,
       exec_head(3, 0, 1).u32(1).u16(2).text("ab").u32(1).u16(47).text(lob47).done(), OK, params},
      {"output LOB value not longer than its head", 6,
       exec_head(3, 0, 1).u32(1).u16(2).text("ab").u32(1).u16(46).text(lob46).done(), BAD, params},
      {"output LOB head of 42 below level 9", 6,
       exec_head(3, 0, 1).u16(0xFFFE).u16(43).text(std::string(43, 'L')).fill(0).done(), OK,
       [params, level] {
         // Binding and level are independent, since bound() leaves con_ alone. At level 8 the
         // values come without count words: a NULL for parameter 1, then the 43-byte LOB.
         params();
         level(8)();
       }},
      {"output NULLs", 6,
       exec_head(43, 0, 1).u32(2).u16(0xFFFE).u16(0xFFFD).u32(1).u16(0xFFFE).done(), OK, params},
      {"0xFFFD is a length below level 18", 6,
       exec_head(43, 0, 1).u32(1).u16(0xFFFD).u32(1).u16(0xFFFE).done(), BAD,
       [params, level] {
         // At level 17 the value 0xFFFD is read as a length of 65533 bytes, far more than the
         // reply holds; from level 18 it marks a special value with no data.
         params();
         level(17)();
       }},
      {"long output value", 6,
       exec_head(43, 0, 1).u32(1).u16(0xFFFF).u32(3).text("abc").u32(1).u16(0xFFFE).done(), OK,
       params},
      {"long output value past", 6,
       exec_head(43, 0, 1).u32(1).u16(0xFFFF).u32(4).text("abc").u32(1).u16(0xFFFE).done(), BAD,
       params},
      {"value count's high bit from level 18", 6,
       exec_head(43, 0, 1).u32(0x80000001u).u16(0xFFFE).u32(1).u16(0xFFFE).done(), OK, params},
      {"row-major values for two rows", 6,
       exec_head(43, 0, 1).u16(0xFFFE).u16(0xFFFE).u16(1).text("a").u16(0xFFFE).done(), OK,
       [params, level, this] {
         // Must come first, because app_stmt_ is null until the parameters are bound.
         params();
         level(11)();
         // Two rows of two outputs make four values, ordered row by row: NULL and NULL, then "a"
         // and NULL. The next case sends the first row's two values and is refused.
         app_stmt_->desc.cur_apd->hdr.array_size = 2;
       }},
      {"row-major values short a row", 6, exec_head(43, 0, 1).u16(0xFFFE).u16(0xFFFE).done(), BAD,
       [params, level, this] {
         params();
         level(11)();
         app_stmt_->desc.cur_apd->hdr.array_size = 2;
       }},
      {"cursor 33 with no data", 6, exec_head(33, 0, 1).rc(100).done(), OK, params},
      {"call with results", 6,
       [] {
         // Function code 28 may return a result set through execute as well: a 32-byte description
         // without names, then 3 bytes of row data.
         Reply r = exec_head(28, 1, 0, 1);
         desc(r, 2, 0, {});
         return r.fill(3).done();
       }(),
       OK},
  });
}

// Validation also leaves a mark on the statement: accepting the output of a stream-bound parameter
// sets exec.stream_out, so the check isn't free of side effects.
TEST_F(ValidateTest, StreamBoundOutputSetsTheFlag) {
  dhstmt *s = bound(true);
  EXPECT_EQ(zql_msg_validate(6, put(exec_head(43, 0, 1).u32(1).u16(1).text("z").done()), con_),
            EC_ZQL_SUCCESS);
  EXPECT_EQ(s->exec.stream_out, 1);
}

// The last argument of zql_msg_check_reply decides whether a refused reply also ends the
// connection; an accepted reply leaves it alive in either case.
TEST_F(ValidateTest, RefusalDisconnectsWhenAsked) {
  // The exchange's disconnect: the connection is marked dead (it has no port).
  char err[64];
  // This call reports success with 1, unlike the zql calls above, which return 0.
  ASSERT_EQ(os_shared_mutex_create(&con_->exch.shared_mutex_rec, err, sizeof err), 1);
  // SetUp() zeroes the connection, so the exchange has no mutex until the test supplies one from
  // the record inside con_.
  con_->exch.shared_mutex = &con_->exch.shared_mutex_rec;
  con_->alive = 1;
  // The request head names the command.
  buf_->first_chunk.data[4] = 7;
  // A row count of 1 makes this a good fetch reply. Passing 1 here shows that asking for the
  // disconnect does nothing by itself.
  EXPECT_EQ(zql_msg_check_reply(con_, put(Reply().at32(28, 1).done()), 1), EC_ZQL_SUCCESS);
  // The same empty fetch reply is sent twice: first with 0, where the connection must survive its
  // refusal, then with 1, where it must not.
  EXPECT_EQ(zql_msg_check_reply(con_, put(Reply().done()), 0), EC_ZQL_INVALID_COMM_MSG);
  EXPECT_EQ(con_->alive, 1);
  EXPECT_EQ(zql_msg_check_reply(con_, put(Reply().done()), 1), EC_ZQL_INVALID_COMM_MSG);
  EXPECT_EQ(con_->alive, 0);
  // The pointer is dropped before the mutex is freed, so the exchange doesn't keep a dead one.
  // Both must happen before TearDown(), which frees con_ and the record with it.
  con_->exch.shared_mutex = nullptr;
  os_shared_mutex_free(&con_->exch.shared_mutex_rec);
}

}  // namespace
}  // namespace resptest
