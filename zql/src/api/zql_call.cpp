// The call object of the exported calls: handle rules and the two trace
// blocks written from one argument list.
#include "zql/src/api/zql_call.h"

#include <string.h>

#include <string>

#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/stmt/zql_cancel.h"
#include "zql/src/zql_handles.h"

namespace zql_api {

namespace {

sdint8 read_num(const void *p, udbyte width) {
  switch (width) {
    case 2: {
      sdint2 v;
      memcpy(&v, p, sizeof v);
      return v;
    }
    case 4: {
      sdint4 v;
      memcpy(&v, p, sizeof v);
      return v;
    }
    default: {
      sdint8 v;
      memcpy(&v, p, sizeof v);
      return v;
    }
  }
}

// The bytes of an output text that may be shown: never past the capacity,
// never past the length the call reports (the text ends at its NUL within).
size_t shown_len(const arg &a) {
  if (a.v <= 0) return 0;
  size_t n = (size_t)a.v;
  if (a.len != nullptr) {
    sdint8 w = read_num(a.len, a.width);
    if (w < 0) return 0;
    if ((size_t)w < n) n = (size_t)w;
  }
  if (a.max > 0 && (size_t)a.max < n) n = (size_t)a.max;
  return n;
}

void put(zql_trc_blk &b, const arg &a, bool exit, bool wrote, bool ran) {
  switch (a.k) {
    case arg::NUM:
      b.num(a.type, a.v);
      return;
    case arg::CODE:
      b.num_named(a.type, a.v, a.name((sdint4)a.v));
      return;
    case arg::PTR:
      b.ptr(a.type, a.p);
      return;
    case arg::TEXT:
      b.text(a.type, a.p, a.v, a.max);
      return;
    case arg::SECRET:
      b.secret(a.type, a.p);
      return;
    case arg::OUT_HANDLE:
      b.ptr(a.type, a.p);
      if (exit) {
        // The inner function writes the slot (null at least) once it runs.
        std::string t(a.type);
        if (!t.empty() && t.back() == '*') t.pop_back();
        b.ptr(t.c_str(), ran && a.p ? *(void *const *)a.p : nullptr);
      }
      return;
    case arg::OUT_TEXT:
      if (exit && wrote)
        b.text_n(a.type, a.p, shown_len(a));
      else
        b.ptr(a.type, a.p);
      return;
    case arg::OUT_NUM:
      if (exit && wrote && a.p)
        b.num(a.type, read_num(a.p, a.width));
      else
        b.ptr(a.type, a.p);
      return;
    case arg::EXEC_ID:
      if (exit) b.raw("%s\t%d\n", a.type, ran && a.p ? ((const dhstmt *)a.p)->diag.exec_id : -1);
      return;
  }
}

// The handle type a kind checks for; 0 for none and for a bad type.
sdint2 type_of_kind(hkind k) {
  switch (k) {
    case H_ENV:
      return DSQL_HANDLE_ENV;
    case H_CON:
      return DSQL_HANDLE_DBC;
    case H_STMT:
    case H_STMT_ANY:
      return DSQL_HANDLE_STMT;
    case H_DESC:
      return DSQL_HANDLE_DESC;
    case H_LOB:
      return DSQL_HANDLE_LOB_LOCATOR;
    case H_BFILE:
      return DSQL_HANDLE_BFILE;
    case H_OBJ:
      return DSQL_HANDLE_OBJECT;
    case H_OBJDESC:
      return DSQL_HANDLE_OBJDESC;
    case H_NONE:
    case H_BAD:
      break;
  }
  return 0;
}

}  // namespace

hkind kind_of_type(sdint2 htype) {
  switch (htype) {
    case DSQL_HANDLE_ENV:
      return H_ENV;
    case DSQL_HANDLE_DBC:
      return H_CON;
    case DSQL_HANDLE_STMT:
      return H_STMT;
    case DSQL_HANDLE_DESC:
      return H_DESC;
    case DSQL_HANDLE_LOB_LOCATOR:
      return H_LOB;
    case DSQL_HANDLE_BFILE:
      return H_BFILE;
    case DSQL_HANDLE_OBJECT:
      return H_OBJ;
    case DSQL_HANDLE_OBJDESC:
      return H_OBJDESC;
    default:
      return H_BAD;
  }
}

void call::enter() {
  if (!zql_trc_on()) return;
  block(false, 0);
  entered_ = true;
}

bool call::admit() {
  if (t_.kind == H_NONE) return true;
  const sdint2 type = type_of_kind(t_.kind);
  if (type == 0) return false;
  // A statement that must be usable is checked beyond its tag.
  const bool ok =
      t_.kind == H_STMT ? zql_stmt_valid((const dhstmt *)t_.h) : hhead_magic_valid(t_.h, type);
  // Before the diagnostics are cleared: a cancel closing the idle
  // statement clears them too.
  if (ok && t_.kind == H_STMT && t_.runs_on) {
    marked_ = (dhstmt *)t_.h;
    zql_stmt_call_begin(marked_);
  }
  if (ok && t_.diag == CLEAR)
    zql_diag_clear(zql_diag_of_handle(type, (void *)t_.h, nullptr, nullptr));
  return ok;
}

void call::leave(sdint4 rc) {
  if (!zql_trc_on()) return;
  // The trace opened during the call (the first start): the ENTER block
  // comes late rather than an EXIT block alone.
  if (!entered_) block(false, 0);
  block(true, rc);
}

// After the EXIT block, which still reads the statement.
void call::release() {
  if (marked_ != nullptr) zql_stmt_call_end(marked_);
  marked_ = nullptr;
}

void call::block(bool exit, sdint4 rc) {
  zql_trc_blk b = exit ? zql_trc_blk(name_, rc) : zql_trc_blk(name_);
  bool wrote = ran_ && DSQL_SUCCEEDED(rc);
  for (size_t i = 0; i < n_; i++) put(b, a_[i], exit, wrote, ran_);
  b.write();
}

}  // namespace zql_api
