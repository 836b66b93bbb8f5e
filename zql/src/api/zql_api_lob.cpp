// Exported calls of LOB locators and bfiles.
#include "base/kx_base.h"
#include "zql/src/api/zql_call.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/lob/zql_lob.h"
#include "zql/src/zql_handles.h"

using namespace zql_api;

namespace {

// Each locator call starts with this target: the handle must be a locator, and diagnostics left by
// the previous call on it are cleared. Calls with two locators pass only the first through here
// and test the second themselves.
target on_lob(const dhloblctr *l) { return on_kind(H_LOB, l, CLEAR); }
// The same for bfiles, which have a kind of their own, so a locator is not accepted where a bfile
// is expected.
target on_bfile(const dhbfile *f) { return on_kind(H_BFILE, f, CLEAR); }

}  // namespace

extern "C" ZQL_EXPORT DPRETURN zql_lob_get_length(dhloblctr *loc, slength *len) {
  return call("zql_lob_get_length", on_lob(loc), ptr("dhloblctr", loc), out_num("slength*", len))
      .run([&] {
        // The inner function writes an sdint8, while slength may be narrower on some platforms.
        // Going through v keeps it from writing eight bytes into a smaller variable.
        sdint8 v = 0;
        // A null len is passed on as null instead of being hidden behind v, which leaves the
        // decision about it to the inner function.
        sdint4 rc = zql_lob_get_length_inner(loc, len ? &v : nullptr);
        // The caller's variable changes only on success. After a failure it keeps its old content,
        // and the initial 0 of v is never mistaken for an empty LOB.
        if (len && DSQL_SUCCEEDED(rc)) *len = v;
        return rc;
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_lob_get_length2(dhloblctr *loc, sdint8 *len) {
  // len already has the width the inner function writes, so it goes in directly, without the local
  // copy used by zql_lob_get_length.
  return call("zql_lob_get_length2", on_lob(loc), ptr("dhloblctr", loc), out_num("sdint8*", len))
      .run([&] { return zql_lob_get_length_inner(loc, len); });
}

extern "C" ZQL_EXPORT DPRETURN zql_lob_read(dhloblctr *loc, ulength start, sdint2 c_type,
                                            slength count, dpointer buf, slength buf_len,
                                            slength *data_len) {
  // start is cast to signed only for the argument list. The body passes the original ulength, so a
  // position is not changed by being traced.
  return call("zql_lob_read", on_lob(loc), ptr("dhloblctr", loc), num("ulength", (sdint8)start),
              code("sdint2", c_type, zql_trc_get_c_type), num("slength", count),
              ptr("dpointer", buf), num("slength", buf_len), out_num("slength*", data_len))
      .run([&] {
        // nullptr stands in the place where zql_lob_read3 passes bytes_len, as this signature has
        // no such output.
        return zql_lob_read_inner(loc, start, c_type, count, buf, buf_len, data_len, nullptr, 0);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_lob_read2(dhloblctr *loc, udint8 start, sdint2 c_type,
                                             slength count, dpointer buf, slength buf_len,
                                             slength *data_len) {
  // Differs from zql_lob_read only in the type of start, which is a udint8 here whatever the width
  // of ulength is. Both end in the same inner call.
  return call("zql_lob_read2", on_lob(loc), ptr("dhloblctr", loc), num("udint8", (sdint8)start),
              code("sdint2", c_type, zql_trc_get_c_type), num("slength", count),
              ptr("dpointer", buf), num("slength", buf_len), out_num("slength*", data_len))
      .run([&] {
        return zql_lob_read_inner(loc, start, c_type, count, buf, buf_len, data_len, nullptr, 0);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_lob_read3(dhloblctr *loc, udint8 start, sdint2 c_type,
                                             slength count, dpointer buf, slength buf_len,
                                             slength *data_len, slength *bytes_len) {
  return call("zql_lob_read3", on_lob(loc), ptr("dhloblctr", loc), num("udint8", (sdint8)start),
              code("sdint2", c_type, zql_trc_get_c_type), num("slength", count),
              ptr("dpointer", buf), num("slength", buf_len), out_num("slength*", data_len),
              out_num("slength*", bytes_len))
      .run([&] {
        // bytes_len comes right after data_len and has the same type. Exchanging the two would
        // compile and give the caller each length in the other's place.
        return zql_lob_read_inner(loc, start, c_type, count, buf, buf_len, data_len, bytes_len, 0);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_lob_write(dhloblctr *loc, ulength start, sdint2 c_type,
                                             dpointer data, ulength len, ulength *written) {
  // The content in data is listed by address only. written is listed through its pointer, since
  // the amount is known only once the body has run.
  return call("zql_lob_write", on_lob(loc), ptr("dhloblctr", loc), num("ulength", (sdint8)start),
              code("sdint2", c_type, zql_trc_get_c_type), ptr("dpointer", data),
              num("ulength", (sdint8)len), out_num("ulength*", written))
      .run([&] { return zql_lob_write_inner(loc, start, c_type, data, len, written, 0); });
}

extern "C" ZQL_EXPORT DPRETURN zql_lob_write2(dhloblctr *loc, udint8 start, sdint2 c_type,
                                              dpointer data, ulength len, ulength *written) {
  // As with the two read calls, the 64-bit start is the whole difference from zql_lob_write. len
  // and written stay ulength in both.
  return call("zql_lob_write2", on_lob(loc), ptr("dhloblctr", loc), num("udint8", (sdint8)start),
              code("sdint2", c_type, zql_trc_get_c_type), ptr("dpointer", data),
              num("ulength", (sdint8)len), out_num("ulength*", written))
      .run([&] { return zql_lob_write_inner(loc, start, c_type, data, len, written, 0); });
}

extern "C" ZQL_EXPORT DPRETURN zql_lob_truncate(dhloblctr *loc, ulength len, ulength *new_len) {
  return call("zql_lob_truncate", on_lob(loc), ptr("dhloblctr", loc), num("ulength", (sdint8)len),
              out_num("ulength*", new_len))
      .run([&] {
        udint8 v = 0;
        // The inner function gets a udint8 of its own, as new_len may point to a narrower type.
        // Unlike in zql_lob_get_length, v is passed even when new_len is null, so leaving the
        // result out is allowed here.
        sdint4 rc = zql_lob_truncate_inner(loc, len, &v);
        // A failed truncation leaves the caller's variable alone, so its old value must not be
        // read as the new length.
        if (new_len && DSQL_SUCCEEDED(rc)) *new_len = v;
        return rc;
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_lob_truncate2(dhloblctr *loc, udint8 len, udint8 *new_len) {
  // new_len has the full width already and goes straight through, null included, so what happens
  // with a null here is up to zql_lob_truncate_inner.
  return call("zql_lob_truncate2", on_lob(loc), ptr("dhloblctr", loc), num("udint8", (sdint8)len),
              out_num("udint8*", new_len))
      .run([&] { return zql_lob_truncate_inner(loc, len, new_len); });
}

// Both handles must be locators; the source is the handle checked first.
extern "C" ZQL_EXPORT DPRETURN zql_lob_assign(dhloblctr *source, dhloblctr *target) {
  return call("zql_lob_assign", on_lob(source), ptr("dhloblctr", source), ptr("dhloblctr", target))
      .run([&] {
        // on_lob covers the source only, so the target is tested here before the inner function
        // uses it as a locator. A bad target ends the call with the invalid handle code, and no
        // diagnostic record is added at this point.
        if (!hhead_magic_valid(target, DSQL_HANDLE_LOB_LOCATOR)) return DSQL_INVALID_HANDLE;
        return zql_lob_assign_inner(source, target);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_lob_is_equal(dhloblctr *loc1, dhloblctr *loc2, sdint4 *equal) {
  // loc1 is the handle whose diagnostics are cleared; those of loc2 are not touched by the target.
  return call("zql_lob_is_equal", on_lob(loc1), ptr("dhloblctr", loc1), ptr("dhloblctr", loc2),
              out_num("sdint4*", equal))
      .run([&] {
        // The second locator needs the same test as in zql_lob_assign. It comes before the
        // comparison, so equal is not written when loc2 is no locator.
        if (!hhead_magic_valid(loc2, DSQL_HANDLE_LOB_LOCATOR)) return DSQL_INVALID_HANDLE;
        return zql_lob_is_equal_inner(loc1, loc2, equal);
      });
}

// ---- bfiles --------------------------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_bfile_construct(dhbfile *bfile, const udbyte *dir,
                                                   const udbyte *file) {
  // Both names pass to the inner function as unsigned bytes, without the cast to char that the
  // loader calls make. No lengths are passed along with them.
  return call("zql_bfile_construct", on_bfile(bfile), ptr("dhbfile", bfile),
              text("udbyte*", dir, -3), text("udbyte*", file, -3))
      .run([&] { return zql_bfile_construct_inner(bfile, dir, file); });
}

extern "C" ZQL_EXPORT DPRETURN zql_bfile_get_name(dhbfile *bfile, udbyte *dir, udint4 dir_buf_len,
                                                  udint4 *dir_len, udbyte *file,
                                                  udint4 file_buf_len, udint4 *file_len) {
  // Each name has its own buffer size and length pointer. Mixing the two sets would bound one text
  // by the other's length, for instance a 3-byte directory by a 12-byte file name.
  return call("zql_bfile_get_name", on_bfile(bfile), ptr("dhbfile", bfile),
              out_text("udbyte*", dir, dir_buf_len, dir_len), num("udint4", dir_buf_len),
              out_num("udint4*", dir_len), out_text("udbyte*", file, file_buf_len, file_len),
              num("udint4", file_buf_len), out_num("udint4*", file_len))
      .run([&] {
        // The directory's three arguments come first, then the file's. The two groups have
        // identical types, so the compiler would not notice if they were swapped.
        return zql_bfile_get_name_inner(bfile, dir, dir_buf_len, dir_len, file, file_buf_len,
                                        file_len);
      });
}

extern "C" ZQL_EXPORT DPRETURN zql_bfile_read(dhbfile *bfile, udint8 start, sdint2 c_type,
                                              slength count, dpointer buf, slength buf_len,
                                              slength *read_len) {
  // The list has the shape of zql_lob_read2, with a udint8 start that is cast for tracing only and
  // buf given by address.
  return call("zql_bfile_read", on_bfile(bfile), ptr("dhbfile", bfile),
              num("udint8", (sdint8)start), code("sdint2", c_type, zql_trc_get_c_type),
              num("slength", count), ptr("dpointer", buf), num("slength", buf_len),
              out_num("slength*", read_len))
      .run([&] {
        // Bfiles have a read function of their own, which takes neither the bytes_len output nor
        // the closing 0 of zql_lob_read_inner.
        return zql_bfile_read_inner(bfile, start, c_type, count, buf, buf_len, read_len);
      });
}
