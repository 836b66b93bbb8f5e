// Properties over random text for every code-page id: each count equals what
// its conversion writes, and a conversion cut by a full destination resumes
// from src_used to the same bytes.
#include <gtest/gtest.h>

#include <random>

#include "mbs_support.h"

using namespace mbs_test;

namespace {

// Far more than any text here needs: they stay under 60 bytes, so a run into kBig is never cut by
// a full destination.
constexpr slength kBig = 1 << 16;

// Random text biased towards real characters of the id.
std::string random_local(std::mt19937 &rng, sdint4 id, int max_len) {
  std::string s;
  int n = int(rng() % unsigned(max_len + 1));
  sdint4 count = 0;
  // The tests pass ids 0 to 13, but the table is only looked up for 1 to 12; for the others t
  // stays null and the default branch below adds random bytes.
  const kx_map_pair *t = (id >= 1 && id <= 12) ? choose_map(id, 0, &count) : nullptr;
  while (int(s.size()) < n) {
    switch (rng() % 5) {
      case 0:
        s.push_back(char(rng() % 0x80));
        break;
      case 1:
        s.push_back(char(rng() & 0xFF));
        break;
      default:
        if (t && count > 0) {
          udint4 k = t[rng() % unsigned(count)].key;
          // The key holds the character's bytes with the first one highest. Leading zero bytes are
          // skipped and the lowest is always written: 0xB0A1 gives B0 A1, and 0 gives one zero
          // byte.
          for (int b = 3; b >= 0; --b)
            if (k >> (8 * b) || b == 0) s.push_back(char(k >> (8 * b)));
        } else {
          s.push_back(char(rng() & 0xFF));
        }
    }
  }
  return s;
}

std::string random_utf8(std::mt19937 &rng, int max_len) {
  std::string s;
  int n = int(rng() % unsigned(max_len + 1));
  while (int(s.size()) < n) {
    udint4 cp;
    switch (rng() % 6) {
      case 0:
        cp = rng() % 0x80;
        break;
      case 1:
        cp = 0x80 + rng() % 0x780;
        break;
      case 2:
        // 0x800 to 0xFFFF, so surrogate code points are drawn too.
        cp = 0x800 + rng() % 0xF800;
        break;
      case 3:
        cp = 0x10000 + rng() % 0x100000;
        break;
      case 4:
        // A raw byte breaks the text up with malformed sequences; continue skips the encoding
        // below, for which cp has no value yet.
        s.push_back(char(rng() & 0xFF));
        continue;
      default:
        cp = 0x4E00 + rng() % 0x5200;
        break;
    }
    char b[8];
    slength len = 0;
    utf16_to_utf8_low(b, cp, 8, &len);
    s.append(b, size_t(len));
  }
  return s;
}

std::string random_utf16(std::mt19937 &rng, int max_units) {
  std::string s;
  int n = int(rng() % unsigned(max_units + 1));
  for (int k = 0; k < n; ++k) {
    uint16_t u;
    switch (rng() % 5) {
      case 0:
        u = uint16_t(rng() % 0x80);
        break;
      case 1:
        // A surrogate half drawn on its own, high or low, so proper pairs come about only when a
        // low one happens to follow a high one.
        u = uint16_t(0xD800 + rng() % 0x800);
        break;
      case 2:
        u = uint16_t(0x0E00 + rng() % 0x80);
        break;
      default:
        u = uint16_t(rng());
        break;
    }
    s.append(reinterpret_cast<const char *>(&u), 2);
  }
  if (rng() % 8 == 0) s.push_back('x');  // odd length now and then
  return s;
}

bool local_to_utf8_served(sdint4 id) { return id >= 1 && id <= 11; }

// Converts in chunks of at most cap bytes, resuming at src_used after 101.
std::string convert_in_chunks(cvt_fn f, sdint4 id, const std::string &src, slength cap,
                              sdint4 *rc_out) {
  std::string all;
  size_t pos = 0;
  // Bounds the loop: a conversion that keeps returning 101 without using any input ends in -1,
  // which the caller's comparison with the whole run's code then reports.
  for (int guard = 0; guard < 100000; ++guard) {
    cvt_result r = run(f, id, src.substr(pos), cap);
    all += r.out;
    pos += size_t(r.used);
    if (r.rc != 101) {
      *rc_out = r.rc;
      return all;
    }
  }
  *rc_out = -1;
  return all;
}

TEST(CountProperty, LocalToUtf8EqualsConversion) {
  std::mt19937 rng(20261226);
  for (sdint4 id = 0; id <= 13; ++id) {
    for (int it = 0; it < 400; ++it) {
      std::string s = random_local(rng, id, 40);
      for (int strict = 0; strict <= 1; ++strict) {
        slength bytes = -1, used = -1;
        sdint4 crc = kx_get_local_to_utf8_byte_num_low(s.data(), slength(s.size()), id, &bytes,
                                                       &used, strict);
        // The count call above still runs for ids 0, 12 and 13, but its result is not compared.
        if (!local_to_utf8_served(id)) continue;
        // Count and conversion have to be of the same mode: strict 1 goes with the plain function,
        // 0 with the _ex one.
        cvt_result r = run(strict ? kx_LocalToUtf : kx_LocalToUtf_ex, id, s, kBig);
        ASSERT_EQ(crc, r.rc) << id << " " << hex(s);
        ASSERT_EQ(bytes, r.written) << id << " " << hex(s);
        ASSERT_EQ(used, r.used) << id << " " << hex(s);
      }
    }
  }
}

TEST(CountProperty, Utf8ToLocalEqualsConversion) {
  std::mt19937 rng(7);
  for (sdint4 id = 0; id <= 13; ++id) {
    for (int it = 0; it < 400; ++it) {
      std::string s = random_utf8(rng, 40);
      for (int strict = 0; strict <= 1; ++strict) {
        slength bytes = -1, used = -1;
        sdint4 crc = kx_get_utf8_to_local_byte_num_low(s.data(), slength(s.size()), id, &bytes,
                                                       &used, strict);
        if (!local_to_utf8_served(id)) {
          ASSERT_EQ(crc, 0);
          ASSERT_EQ(bytes, 0);
          continue;
        }
        cvt_result r = run(strict ? kx_UtfToLocal : kx_UtfToLocal_ex, id, s, kBig);
        ASSERT_EQ(crc, r.rc) << id << " " << hex(s);
        ASSERT_EQ(bytes, r.written) << id << " " << hex(s);
        // For PG_ISO_8859_1 the source position is compared only after success; the code and the
        // byte count have to agree either way.
        if (id != PG_ISO_8859_1 || r.rc == 0) {
          ASSERT_EQ(used, r.used) << id << " " << hex(s);
        }
      }
    }
  }
}

TEST(CountProperty, Utf16BothWaysEqualConversion) {
  std::mt19937 rng(99);
  for (sdint4 id = 0; id <= 13; ++id) {
    for (int it = 0; it < 400; ++it) {
      std::string s = id == PG_UTF8 ? random_utf8(rng, 40) : random_local(rng, id, 40);
      slength bytes = -1;
      sdint4 crc = kx_get_local_to_utf16_byte_num(s.data(), slength(s.size()), id, &bytes);
      cvt_result r = run(kx_LocalToUtf16, id, s, kBig);
      ASSERT_EQ(crc, r.rc) << id << " " << hex(s);
      // With -2011 only the return codes are compared, not the byte counts.
      if (crc != -2011) {
        ASSERT_EQ(bytes, r.written) << id << " " << hex(s);
      }

      std::string u = random_utf16(rng, 20);
      crc = kx_get_utf16_to_local_byte_num(u.data(), slength(u.size()), id, &bytes);
      r = run(kx_Utf16ToLocal, id, u, kBig);
      ASSERT_EQ(crc, r.rc) << id << " " << hex(u);
      if (crc != -2011) {
        ASSERT_EQ(bytes, r.written) << id << " " << hex(u);
      }
    }
  }
}

TEST(CountProperty, GbkGb18030EqualConversion) {
  std::mt19937 rng(5);
  for (int it = 0; it < 2000; ++it) {
    std::string s = random_local(rng, it % 2 ? PG_GBK : PG_GB18030, 40);
    // Every seventh text, 286 of the 2000, ends in these fixed nine bytes, so they are covered
    // whatever the generator draws.
    if (it % 7 == 0) s += "\xFE\x50\x80\x83\x36\xC9\x34\xA2\xE3";
    for (int lenient = 0; lenient <= 1; ++lenient) {
      slength n = -1;
      kx_get_gbk_to_gb18030_byte_num_inner(s.data(), slength(s.size()), lenient, &n);
      cvt_result r = run0(lenient ? kx_GbkToGb18030_ex : kx_GbkToGb18030, s, kBig);
      // Both modes must return 0 even though the texts contain random bytes.
      ASSERT_EQ(r.rc, 0);
      ASSERT_EQ(n, r.written) << hex(s);
      // The same text also goes the other way, whichever page it was drawn for; note that n and
      // lenient change places in this call.
      kx_get_gb18030_to_gbk_byte_num_inner(s.data(), slength(s.size()), &n, lenient);
      r = run0(lenient ? kx_Gb18030ToGbk_ex : kx_Gb18030ToGbk, s, kBig);
      ASSERT_EQ(r.rc, 0);
      ASSERT_EQ(n, r.written) << hex(s);
    }
  }
}

// A full destination never splits a character: converting in several calls
// gives the same bytes as one unbounded call.
TEST(ResumeProperty, ChunksEqualWhole) {
  std::mt19937 rng(11);
  // The flags pick the generator for the source text; with both false it is local text, except for
  // PG_UTF8.
  struct dir {
    cvt_fn f;
    bool utf8_src;
    bool utf16_src;
  } dirs[] = {{kx_LocalToUtf, false, false},
              {kx_LocalToUtf_ex, false, false},
              {kx_UtfToLocal, true, false},
              {kx_LocalToUtf16, false, false},
              {kx_Utf16ToLocal, false, true}};
  for (sdint4 id = 1; id <= 11; ++id) {
    for (auto &d : dirs) {
      for (int it = 0; it < 150; ++it) {
        std::string s = d.utf16_src                     ? random_utf16(rng, 20)
                        : (d.utf8_src || id == PG_UTF8) ? random_utf8(rng, 40)
                                                        : random_local(rng, id, 40);
        cvt_result whole = run(d.f, id, s, kBig);
        // Leaves only the innermost loop: this conversion is dropped for this id and the next one
        // goes on.
        if (whole.rc == -2011) break;
        sdint4 rc = 0;
        // 4 to 11 bytes of room. Four hold the longest UTF-8 or GB18030 character; with less, a
        // call could return 101 having used nothing and never get further.
        std::string chunks = convert_in_chunks(d.f, id, s, slength(4 + rng() % 8), &rc);
        ASSERT_EQ(rc, whole.rc) << id << " " << hex(s);
        ASSERT_EQ(hex(chunks), hex(whole.out)) << id << " " << hex(s);
      }
    }
  }
}

}  // namespace
