// Single-value pack forms: the bytes of each form against Python struct,
// sizes equal to what the writers write, round trips of every type code,
// the bind-history reader and its refusals, bounded readers under
// truncation and lying lengths, the intermediate form.
#include "op/dop_pack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kx_le.h"
#include "calc/calc_var.h"
#include "calc/kxtime.h"
#include "calc/kxtime_pack.h"
#include "dop_value_fixture.h"
#include "err/elog.h"
#include "op/dop_cast.h"
#include "pub/mbs/kx_rowid.h"
#include "support/hex.h"

namespace {

using testsupport::from_hex;
using testsupport::hex;

// One expected row: the same value's bytes in hex for four forms. plain and log are compared for
// each row, so they must be set, while a null simple or bp means that the form is not tried for
// this row.
struct PackCase {
  const char *name;
  udint2 code;
  udint4 state;
  const char *plain, *simple, *log, *bp;
};
// Row order matters: BindHistoryTextsAndTheirRefusals takes kPack[15] as its timestamp, so a row
// added before that one shifts the index.
const PackCase kPack[] = {
#include "pack_vectors.inc"
};

// The value a vector row stands for.
Val vector_value(const PackCase &c) {
  Val v;
  v->state = c.state;
  // Only NTYPE_INT looks at this flag: state 3 gives -2, state 1 gives 7 and any other state 0.
  // The remaining cases fill their value whatever the state is.
  bool present = c.state == 1 || c.state == 3;
  switch (c.code) {
    case NTYPE_INT:
      v->i.v = present ? (c.state == 3 ? -2 : 7) : 0;
      break;
    case NTYPE_TINYINT:
      v->i.v = -5;
      break;
    case NTYPE_SMALLINT:
      v->i.v = -300;
      break;
    case NTYPE_BIGINT:
      // This is -1099511627779, which needs more than 32 bits, so a form that kept only four bytes
      // or lost the sign would not match its row.
      v->i8.v = -(1LL << 40) - 3;
      break;
    case NTYPE_DOUBLE:
      v->d.v = 1.5;
      break;
    case NTYPE_REAL:
      v->f.v = -0.25f;
      break;
    case NTYPE_CHAR:
    case NTYPE_VARCHAR: {
      Val s = str_val("abc", 2);
      // str_val has set state 1, so the state of the row is put back over it. The varbinary case
      // leaves it at 1.
      s->state = c.state;
      return s;
    }
    case NTYPE_VARBINARY: {
      Val s = str_val(std::string("\x01\xff", 2));
      return s;
    }
    case NTYPE_ROWID:
      v->rd.v = kxrd{3, 7, 99};
      break;
    case NTYPE_INTERVAL_YM:
      v->ym.v = interval_ym{2, 5, 0x100};
      break;
    case NTYPE_INTERVAL_DT:
      v->ds.v = interval_dt{1, 2, 3, 4, 500000, 0x600};
      break;
    case NTYPE_DATETIME: {
      kxtime t{};
      t.year = 2024;
      t.month = 2;
      t.day = 29;
      t.hour = 12;
      t.minute = 34;
      t.second = 56;
      // 123456000 is 0x075BCA00, so frac_lo gets 00, CA, 5B from the low end and frac_hi gets 07.
      // All four bytes together hold the nanoseconds.
      udint4 ns = 123456000;
      t.frac_lo[0] = (udbyte)ns;
      t.frac_lo[1] = (udbyte)(ns >> 8);
      t.frac_lo[2] = (udbyte)(ns >> 16);
      t.frac_hi = (udbyte)(ns >> 24);
      v->dt.v = t;
      break;
    }
    default:
      break;
  }
  return v;
}

using Pack = ValueFixture;

// The length a writer returns is the reference here: it bounds the hex text, and each size
// function must give the same number. The plain form has two size functions, and both are held to
// it.
TEST_F(Pack, EveryFormMatchesItsLayoutAndItsSize) {
  for (const PackCase &c : kPack) {
    Val v = vector_value(c);
    udbyte buf[256];
    udint4 n = dop_data_pack(buf, nullptr, &v.v, c.code);
    EXPECT_EQ(hex(buf, n), c.plain) << c.name;
    EXPECT_EQ(dop_data_pack_get_len(&v.v, c.code), n) << c.name;
    EXPECT_EQ(dop_data_size_calc(&v.v, c.code), n) << c.name;
    if (c.simple) {
      n = dop_data_pack_simple(env, buf, &v.v, c.code);
      EXPECT_EQ(hex(buf, n), c.simple) << c.name;
      EXPECT_EQ(dop_data_size_calc_simple(&v.v, c.code), n) << c.name;
    }
    n = dop_data_pack_for_rlog2(env, buf, &v.v, c.code);
    EXPECT_EQ(hex(buf, n), c.log) << c.name;
    EXPECT_EQ(dop_data_size_calc_for_rlog2(&v.v, c.code), n) << c.name;
    if (c.bp) {
      n = dop_data_pack_for_bp(buf, &v.v, c.code);
      EXPECT_EQ(hex(buf, n), c.bp) << c.name;
      EXPECT_EQ(dop_data_pack_calc_size_for_bp(&v.v, c.code), n) << c.name;
    }
  }
}

// The plain record always has 34 bytes here, while the log form is two bytes plus the decimal's
// own length: first 0x89, which is 9 with the high bit set, then that length. Reading the plain
// record back must give the text that was put in.
TEST_F(Pack, DecimalsPackTheirRecordAndScaledCodesAsNine) {
  Val d = dec_val("-12.5");
  udbyte buf[64];
  udint4 n = dop_data_pack(buf, nullptr, &d.v, NTYPE_DEC_INT);
  ASSERT_EQ(n, 34u);
  EXPECT_EQ(buf[0], 9);  // code 24 is written as 9
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[6], d->dec.v.sign);
  EXPECT_EQ(buf[11], d->dec.v.len);
  EXPECT_EQ(dop_data_pack_for_rlog2(env, buf, &d.v, NTYPE_DEC_INT64), 2u + d->dec.v.len);
  EXPECT_EQ(buf[0], 0x89);
  EXPECT_EQ(buf[1], d->dec.v.len);
  dop_data *back = nullptr;
  sdint4 rc = 1;
  dop_data_pack(buf, nullptr, &d.v, NTYPE_DEC);
  EXPECT_EQ(dop_data_unpack(env, mem, buf, 34, &back, &rc), 34u);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(dec_text(back), "-12.5");
}

// After the first byte come 2c 01, the length 300 (0x012C) with its low byte first. The INT
// descriptor, given no flag, shrinks to the single byte 7.
TEST_F(Pack, LogFormOfATypeDescriptor) {
  udbyte buf[4];
  ntype c = ty(NTYPE_CHAR, 300), i = ty(NTYPE_INT);
  udbyte flag = 1;
  EXPECT_EQ(dop_ntype_pack_for_rlog2(buf, &flag, &c, 1), 3u);
  EXPECT_EQ(hex(buf, 3), "c02c01");
  EXPECT_EQ(dop_ntype_pack_for_rlog2(buf, nullptr, &i, 0), 1u);
  EXPECT_EQ(buf[0], 7);
}

// A value of every code the forms know, and a few they do not.
std::vector<std::pair<udint2, Val>> samples(rt_env *env, rt_memobj *mo) {
  // Holds codes 0 to 29 in order, then the class, MVCC and null codes. Each value has state 1, and
  // LOB values are assigned with the caller's memory object.
  std::vector<std::pair<udint2, Val>> out;
  for (udint2 code = 0; code <= 29; ++code) {
    Val v;
    v->state = 1;
    if (code <= NTYPE_VARCHAR) {
      // Only CHAR gets trailing blanks, three of them, so the blank count is exercised apart from
      // the four data bytes.
      v = str_val("text", code == NTYPE_CHAR ? 3 : 0);
    } else if (code == NTYPE_BINARY || code == NTYPE_VARBINARY) {
      // The leading zero byte makes a reader or writer that stops at a terminator lose data. The
      // length 3 is given explicitly for the same reason.
      v = str_val(std::string("\x00\x7f\x80", 3));
    } else if (code == NTYPE_BLOB || code == NTYPE_TEXT) {
      EXPECT_EQ(nblob_assign_const(env, mo, &v->s, "lob bytes", 9), 0);
    } else if (code == NTYPE_DEC || code == NTYPE_DEC_INT || code == NTYPE_DEC_INT64) {
      v = dec_val("123.45");
    } else if (code == NTYPE_REAL) {
      v->f.v = 3.25f;
    } else if (code == NTYPE_DOUBLE) {
      v->d.v = -1e300;
    } else if (code == NTYPE_BIGINT) {
      v->i8.v = -(1LL << 62);
    } else if (code == NTYPE_INTERVAL_YM) {
      v->ym.v = interval_ym{-1, -2, 0x100};
    } else if (code == NTYPE_INTERVAL_DT) {
      v->ds.v = interval_dt{1, 2, 3, 4, 5, 0x600};
    } else if (code == NTYPE_ROWID) {
      v->rd.v = kxrd{0xFFFF, 0xFFFFFFFFu, -1};  // the undefined rowid
    } else if ((code >= NTYPE_DATE && code <= NTYPE_DATETIME) || code == NTYPE_TIME_TZ ||
               code == NTYPE_DATETIME_TZ || code == NTYPE_DATETIME2 || code == NTYPE_DATETIME2_TZ) {
      kxtime t{};
      // The time-only codes keep year, month and day at zero, and the code for a plain date keeps
      // hour, minute and second at zero, so a value has no fields its type lacks.
      t.year = code == NTYPE_TIME || code == NTYPE_TIME_TZ ? 0 : 1999;
      t.month = t.year ? 12 : 0;
      t.day = t.year ? 31 : 0;
      t.hour = code == NTYPE_DATE ? 0 : 23;
      t.minute = code == NTYPE_DATE ? 0 : 59;
      t.second = code == NTYPE_DATE ? 0 : 58;
      if (code != NTYPE_DATE) t.frac_lo[1] = 0x10;  // a whole number of microseconds
      if (code == NTYPE_TIME_TZ || code == NTYPE_DATETIME_TZ || code == NTYPE_DATETIME2_TZ)
        t.tz = -330;
      v->dt.v = t;
    } else if (code == NTYPE_BOOLEAN) {
      v->state = 1;
    } else {
      // Negative values that still fit their width: -100 in one signed byte, -30000 in two and
      // -2000000000 in four. A bit holds only 0 or 1 and is set afterwards.
      v->i.v = code == NTYPE_TINYINT ? -100 : code == NTYPE_SMALLINT ? -30000 : -2000000000;
      if (code == NTYPE_BIT) v->i.v = 1;
    }
    out.emplace_back(code, v);
  }
  Val cls;
  // The class image is laid over the whole Val, running past dop_data into room, so Val must stay
  // at least as large as dop_cls.
  dop_cls *c = reinterpret_cast<dop_cls *>(&cls.v);
  c->state = 1;
  c->cls = 77;
  c->str.state = 1;
  memcpy(c->str.inl, "obj", 3);
  c->str.len = 3;
  c->str.data = c->str.inl;
  out.emplace_back(NTYPE_CLASS, cls);
  Val other;
  other->state = 1;
  out.emplace_back(NTYPE_MVCC, other);
  out.emplace_back(NTYPE_NULL, other);
  return out;
}

using Writer = udint4 (*)(rt_env *, const dop_data *, udint2, udbyte *);
using Reader = udint4 (*)(rt_env *, rt_memobj *, const udbyte *, udint4, udint2, dop_data *,
                          sdint4 *);

// The writer, size function and reader of one entry must belong to the same layout. The tests also
// compare the read pointer to tell which form they are in.
struct Form {
  const char *name;
  Writer write;
  udint4 (*size)(const dop_data *, udint2);
  Reader read;
};

// The caller's code is ignored because the record starts with its own. The node that the reader
// allocates is copied into out so that all forms can be checked alike, and 0xDEAD marks a read
// that made no node.
udint4 plain_read(rt_env *env, rt_memobj *mo, const udbyte *in, udint4 n, udint2, dop_data *out,
                  sdint4 *rc) {
  dop_data *v = nullptr;
  udint4 used = dop_data_unpack(env, mo, in, n, &v, rc);
  // The size comes from the code in the bytes, not from the caller's, since code 24 is written as
  // 9. The code is fetched only once a node exists, so this helper does not touch input that is
  // too short.
  if (v)
    memcpy(out, v, dop_node_size(kx_le_get_u16(in)));
  else
    out->state = 0xDEAD;  // nothing created
  return used;
}
// Works like plain_read, but through the reader for records with the physical LOB part, which has
// to be paired with the matching writer.
udint4 lob_read(rt_env *env, rt_memobj *mo, const udbyte *in, udint4 n, udint2, dop_data *out,
                sdint4 *rc) {
  dop_data *v = nullptr;
  udint4 used = dop_data_unpack_with_lob_phy_rec(env, mo, in, n, &v, rc);
  if (v)
    memcpy(out, v, dop_node_size(kx_le_get_u16(in)));
  else
    out->state = 0xDEAD;
  return used;
}
// The simple form carries no type code, so the caller must supply the one used for writing. The
// value goes straight into out, and there is no 0xDEAD mark for an empty read.
udint4 simple_read(rt_env *env, rt_memobj *mo, const udbyte *in, udint4 n, udint2 code,
                   dop_data *out, sdint4 *rc) {
  return dop_data_unpack_simple(env, mo, in, n, code, out, rc);
}

// The writers take their arguments in different orders and not all of them need env. Lambdas
// without captures turn into plain function pointers and bring them to the one Writer signature.
const Form kForms[] = {
    {"plain",
     [](rt_env *, const dop_data *v, udint2 c, udbyte *o) {
       return dop_data_pack(o, nullptr, v, c);
     },
     dop_data_pack_get_len, plain_read},
    {"lob",
     [](rt_env *, const dop_data *v, udint2 c, udbyte *o) {
       return dop_data_pack_with_lob_phy_rec(o, v, c);
     },
     dop_data_size_calc_with_lob_phy_rec, lob_read},
    {"simple",
     [](rt_env *e, const dop_data *v, udint2 c, udbyte *o) {
       return dop_data_pack_simple(e, o, v, c);
     },
     dop_data_size_calc_simple, simple_read},
};

// The conditional binds last: a code up to NTYPE_ROWID other than NTYPE_NONE counts, and beyond
// that range only NTYPE_CLASS does. For other codes the plain and LOB readers are expected to
// create nothing.
bool has_value(udint2 code) {
  return code <= NTYPE_ROWID && code != NTYPE_NONE ? true : code == NTYPE_CLASS;
}

TEST_F(Pack, RoundTripOfEveryCodeAndForm) {
  for (const Form &f : kForms) {
    for (auto &[code, v] : samples(env, mem)) {
      if (f.read == simple_read && code == NTYPE_CLASS) continue;  // not a simple-form code
      udbyte buf[512];
      udint4 n = f.write(env, &v.v, code, buf);
      EXPECT_EQ(f.size(&v.v, code), n) << f.name << " " << code;
      // The reader reads what the writer wrote, no byte more or less; read
      // from a block of exactly that size so that an over-read shows.
      std::vector<udbyte> exact(buf, buf + n);
      exact.shrink_to_fit();
      Val back;
      // Starting at 1 means that the check for 0 passes only if the reader sets the code itself.
      sdint4 rc = 1;
      udint4 used = f.read(env, mem, exact.data(), n, code, &back, &rc);
      ASSERT_EQ(rc, 0) << f.name << " " << code;
      EXPECT_EQ(used, n) << f.name << " " << code;
      // These records are still consumed in full, as the check on used has shown, but leave no
      // node, so there is nothing to write again.
      if (f.read != simple_read && !has_value(code) && code != NTYPE_BOOLEAN) {
        EXPECT_EQ(back->state, 0xDEADu) << f.name << " " << code;
        continue;
      }
      EXPECT_EQ(back->state, v->state) << f.name << " " << code;
      // Written again, the value read back gives the same bytes.
      udbyte again[512];
      // The plain record of a scaled decimal names code 9, so the node read back is an NTYPE_DEC
      // and is written again under that code.
      udint2 as = f.read == plain_read && (code == NTYPE_DEC_INT || code == NTYPE_DEC_INT64)
                      ? (udint2)NTYPE_DEC
                      : code;
      udint4 m = f.write(env, &back.v, as, again);
      if (f.read == simple_read && code == NTYPE_VARCHAR) {
        ASSERT_EQ(m, n);  // blanks come back as data: the same text
      }
      EXPECT_EQ(hex(again, m), hex(buf, n)) << f.name << " " << code;
    }
  }
}

TEST_F(Pack, PlainBooleanComesBackInItsSixBytesWithItsState) {
  for (udint4 state : {0u, 1u, 2u}) {
    Val b;
    b->state = state;
    udbyte buf[16];
    Val next = int_val(42);
    udint4 n = dop_data_pack(buf, nullptr, &b.v, NTYPE_BOOLEAN);
    ASSERT_EQ(n, 6u);
    // The integer directly behind the boolean shows a wrong count at once: had the reader taken
    // five or seven bytes instead of six, the next read would start off the integer's code.
    n += dop_data_pack(buf + n, nullptr, &next.v, NTYPE_INT);
    dop_data *v = nullptr;
    sdint4 rc = 1;
    udint4 used = dop_data_unpack(env, mem, buf, n, &v, &rc);
    ASSERT_EQ(used, 6u);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->state, state);
    // The value after it is read where it was written.
    used += dop_data_unpack(env, mem, buf + used, n - used, &v, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(v->i.v, 42);
    EXPECT_EQ(used, n);
  }
}

TEST_F(Pack, ShortMemoryGivesBackWhatTheReaderTook) {
  TestMem pool{TestMem::kPool};
  // Sixty bytes exceed the 48 that fit inline, so unpacking needs two allocations, the node and
  // then its data. That is what makes both values of nth below meaningful.
  std::string data(60, 'd');
  Val v;
  ASSERT_EQ(nstr_assign_const_ex(env, mem, &v->s, 60, data.data()), 0);
  udbyte buf[128];
  udint4 n = dop_data_pack(buf, nullptr, &v.v, NTYPE_VARCHAR);
  for (size_t nth : {1u, 2u}) {
    host.clear_errors();
    pool.fail_nth(nth);
    dop_data *out = nullptr;
    sdint4 rc = 0;
    // On either failure the reader reports nothing consumed and hands out no node. For nth 2 the
    // node already exists, so it must be given back for n_live to reach zero.
    EXPECT_EQ(dop_data_unpack(env, pool, buf, n, &out, &rc), 0u);
    EXPECT_EQ(rc, -503);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(pool.n_live(), 0u);
    // The node's failure is not pushed; the data's is.
    EXPECT_EQ(host.top_loc(), nth == 1 ? "" : "dop_data_unpack");
  }
  // Zero switches the planned failure off, so that the reads below can allocate.
  pool.fail_nth(0);
  // A string in another state than 1 owns no data (it is copied and freed
  // without it): its bytes are passed over, nothing is taken.
  v->state = DOP_STATE_LOW_MARK;
  udbyte low[128];
  udint4 ln = dop_data_pack(low, nullptr, &v.v, NTYPE_VARCHAR);
  dop_data *lv = nullptr;
  sdint4 lrc = 1;
  EXPECT_EQ(dop_data_unpack(env, pool, low, ln, &lv, &lrc), ln);
  ASSERT_NE(lv, nullptr);
  EXPECT_EQ(lv->state, DOP_STATE_LOW_MARK);
  EXPECT_EQ(lv->s.len, 0u);
  dop_data_free(env, pool, lv, NTYPE_VARCHAR);
  EXPECT_EQ(pool.n_live(), 0u);
  dop_data *out = nullptr;
  sdint4 rc = 0;
  EXPECT_EQ(dop_data_unpack(env, pool, buf, n, &out, &rc), n);
  EXPECT_EQ(str_data(out), data);
  dop_data_free(env, pool, out, NTYPE_VARCHAR);
  EXPECT_EQ(pool.n_live(), 0u);
  EXPECT_EQ(pool.n_bad_frees(), 0u);
}

TEST_F(Pack, TruncatedOrLyingInputGivesACodeNeverAnOverRead) {
  for (const Form &f : kForms) {
    for (auto &[code, v] : samples(env, mem)) {
      if (f.read == simple_read && code == NTYPE_CLASS) continue;
      udbyte buf[512];
      udint4 n = f.write(env, &v.v, code, buf);
      // Tries each length from 0 to n - 1 in a block of just that size. The reader may use less
      // than it is given but never claim more than cut.
      for (udint4 cut = 0; cut < n; ++cut) {
        std::vector<udbyte> in(buf, buf + cut);
        in.shrink_to_fit();
        Val back;
        sdint4 rc = 0;
        udint4 used = f.read(env, mem, in.data(), cut, code, &back, &rc);
        EXPECT_LE(used, cut) << f.name << " " << code << " cut " << cut;
        // Consuming nothing from non-empty input has to come with an error code. The simple form
        // is left out of this demand, and so is an input of length 0.
        if (used == 0 && cut > 0 && f.read != simple_read) {
          EXPECT_NE(rc, 0);
        }
      }
      // Each byte in turn set to 0xFF and 0x7F: lengths now lie.
      for (udint4 k = 0; k < n; ++k) {
        // A 16-bit length of 4 with its high byte set to 7F becomes 32516, far past the end. Only
        // the consumed count is checked, as a changed data byte can still make a valid value.
        for (udbyte b : {udbyte(0xFF), udbyte(0x7F)}) {
          std::vector<udbyte> in(buf, buf + n);
          in[k] = b;
          in.shrink_to_fit();
          Val back;
          sdint4 rc = 0;
          udint4 used = f.read(env, mem, in.data(), n, code, &back, &rc);
          EXPECT_LE(used, n) << f.name << " " << code << " byte " << k;
        }
      }
    }
  }
}

TEST_F(Pack, BindHistoryTextsAndTheirRefusals) {
  struct Case {
    const char *what;
    udint2 code;
    // Lengths are passed explicitly because the bytes contain zeros. The text row splits its
    // literal after the second escape, since a hex escape would otherwise take the letters a and b
    // as further digits. Its first two bytes are the blank count 2.
    std::string bytes;
    // Integers are low byte first: 85 ff ff ff is -123, and 200 is refused for a signed byte. The
    // SMALLINT row holds 32768 in four bytes and yet gives -32768, the low two bytes read as
    // signed.
    sdint4 rc;
    // Null means that the text is not compared, as for the DOUBLE row, whose bytes are 1.5. The
    // BLOB row succeeds with an empty text.
    const char *text;
  } cases[] = {
      {"text", NTYPE_VARCHAR,
       std::string("\x02\x00"
                   "ab",
                   4),
       0, "ab"},
      {"text too short", NTYPE_VARCHAR, std::string("\x02\x00", 2), -6111, ""},
      {"TINYINT", NTYPE_TINYINT, std::string("\x85\xff\xff\xff", 4), 0, "-123"},
      {"TINYINT 200", NTYPE_TINYINT, std::string("\xc8\x00\x00\x00", 4), -6102, ""},
      {"SMALLINT", NTYPE_SMALLINT, std::string("\x00\x80\x00\x00", 4), 0, "-32768"},
      {"INTEGER of 8 bytes", NTYPE_INT, std::string(8, '\0'), -6128, ""},
      {"BOOLEAN 2", NTYPE_BOOLEAN, std::string("\x02\x00\x00\x00", 4), -6102, ""},
      {"BIGINT", NTYPE_BIGINT, std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8), 0, "-1"},
      {"BIGINT of 4", NTYPE_BIGINT, std::string(4, '\0'), -6128, ""},
      {"DOUBLE", NTYPE_DOUBLE, std::string("\x00\x00\x00\x00\x00\x00\xf8\x3f", 8), 0, nullptr},
      {"DOUBLE inf", NTYPE_DOUBLE, std::string("\x00\x00\x00\x00\x00\x00\xf0\x7f", 8), -6102, ""},
      {"DEC too long", NTYPE_DEC, std::string(23, '\x01'), -6111, ""},
      {"DATE of 4", NTYPE_DATE, std::string(4, '\0'), -6118, ""},
      {"TIME of 3", NTYPE_TIME, std::string(3, '\0'), -6118, ""},
      {"binary", NTYPE_VARBINARY, std::string("\x01\xff", 2), 0, "0x01FF"},
      {"binary empty", NTYPE_VARBINARY, "", -6111, ""},
      {"rowid of 11", NTYPE_ROWID, std::string(11, '\0'), -2300, ""},
      {"day-time of 12", 105, std::string(12, '\0'), -6115, ""},
      {"year-month of 24", 111, std::string(24, '\0'), -6115, ""},
      {"BLOB", NTYPE_BLOB, "xyz", 0, ""},
  };
  for (const Case &c : cases) {
    host.clear_errors();
    char text[200];
    // The 99s show whether the reader sets the length: the BLOB row passes only if len comes back
    // as 0.
    udint4 len = 99, blanks = 99;
    std::vector<udbyte> in(c.bytes.begin(), c.bytes.end());
    in.push_back(0);  // never null data, even for the empty case
    // The size passed is that of the case's bytes, without the zero added above, so the short rows
    // stay short for the reader.
    sdint4 rc = dop_data_unpack_for_bp(env, nullptr, in.data(), c.code, (udint4)c.bytes.size(),
                                       text, sizeof text, &len, &blanks);
    EXPECT_EQ(rc, c.rc) << c.what;
    if (rc == 0 && c.text) {
      EXPECT_EQ(std::string(text, len), c.text) << c.what;
    }
    if (rc != 0) {
      EXPECT_EQ(host.top_loc(), "dop_data_unpack_for_bp") << c.what;
    }
  }
  // A string value round trip through the history form, blanks kept apart.
  Val s = str_val("hello", 3);
  udbyte buf[16];
  udint4 n = dop_data_pack_for_bp(buf, &s.v, NTYPE_VARCHAR);
  char text[64];
  udint4 len = 0, blanks = 0;
  ASSERT_EQ(
      dop_data_unpack_for_bp(env, nullptr, buf, NTYPE_VARCHAR, n, text, sizeof text, &len, &blanks),
      0);
  EXPECT_EQ(std::string(text, len), "hello");
  EXPECT_EQ(blanks, 3u);
  // A text that does not fit the caller's buffer is refused, not cut over.
  EXPECT_EQ(dop_data_unpack_for_bp(env, nullptr, buf, NTYPE_VARCHAR, n, text, 5, &len, &blanks),
            -6111);
  // A valid timestamp and a bad date in their field forms.
  Val ts = vector_value(kPack[15]);
  n = dop_data_pack_for_bp(buf, &ts.v, NTYPE_DATETIME);
  ASSERT_EQ(n, 8u);
  ASSERT_EQ(dop_data_unpack_for_bp(env, nullptr, buf, NTYPE_DATETIME, n, text, sizeof text, &len,
                                   &blanks),
            0);
  // Nineteen characters cover the date and the time to the second. How the fraction is printed is
  // left open.
  EXPECT_EQ(std::string(text, len).substr(0, 19), "2024-02-29 12:34:56");
  udbyte feb30[3];
  kxtime bad{};
  bad.year = 2023;
  bad.month = 2;
  bad.day = 30;
  // The encoder is given a day that February 2023 does not have, and the check is expected from
  // the reader, which must refuse the three bytes.
  kxdt_date_encode_fast(bad, feb30);
  EXPECT_EQ(
      dop_data_unpack_for_bp(env, nullptr, feb30, NTYPE_DATE, 3, text, sizeof text, &len, &blanks),
      -6118);
}

TEST_F(Pack, DecimalLengthsOutsideTheStoredFormNeverHalt) {
  // Under DATA_VALIDATE 2 the decimal reader ends the process on such a
  // length: the readers refuse it first.
  calc_dll_set_data_validate(2);
  // Two bytes of length are followed by the decimal's bytes. The 24 bytes passed below match the
  // stated length of 22, so the refusal is about the length itself and not about missing input.
  udbyte simple[2 + 30];
  kx_le_put_u16(simple, 22);
  memset(simple + 2, 0xC1, 22);
  Val v;
  sdint4 rc = 0;
  EXPECT_EQ(dop_data_unpack_simple(env, mem, simple, 24, NTYPE_DEC, &v.v, &rc), 0u);
  EXPECT_EQ(rc, -6122);
  kx_le_put_u16(simple, 0);
  EXPECT_EQ(dop_data_unpack_simple(env, mem, simple, 2, NTYPE_DEC, &v.v, &rc), 0u);
  EXPECT_EQ(rc, -6122);
  char text[64];
  udint4 len = 0, blanks = 0;
  // The history form has no length in front, so the two length bytes are skipped. Any negative
  // code will do here.
  EXPECT_LT(dop_data_unpack_for_bp(env, nullptr, simple + 2, NTYPE_DEC, 22, text, sizeof text, &len,
                                   &blanks),
            0);
  // The setting outlives this test, so it must be reset. The checks above are all EXPECT, which do
  // not leave the function early and so cannot skip this line.
  calc_dll_set_data_validate(0);
}

TEST_F(Pack, HistoryAbbreviationKeepsBothEnds) {
  std::string data;
  for (int k = 0; k < 100; ++k) data += (char)('A' + k % 26);
  Val v;
  ASSERT_EQ(nstr_assign_const_ex(env, mem, &v->s, 100, data.data()), 0);
  v->s.n_blanks = 4;
  udbyte out[32];
  ASSERT_EQ(dop_data_pack_tail_for_bp(out, &v.v, NTYPE_VARCHAR, 20), 20u);
  EXPECT_EQ(hex(out, 2), "0400");
  // Of the 20 bytes allowed, two hold the blank count. The 18 left are 7 from the start, three
  // dots and the last 8, taken from offset 92 of 100.
  EXPECT_EQ(std::string((char *)out + 2, 18), data.substr(0, 7) + "..." + data.substr(92));
  // Binary data has no blank count, so a limit of 3 has room for exactly the dots.
  ASSERT_EQ(dop_data_pack_tail_for_bp(out, &v.v, NTYPE_VARBINARY, 3), 3u);
  EXPECT_EQ(std::string((char *)out, 3), "...");
  // Four bytes less the blank count leave two, too few for the dots, so nothing is written. An
  // integer is not abbreviated at any size and also gives 0.
  EXPECT_EQ(dop_data_pack_tail_for_bp(out, &v.v, NTYPE_VARCHAR, 4), 0u);
  EXPECT_EQ(dop_data_pack_tail_for_bp(out, &v.v, NTYPE_INT, 20), 0u);
}

TEST_F(Pack, FixedWidthsAndEmptyValues) {
  // Indexed by type code, with 0 where there is no fixed width. Codes 9, 24 and 25 share 22.
  const udint4 want[30] = {0, 0, 0, 1, 0, 1,  2,  4, 8,  22, 4,  8, 0,  0,  3,
                           5, 8, 0, 0, 0, 12, 24, 7, 10, 22, 22, 9, 11, 12, 0};
  for (udint2 c = 0; c < 30; ++c) EXPECT_EQ(dop_data_calc_fix_len(c), want[c]) << c;
  Val empty = str_val(""), blank = str_val("", 1);
  // A string counts as empty only without data and without blanks: one blank is enough to give 0.
  // The type code matters too, for the same value passed as an integer gives 0.
  EXPECT_EQ(dop_data_without_alen(NTYPE_VARCHAR, &empty.v), 1);
  EXPECT_EQ(dop_data_without_alen(NTYPE_VARCHAR, &blank.v), 0);
  EXPECT_EQ(dop_data_without_alen(NTYPE_VARBINARY, &empty.v), 1);
  EXPECT_EQ(dop_data_without_alen(NTYPE_INT, &empty.v), 0);
}

TEST_F(Pack, IntermediateForm) {
  for (auto &[code, v] : samples(env, mem)) {
    if (!has_value(code) || code == NTYPE_BOOLEAN) continue;
    alignas(8) udbyte imd[96] = {};
    ASSERT_EQ(dop_to_imd(env, mem, &v.v, code, imd), 0) << code;
    Val back;
    ASSERT_EQ(dop_from_imd(env, mem, &back.v, code, imd), 0) << code;
    EXPECT_EQ(back->state, 1u);
    udbyte a[512], b[512];
    // The two values are compared through their plain bytes, because the structures themselves
    // hold pointers that may differ.
    udint4 n = dop_data_pack(a, nullptr, &v.v, code), m = dop_data_pack(b, nullptr, &back.v, code);
    EXPECT_EQ(hex(a, n), hex(b, m)) << code;
  }
  Val v;
  alignas(8) udbyte imd[32] = {};
  host.clear_errors();
  // The hook is a lambda without captures and can reach only a static. A static lives on between
  // runs of the test, hence the clear.
  static std::vector<std::string> log;
  log.clear();
  elog_set_line_hook(
      [](sdint4 level, const char *l, void *) { log.push_back(std::to_string(level) + " " + l); },
      nullptr);
  EXPECT_EQ(dop_from_imd(env, mem, &v.v, NTYPE_MVCC, imd), -543);
  // The hook is removed before the ASSERT below, which could leave the test early with the hook
  // still in place.
  elog_set_line_hook(nullptr, nullptr);
  ASSERT_EQ(log.size(), 1u);
  // The expected line includes the level and the raise position 10933, so this check fails if the
  // logged position changes.
  EXPECT_NE(log[0].find("4 EC_INTERNAL_ERR_DURING_EXEC raise at dop_from_imd:10933"),
            std::string::npos);
  EXPECT_EQ(host.top_loc(), "dop_from_imd");
  EXPECT_EQ(dop_null_from_imd(env, mem, &v.v, NTYPE_BOOLEAN), -543);
  ASSERT_EQ(dop_null_from_imd(env, mem, &v.v, NTYPE_ROWID), 0);
  EXPECT_EQ(v->state, 0u);
  // A null rowid is more than state 0: its epno is filled with 0xFFFF, as in the undefined rowid
  // among the samples.
  EXPECT_EQ(v->rd.v.epno, 0xFFFF);
  Val s = str_val("zz");
  ASSERT_EQ(dop_null_from_imd(env, mem, &s.v, NTYPE_VARCHAR), 0);
  // The two characters put in before must not survive: turning the value null also resets the
  // length.
  EXPECT_EQ(s->s.len, 0u);
}

}  // namespace
