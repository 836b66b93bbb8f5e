// One message of each kind, built with the inputs nmsg_golden.py uses, and
// a reader for each that parses a received copy and builds the message again
// from what it read: equal bytes show that every field went through.
#pragma once

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "cfg_dll/nmsg.h"

namespace nmsg_test {

constexpr udint4 kWord = 0xA1B2C3D4;
constexpr const char *kName = "node_a";

struct Kind {
  std::string name;
  udint2 cmd;
  bool headless;  // no header: written at the start of the buffer
  bool self_env;  // the builder envelopes the message itself
  // Writes the message (a segment at buf) and returns its length.
  std::function<udint4(udbyte *buf, udint2 cmd)> build;
  // Reads len bytes and builds the message again into out: its length, or
  // the reader's negative result. Null for kinds without a reader.
  std::function<sdint4(const udbyte *in, udint4 len, udbyte *out, udint2 cmd)> echo;
  // The fewest bytes the reader accepts (0: the whole message).
  udint4 min_len = 0;
};

inline nmsg_arch_state arch_state() {
  nmsg_arch_state s;
  memset(&s, 0, sizeof s);
  s.n_member = 2;
  strcpy(s.member[0], "m1");
  strcpy(s.member[1], "m2");
  s.member_stat[0] = 1;
  s.member_stat[1] = 2;
  strcpy(s.name, "dest_a");
  s.value = 0x99;
  s.byte1 = 3;
  s.byte2 = 4;
  s.word = 0x105;
  return s;
}

inline nmsg_arch_send_info send_info() {
  nmsg_arch_send_info s;
  memset(&s, 0, sizeof s);
  s.f1 = 1;
  s.f2 = 2;
  strcpy(s.f3, "dest_a");
  s.f4 = 4, s.f5 = 5, s.f6 = 6, s.f7 = 7, s.f8 = 8, s.f9 = 9;
  s.f10 = 10, s.f11 = 11, s.f12 = 12, s.f13 = 13;
  s.f14 = 14, s.f15 = 15, s.f16 = 16, s.f17 = 17, s.f18 = 18;
  s.f19 = 19, s.f20 = 20, s.f21 = 21, s.f22 = 22, s.f23 = 23;
  return s;
}

inline std::string padded(const char *s, size_t n) {
  std::string t(n, '\0');
  memcpy(t.data(), s, strnlen(s, n));
  return t;
}

// Fields of a rebuilt message, collected by one reader and handed to its builder.
struct Bag {
  udint8 q[40];
  sdint4 i[40];
  udint4 w[40];
  udint2 h[40];
  sdint2 s[8];
  udbyte b[40];
  char t[8][2049];
};

std::vector<Kind> kinds();

// The bytes nmsg_golden.py wrote for a kind or frame case.
struct Golden {
  const char *name;
  int cmd;
  const char *hex;
};
extern const Golden kGolden[];
extern const size_t kGoldenCount;
std::vector<udbyte> golden(const std::string &name);

}  // namespace nmsg_test
