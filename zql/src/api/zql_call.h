// The one shape of an exported call. A wrapper names its handle rule and
// declares each argument once, with its kind; the call object writes the
// ENTER block, checks the handle, marks a statement in a call (see
// stmt/zql_cancel.h), clears the diagnostics when the call does, runs the
// inner function and writes the EXIT block from the same list:
//
//   extern "C" ZQL_EXPORT DPRETURN zql_commit(dhcon *con) {
//     return zql_api::call("zql_commit", on_con(con), ptr("dhcon", con))
//         .run([&] { return zql_commit_inner(con); });
//   }
//
// A null handle or one of another kind answers -2 and records nothing; the
// inner function does not run. Outputs show in the EXIT block only when the
// call wrote them, bounded by their capacity and by the length written.
#pragma once

#include <stddef.h>

#include "base/kx_base.h"
#include "zql/zql.h"

namespace zql_api {

// ---- handle rules ----------------------------------------------------------

enum hkind : udbyte {
  H_NONE,      // the call takes no handle
  H_ENV,       // tag 1
  H_CON,       // tag 2
  H_STMT,      // tag 3 and usable
  H_STMT_ANY,  // tag 3, usable or not (freeing, reading diagnostics)
  H_DESC,      // tag 4
  H_LOB,       // tag 5
  H_BFILE,     // tag 8
  H_OBJ,       // tag 6
  H_OBJDESC,   // tag 7
  H_BAD,       // no record of this kind can be valid (unknown handle type)
};

enum diag_rule : udbyte { CLEAR, KEEP };

struct target {
  hkind kind;
  const void *h;
  diag_rule diag;
  // H_STMT: the call runs on the statement, which is marked in a call
  // until it returns; false only for zql_cancel, which may come from
  // another thread meanwhile.
  bool runs_on = true;
};

inline target no_handle() { return {H_NONE, nullptr, KEEP}; }
inline target on_env(const dhenv *h, diag_rule d = CLEAR) { return {H_ENV, h, d}; }
inline target on_con(const dhcon *h, diag_rule d = CLEAR) { return {H_CON, h, d}; }
inline target on_stmt(const dhstmt *h, diag_rule d = CLEAR) { return {H_STMT, h, d}; }
inline target on_stmt_from_any_thread(const dhstmt *h) { return {H_STMT, h, KEEP, false}; }
inline target on_kind(hkind k, const void *h, diag_rule d) { return {k, h, d}; }
// The kind of a handle type code (1 to 5), H_BAD for any other.
hkind kind_of_type(sdint2 htype);

// ---- arguments -------------------------------------------------------------

struct arg {
  enum kind : udbyte { NUM, CODE, PTR, TEXT, SECRET, OUT_HANDLE, OUT_TEXT, OUT_NUM, EXEC_ID };
  kind k;
  udbyte width;                 // OUT_NUM: bytes of the number; OUT_TEXT: bytes of the length
  const char *type;             // the C type the trace shows
  const void *p;                // the caller's pointer
  sdint8 v;                     // NUM, CODE: the value; TEXT: its length; OUT_TEXT: the capacity
  const void *len;              // OUT_TEXT: the length written, or null
  sdint4 max;                   // TEXT, OUT_TEXT: at most this many bytes shown (0: all)
  const char *(*name)(sdint4);  // CODE: the name of the value
};

// In: a number; a number with its name; a pointer; a text (len -3: ends at
// its NUL; max: at most max bytes shown); a secret (pointer and "****").
inline arg num(const char *t, sdint8 v) {
  return {arg::NUM, 0, t, nullptr, v, nullptr, 0, nullptr};
}
inline arg code(const char *t, sdint8 v, const char *(*name)(sdint4)) {
  return {arg::CODE, 0, t, nullptr, v, nullptr, 0, name};
}
inline arg ptr(const char *t, const void *p) { return {arg::PTR, 0, t, p, 0, nullptr, 0, nullptr}; }
inline arg text(const char *t, const void *p, sdint8 len, sdint4 max = 0) {
  return {arg::TEXT, 0, t, p, len, nullptr, max, nullptr};
}
inline arg secret(const char *t, const void *p) {
  return {arg::SECRET, 0, t, p, 0, nullptr, 0, nullptr};
}

// Out: where a new handle goes (EXIT adds the handle, typed without the
// last '*'); a text buffer of cap bytes with the length the call reports
// (max: at most max bytes shown, 0 all); a number. ENTER shows their
// pointers only.
inline arg out_handle(const char *t, void *const *pp) {
  return {arg::OUT_HANDLE, 0, t, pp, 0, nullptr, 0, nullptr};
}
template <class L>
arg out_text(const char *t, const void *p, sdint8 cap, const L *len, sdint4 max = 0) {
  static_assert(sizeof(L) == 2 || sizeof(L) == 4 || sizeof(L) == 8, "length of 2, 4 or 8 bytes");
  return {arg::OUT_TEXT, (udbyte)sizeof(L), t, p, cap, len, max, nullptr};
}
template <class N>
arg out_num(const char *t, const N *p) {
  static_assert(sizeof(N) == 2 || sizeof(N) == 4 || sizeof(N) == 8, "number of 2, 4 or 8 bytes");
  return {arg::OUT_NUM, (udbyte)sizeof(N), t, p, 0, nullptr, 0, nullptr};
}

// Exit only: the statement's execution id as a line of its own, without the
// argument lines' tabs (-1 when the call did not run). Goes last.
inline arg exec_id(const dhstmt *s) {
  return {arg::EXEC_ID, 0, "exec_id", s, 0, nullptr, 0, nullptr};
}

// ---- the call --------------------------------------------------------------

class call {
 public:
  static constexpr size_t kMaxArgs = 16;

  template <class... A>
  call(const char *name, target t, A... args) : name_(name), t_(t), n_(sizeof...(A)) {
    static_assert(sizeof...(A) <= kMaxArgs, "more arguments than a call block holds");
    size_t i = 0;
    ((a_[i++] = args), ...);
    enter();
  }
  call(const call &) = delete;
  call &operator=(const call &) = delete;

  // Runs inner when the handle is valid, else answers invalid (-2; the
  // yes/no calls answer 0); then the EXIT block. Returns the code.
  template <class F>
  sdint4 run(F &&inner, sdint4 invalid = DSQL_INVALID_HANDLE) {
    sdint4 rc = invalid;
    if (admit()) {
      ran_ = true;
      rc = inner();
    }
    leave(rc);
    release();
    return rc;
  }

 private:
  void enter();
  bool admit();
  void leave(sdint4 rc);
  void release();
  void block(bool exit, sdint4 rc);

  const char *name_;
  target t_;
  size_t n_;
  arg a_[kMaxArgs];
  bool entered_ = false;
  bool ran_ = false;
  dhstmt *marked_ = nullptr;  // the statement marked in this call, until release()
};

}  // namespace zql_api
