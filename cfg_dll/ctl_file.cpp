// The control-file image, its serialised form and the reader.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "calc/kxtime_unix.h"
#include "cfg_dll/ctl.h"
#include "err/elog.h"
#include "err/halt.h"
#include "os/os_dir.h"
#include "os/os_file.h"
#include "os/os_thread.h"

// Converts a control file between its bytes and a linked ctl_info image. To read,
// ctl_read_from_file opens the path, read_whole loads one copy into a buffer, and ctl_parse_image
// checks header and checksum before it builds the lists. ctl_info_serialize goes the other way,
// into a buffer sized with ctl_info_len_calc. The time and further-path areas carry no ids, so
// reader and writer must walk the lists in the same order. Nodes are released by the destory
// functions, which delete from disk only when a delete argument is 1.
void *ctl_mem_alloc(size_t size) { return malloc(size); }
void ctl_mem_free(void *p) { free(p); }

namespace {

// Returns null when the allocation fails. The zero fill gives a node empty texts, empty lists and
// zero counts, which link_tail and the destory functions build on, so T must be a plain type for
// which all-zero bytes are valid.
template <class T>
T *zalloc() {
  void *p = ctl_mem_alloc(sizeof(T));
  if (p != nullptr) memset(p, 0, sizeof(T));
  return static_cast<T *>(p);
}

// Appends e and raises count in the same step, so the count matches the list as long as nodes
// enter through here. On an empty list tail is null and e becomes the head as well.
template <class T>
void link_tail(T *&head, T *&tail, udint4 &count, T *e) {
  e->prev = tail;
  e->next = nullptr;
  (tail != nullptr ? tail->next : head) = e;
  tail = e;
  count++;
}

// dst must have room + 1 bytes, because n can equal room and the terminator then goes to
// dst[room].
void copy_text(char *dst, size_t room, const udbyte *src, size_t n) {
  if (n > room) n = room;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Writes neither terminator nor padding; the memset in ctl_info_serialize supplies the zeros
// behind a short text. A text that fills its field has no zero after it, which is why the parser
// measures with strnlen.
void put_text(udbyte *dst, const char *src, size_t room) {
  size_t n = strnlen(src, room);
  memcpy(dst, src, n);
}

// Stores just the first CTL_TIME_LEN bytes of the packed form; get_time must copy the same number
// back.
void put_time(udbyte *p, const kxtime &t) {
  kxtime_org o;
  kxtime_to_org_fmt(&t, &o);
  memcpy(p, &o, CTL_TIME_LEN);
}

kxtime get_time(const udbyte *p) {
  kxtime_org o;
  memcpy(&o, p, CTL_TIME_LEN);
  kxtime t;
  kxtime_from_org_fmt(&o, &t);
  return t;
}

// Writer and parser both use this test to decide whether six dfs bytes follow a huge tablespace
// record, so changing it changes the file format. An empty string fails the first comparison and
// p[1] is not read.
bool is_dfs_path(const char *p) { return p[0] == '$' && p[1] == '/'; }

}  // namespace

ctl_info *ctl_info_create(void) {
  ctl_info *c = zalloc<ctl_info>();
  // One copy is the default; ctl_parse_image replaces it with the number its caller passes.
  if (c != nullptr) c->n_copy = 1;
  return c;
}

// Frees the node without unlinking it, so the caller must have saved next beforehand. With del
// equal to 1 the file and, if one is set, its mirror are deleted from disk first, while the paths
// are still readable.
void ctl_fil_destory(ctl_fil *file, sdint4 del) {
  if (file == nullptr) return;
  if (del == 1) {
    os_file_delete(file->path);
    if (file->mirror_path[0] != '\0') os_file_delete(file->mirror_path);
  }
  ctl_mem_free(file);
}

void ctl_huge_path_destory(ctl_huge_path *path, sdint4 del) {
  if (path == nullptr) return;
  if (del == 1) os_dir_delete_ex(path->path, __FILE__, __LINE__);
  ctl_mem_free(path);
}

// Files and huge-path directories have separate delete arguments, so a caller can remove one kind
// from disk and keep the other.
void ctl_ts_destory(ctl_ts *ts, sdint4 del_files, sdint4 del_dirs) {
  if (ts == nullptr) return;
  for (ctl_fil *f = ts->files_head; f != nullptr;) {
    ctl_fil *n = f->next;
    ctl_fil_destory(f, del_files);
    f = n;
  }
  for (ctl_huge_path *h = ts->hpath_head; h != nullptr;) {
    ctl_huge_path *n = h->next;
    ctl_huge_path_destory(h, del_dirs);
    h = n;
  }
  ctl_mem_free(ts);
}

void ctl_hts_destory(ctl_hts *hts) {
  if (hts == nullptr) return;
  // The parser puts the pointer table and the path texts into one block, so this single free
  // releases both; the entries of paths must not be freed one by one.
  ctl_mem_free(hts->paths);
  ctl_mem_free(hts);
}

// Passes 0 for both delete arguments, so dropping an image leaves the disk alone. It accepts null
// and half-built images, which lets fail call it at each stage of parsing, and it does not touch
// the mutex that ctl_info_destory releases.
void ctl_info_destory_low(ctl_info *image) {
  if (image == nullptr) return;
  for (ctl_ts *t = image->ts_head; t != nullptr;) {
    ctl_ts *n = t->next;
    ctl_ts_destory(t, 0, 0);
    t = n;
  }
  for (ctl_hts *h = image->hts_head; h != nullptr;) {
    ctl_hts *n = h->next;
    ctl_hts_destory(h);
    h = n;
  }
  ctl_mem_free(image);
}

// Must give at least the length that ctl_info_serialize writes. The per-record numbers have to
// cover the two time stamps stored in a later area as well as the record itself, so a changed
// record length needs a change here too.
udint4 ctl_info_len_calc(const ctl_info *image) {
  udint8 n = CTL_HDR_LEN;
  for (const ctl_ts *t = image->ts_head; t != nullptr; t = t->next) {
    // The difference between 440 and 312 is 128, the fixed text field in front of the extra value.
    // In the same way a file with a mirror costs 564 - 308 = 256 bytes more, one path field.
    n += t->extra_text[0] != '\0' ? 440 + t->extra_len : 312;
    for (const ctl_fil *f = t->files_head; f != nullptr; f = f->next)
      n += f->mirror_path[0] != '\0' ? 564 : 308;
    n += 292ull * t->n_huge_paths;
  }
  for (const ctl_hts *h = image->hts_head; h != nullptr; h = h->next) {
    // The 39 is made of id 2, name length 2, path length 2, flag 1, dfs values 6 and further-path
    // count 2, together 15, which leaves 24 for the two time stamps. The dfs bytes are counted
    // even for other paths, so the result can exceed what is written. Each later path adds 2 for
    // its length.
    n += 39 + strnlen(h->name, CTL_NAME_LEN);
    for (udint4 i = 0; i < h->n_path; i++) n += strnlen(h->paths[i], CTL_PATH_LEN) + (i ? 2 : 0);
  }
  // Rounds up to whole 512-byte blocks, for example 4097 to 4608. The sum is kept in 64 bits so
  // that a huge image ends at 0xFFFFFFFF instead of wrapping to a small size.
  n = (n + 511) / 512 * 512;
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : (udint4)n;
}

// Exclusive-ors the bytes into the seed and keeps the low byte: with seed 0, bytes 0x12 and 0x34
// give 0x26. Zero bytes leave the result unchanged.
udbyte ctl_calc_chksum(udint4 seed, const udbyte *bytes, udint4 len) {
  udint4 x = seed;
  for (udint4 i = 0; i < len; i++) x ^= bytes[i];
  return (udbyte)x;
}

// Stamps are stored as bare pairs, found again by position alone: each tablespace, then its files,
// then its huge paths, and after the last tablespace the huge tablespaces. ctl_parse_image repeats
// this walk, so both must change together. Returns the offset behind the last pair.
udint4 ctl_write_crt_modify_time_info(udbyte *buf, udint4 off, const ctl_info *image) {
  auto two = [&](const kxtime &c, const kxtime &m) {
    put_time(buf + off, c);
    put_time(buf + off + CTL_TIME_LEN, m);
    off += 2 * CTL_TIME_LEN;
  };
  for (const ctl_ts *t = image->ts_head; t != nullptr; t = t->next) {
    two(t->create_time, t->modify_time);
    for (const ctl_fil *f = t->files_head; f != nullptr; f = f->next)
      two(f->create_time, f->modify_time);
    for (const ctl_huge_path *h = t->hpath_head; h != nullptr; h = h->next)
      two(h->create_time, h->modify_time);
  }
  for (const ctl_hts *h = image->hts_head; h != nullptr; h = h->next)
    two(h->create_time, h->modify_time);
  return off;
}

// Holds the paths after the first, since paths[0] is in the main record. For paths "/a", "/bc" and
// "/def" it writes the count 2, then 3 and "/bc", then 4 and "/def", 13 bytes in all. A huge
// tablespace with one path still gets a count of 0, which keeps the parser's two cursors in step.
udint4 ctl_write_mdir_info(udbyte *buf, udint4 off, const ctl_info *image) {
  for (const ctl_hts *h = image->hts_head; h != nullptr; h = h->next) {
    kx_le_put_u16(buf + off, (udint2)(h->n_path - 1));
    off += 2;
    for (udint4 i = 1; i < h->n_path; i++) {
      udint2 n = (udint2)strnlen(h->paths[i], CTL_PATH_LEN);
      kx_le_put_u16(buf + off, n);
      memcpy(buf + off + 2, h->paths[i], n);
      off += 2 + n;
    }
  }
  return off;
}

// Lays out the header, tablespaces with their files and huge paths, huge tablespaces, mirror
// paths, time stamps, further paths and zero padding. Returns the file length. The checks come
// before the first write, so a refused image leaves buf and the image's flags as they were.
sdint4 ctl_info_serialize(ctl_info *image, udbyte *buf, udint4 cap) {
  // A count of 0 would make the code below read a paths[0] that does not exist, and
  // ctl_write_mdir_info would store n_path - 1 as 0xFFFF.
  for (const ctl_hts *h = image->hts_head; h != nullptr; h = h->next)
    if (h->n_path == 0) return CTL_EC_INVALID;  // no serialised form
  // The file count has two bytes on disk and the huge-path count one. With 256 huge paths the
  // stored count would be 0, and the parser would take the path records for the next tablespace.
  for (const ctl_ts *t = image->ts_head; t != nullptr; t = t->next)
    if (t->extra_len > CTL_EXTRA_MAX || t->n_files > 0xFFFF || t->n_huge_paths > 0xFF)
      return CTL_EC_INVALID;
  if (cap < ctl_info_len_calc(image)) return CTL_EC_INVALID;
  // Clears the whole buffer because put_text does not pad. It also leaves mirror_off at 0 in file
  // records without a mirror, which the parser reads as "none".
  memset(buf, 0, cap);
  udbyte *body = buf + CTL_HDR_LEN;
  udint4 pos = CTL_HDR_LEN;
  for (const ctl_ts *t = image->ts_head; t != nullptr; t = t->next) {
    udbyte *r = buf + pos;
    const bool extra = t->extra_text[0] != '\0';
    kx_le_put_u32(r + 0, t->id);
    kx_le_put_u16(r + 4, t->state);
    put_text(r + 6, t->name, CTL_NAME_LEN);
    put_text(r + 134, t->text2, CTL_NAME_LEN);
    kx_le_put_u16(r + 262, (udint2)t->n_files);
    kx_le_put_u16(r + 264, t->vlx_seqno);
    r[266] = extra ? 1 : 0;
    r[267] = (udbyte)t->extra_len;
    kx_le_put_u16(r + 268, t->attr_w);
    r[270] = (udbyte)t->attr_b;
    r[271] = (udbyte)t->huge_size_flag;
    kx_le_put_u16(r + 274, t->attr_h);
    r[276] = (udbyte)t->n_huge_paths;
    r[277] = (udbyte)t->attr_c;
    pos += CTL_TS_REC_LEN;
    if (extra) {
      put_text(buf + pos, t->extra_text, CTL_NAME_LEN);
      memcpy(buf + pos + CTL_NAME_LEN, t->extra_value, t->extra_len);
      pos += CTL_NAME_LEN + t->extra_len;
    }
    for (const ctl_fil *f = t->files_head; f != nullptr; f = f->next) {
      udbyte *q = buf + pos;
      kx_le_put_u32(q + 0, f->id);
      put_text(q + 4, f->path, CTL_PATH_LEN);
      q[260] = (udbyte)f->attr_b;
      kx_le_put_u32(q + 261, f->attr_1);
      kx_le_put_u32(q + 265, f->attr_2);
      q[273] = (udbyte)(f->flag & 1);
      kx_le_put_u32(q + 274, f->attr_3);
      pos += CTL_FIL_REC_LEN;
    }
    for (const ctl_huge_path *h = t->hpath_head; h != nullptr; h = h->next) {
      put_text(buf + pos, h->path, CTL_PATH_LEN);
      pos += CTL_HPATH_REC_LEN;
    }
  }
  // Offsets kept in the header count from the start of the body, not of the file, because the
  // parser uses them as cursor positions within the body.
  const udint4 hts_off = pos - CTL_HDR_LEN;
  for (const ctl_hts *h = image->hts_head; h != nullptr; h = h->next) {
    udint2 nl = (udint2)strnlen(h->name, CTL_NAME_LEN);
    udint2 pl = (udint2)strnlen(h->paths[0], CTL_PATH_LEN);
    kx_le_put_u16(buf + pos, h->id);
    kx_le_put_u16(buf + pos + 2, nl);
    memcpy(buf + pos + 4, h->name, nl);
    pos += 4 + nl;
    kx_le_put_u16(buf + pos, pl);
    memcpy(buf + pos + 2, h->paths[0], pl);
    pos += 2 + pl;
    buf[pos++] = (udbyte)h->flag;
    // These six bytes have no marker of their own; the parser expects them purely from the form of
    // the first path.
    if (is_dfs_path(h->paths[0])) {
      kx_le_put_u16(buf + pos, h->dfs_w);
      kx_le_put_u32(buf + pos + 2, h->dfs_d);
      pos += 6;
    }
  }
  // Mirror paths: patch each file record's mirror_off, in record order.
  udint4 rec = CTL_HDR_LEN;
  for (const ctl_ts *t = image->ts_head; t != nullptr; t = t->next) {
    rec += CTL_TS_REC_LEN + (t->extra_text[0] != '\0' ? CTL_NAME_LEN + t->extra_len : 0);
    for (const ctl_fil *f = t->files_head; f != nullptr; f = f->next, rec += CTL_FIL_REC_LEN) {
      if (f->mirror_path[0] == '\0') continue;
      // A stored offset cannot be 0, since at least one tablespace record precedes it in the body;
      // that leaves 0 free to mean no mirror.
      kx_le_put_u32(buf + rec + 269, pos - CTL_HDR_LEN);
      put_text(buf + pos, f->mirror_path, CTL_PATH_LEN);
      pos += CTL_PATH_LEN;
    }
    rec += CTL_HPATH_REC_LEN * t->n_huge_paths;
  }
  const udint4 time_off = pos - CTL_HDR_LEN;
  // The image's own flags are set too, so that it agrees with the header written below, whatever
  // it was read from.
  image->time_flag = CTL_TIME_FLAG;
  pos = ctl_write_crt_modify_time_info(buf, pos, image);
  image->mdir_flag = CTL_MDIR_FLAG;
  const udint4 mdir_off = pos - CTL_HDR_LEN;
  pos = ctl_write_mdir_info(buf, pos, image);
  pos = (pos + 511) / 512 * 512;
  const udint4 body_len = pos - CTL_HDR_LEN;

  kx_le_put_u32(buf + CTL_OFF_BODY_LEN, body_len);
  put_text(buf + CTL_OFF_NAME, image->name, CTL_NAME_LEN);
  kx_le_put_u16(buf + CTL_OFF_TS_COUNT, (udint2)image->ts_count);
  // Covers the body with its padding but not the header. It has to follow the last write to the
  // body; the header fields set afterwards do not affect it.
  buf[CTL_OFF_CHKSUM] = ctl_calc_chksum(0, body, body_len);
  kx_le_put_u32(buf + CTL_OFF_SVR_MODE, image->svr_mode);
  kx_le_put_u32(buf + CTL_OFF_OGUID, image->oguid);
  kx_le_put_u32(buf + CTL_OFF_GLOBAL_VERSION, image->global_version);
  kx_le_put_u32(buf + CTL_OFF_DB_VERSION, image->db_version);
  kx_le_put_u32(buf + CTL_OFF_SGUID, image->sguid);
  kx_le_put_u16(buf + CTL_OFF_NEXT_TSID, image->next_tsid);
  kx_le_put_u32(buf + CTL_OFF_HPC_NODE, image->hpc_node);
  buf[CTL_OFF_TIME_FLAG] = CTL_TIME_FLAG;
  kx_le_put_u32(buf + CTL_OFF_TIME_OFF, time_off);
  kx_le_put_u32(buf + CTL_OFF_PSEG_VERSION, image->pseg_version);
  kx_le_put_u64(buf + CTL_OFF_STARTUP_CNT, image->startup_cnt);
  put_time(buf + CTL_OFF_LAST_STARTUP, image->last_startup_time);
  kx_le_put_u32(buf + CTL_OFF_SYS_WORD, image->sys_word);
  kx_le_put_u32(buf + CTL_OFF_RPKG_LEVEL, image->rpkg_level);
  kx_le_put_u16(buf + CTL_OFF_HTS_COUNT, (udint2)image->hts_count);
  kx_le_put_u32(buf + CTL_OFF_HTS_OFF, hts_off);
  kx_le_put_u16(buf + CTL_OFF_NEXT_HTSID, image->next_htsid);
  buf[CTL_OFF_HTS_FLAG_BYTE] = 1;
  buf[CTL_OFF_MDIR_FLAG] = CTL_MDIR_FLAG;
  kx_le_put_u32(buf + CTL_OFF_MDIR_OFF, mdir_off);
  return (sdint4)pos;
}

namespace {

// A cursor over the body that refuses any read past body_len.
struct body_rd {
  const udbyte *b;
  udint4 len;
  udint4 pos;
  // Stays false after the first refusal, so later calls fail too. Callers can therefore make
  // several takes in a row and test only the last.
  bool ok = true;
  const udbyte *take(udint4 n) {
    // Comparing n with len - pos avoids an overflow in pos + n. The test of pos comes first
    // because a start offset from the header may lie beyond len, where the subtraction would wrap.
    // With len 100 and pos 96, take(4) succeeds and take(5) fails.
    if (!ok || pos > len || n > len - pos) {
      ok = false;
      return nullptr;
    }
    const udbyte *p = b + pos;
    pos += n;
    return p;
  }
};

// The format attribute makes the compiler check the arguments, counted from fmt as the third
// parameter.
sdint4 fail(const char *path, ctl_info *c, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Logs, frees the partly built image and returns the error code, so an error exit in the parser is
// one return statement. Arguments are evaluated before the image is freed, so a message may quote
// its numbers. c may be null.
sdint4 fail(const char * /*path*/, ctl_info *c, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  elog_report_vex(ELOG_ERROR, fmt, ap);
  va_end(ap);
  ctl_info_destory_low(c);
  return CTL_EC_INVALID;
}

}  // namespace

// Builds an image from a complete file in memory. out stays null unless 0 is returned, and then
// the caller owns the image. chksum_bad is set for a checksum mismatch alone, which lets
// ctl_read_from_file tell that case from other failures. The buffer can be freed afterwards, since
// texts and values are copied.
sdint4 ctl_parse_image(const char *path, const udbyte *file, udint8 flen, udint4 n_copy,
                       const kxtime *now, ctl_info **out, sdint4 *chksum_bad) {
  *out = nullptr;
  if (chksum_bad != nullptr) *chksum_bad = 0;
  // Nothing is read from file before this test, so a failed read can be passed on as a null buffer
  // with length 0.
  if (flen < CTL_HDR_LEN)
    return fail(path, nullptr, "ctl_read_from_file fail: read header fail. path: '%s'", path);
  const udbyte *h = file;
  const udint4 body_len = kx_le_get_u32(h + CTL_OFF_BODY_LEN);
  if (body_len == 0 || body_len > CTL_BODY_MAX)
    return fail(path, nullptr, "ctl_read_from_file fail: length invalid. path: '%s' len: %d", path,
                (int)body_len);
  const udint2 ts_count = kx_le_get_u16(h + CTL_OFF_TS_COUNT);
  const udint4 gv = kx_le_get_u32(h + CTL_OFF_GLOBAL_VERSION);
  const udint4 dv = kx_le_get_u32(h + CTL_OFF_DB_VERSION);
  const udint4 mode = kx_le_get_u32(h + CTL_OFF_SVR_MODE);
  // An image without tablespaces or with a zero version is refused here, although
  // ctl_info_serialize would write it. Server modes 0, 1 and 2 are accepted.
  if (ts_count == 0 || gv == 0 || dv == 0 || mode > 2)
    return fail(path, nullptr,
                "ctl_read_from_file fail: header invalid. path: '%s' data: (%d, %d, %d, %d)", path,
                ts_count, (int)gv, (int)dv, (int)mode);
  // The subtraction cannot wrap because the header length was checked above. Bytes behind the body
  // are allowed and ignored.
  if (flen - CTL_HDR_LEN < body_len)
    return fail(path, nullptr, "ctl_read_from_file '%s' failed, ret = %d, len_read = %d, len = %d",
                path, 0, (int)(flen - CTL_HDR_LEN), (int)body_len);
  const udbyte *body = file + CTL_HDR_LEN;
  const udbyte calc = ctl_calc_chksum(0, body, body_len);
  if (calc != h[CTL_OFF_CHKSUM]) {
    if (chksum_bad != nullptr) *chksum_bad = 1;
    return fail(path, nullptr, "ctl_read_from_file fail: chksum_calc[%d] != chksum[%d]. path: '%s'",
                (int)(sdbyte)calc, (int)(sdbyte)h[CTL_OFF_CHKSUM], path);
  }
  ctl_info *c = ctl_info_create();
  if (c == nullptr)
    return fail(path, nullptr, "ctl_read_from_file fail: out of memory. path: '%s'", path);
  copy_text(c->name, CTL_NAME_LEN, h + CTL_OFF_NAME, strnlen((const char *)h + CTL_OFF_NAME, 128));
  c->svr_mode = mode;
  c->oguid = kx_le_get_u32(h + CTL_OFF_OGUID);
  c->global_version = gv;
  c->db_version = dv;
  c->sguid = kx_le_get_u32(h + CTL_OFF_SGUID);
  c->next_tsid = kx_le_get_u16(h + CTL_OFF_NEXT_TSID);
  c->hpc_node = kx_le_get_u32(h + CTL_OFF_HPC_NODE);
  c->time_flag = h[CTL_OFF_TIME_FLAG];
  c->pseg_version = kx_le_get_u32(h + CTL_OFF_PSEG_VERSION);
  c->startup_cnt = kx_le_get_u64(h + CTL_OFF_STARTUP_CNT);
  c->last_startup_time = get_time(h + CTL_OFF_LAST_STARTUP);
  c->sys_word = kx_le_get_u32(h + CTL_OFF_SYS_WORD);
  c->rpkg_level = kx_le_get_u32(h + CTL_OFF_RPKG_LEVEL);
  c->next_htsid = kx_le_get_u16(h + CTL_OFF_NEXT_HTSID);
  c->mdir_flag = h[CTL_OFF_MDIR_FLAG];
  c->n_copy = (udbyte)n_copy;
  const udint2 hts_count = kx_le_get_u16(h + CTL_OFF_HTS_COUNT);
  // Tells whether a huge tablespace record has a flag byte after its first path. The writer sets
  // it to 1; with 0 there is no such byte and the flag becomes 0.
  const bool flag_byte = h[CTL_OFF_HTS_FLAG_BYTE] != 0;

  body_rd rd{body, body_len, 0};
  static const char kRun[] = "ctl_read_from_file fail: record past body end. path: '%s'";
  for (udint4 i = 0; i < ts_count; i++) {
    const udbyte *r = rd.take(CTL_TS_REC_LEN);
    if (r == nullptr) return fail(path, c, kRun, path);
    ctl_ts *t = zalloc<ctl_ts>();
    if (t == nullptr)
      return fail(path, c, "ctl_read_from_file fail: out of memory. path: '%s'", path);
    // Linked before its contents are read, so that a later failure frees it together with the
    // image.
    link_tail(c->ts_head, c->ts_tail, c->ts_count, t);
    const udint4 id32 = kx_le_get_u32(r);
    t->id = (udint2)id32;
    t->state = kx_le_get_u16(r + 4);
    copy_text(t->name, CTL_NAME_LEN, r + 6, strnlen((const char *)r + 6, CTL_NAME_LEN));
    copy_text(t->text2, CTL_NAME_LEN, r + 134, strnlen((const char *)r + 134, CTL_NAME_LEN));
    const udint2 nf = kx_le_get_u16(r + 262);
    t->vlx_seqno = kx_le_get_u16(r + 264);
    t->attr_w = kx_le_get_u16(r + 268);
    t->attr_b = r[270];
    t->huge_size_flag = r[271];
    t->attr_h = kx_le_get_u16(r + 274);
    const udbyte nh = r[276];
    t->attr_c = r[277];
    elog_st_report(637, 3, "ctl_read_from_file", t->name, (int)t->id);
    // Ids above CTL_TSID_READ_MAX do not count towards the maximum, so they have no influence on
    // the next id worked out below.
    if (t->id <= CTL_TSID_READ_MAX && t->id > c->max_tsid) c->max_tsid = t->id;
    if (nf > c->max_nfiles) c->max_nfiles = nf;
    if (r[266] != 0) {
      // A length byte of 0 is read as CTL_EXTRA_MAX.
      udint4 el = r[267] == 0 ? CTL_EXTRA_MAX : r[267];
      if (el > CTL_EXTRA_MAX)
        return fail(path, c, "ctl_read_from_file fail: extra_len invalid. path: '%s' len: %d", path,
                    (int)el);
      const udbyte *x = rd.take(CTL_NAME_LEN + el);
      if (x == nullptr) return fail(path, c, kRun, path);
      copy_text(t->extra_text, CTL_NAME_LEN, x, strnlen((const char *)x, CTL_NAME_LEN));
      memcpy(t->extra_value, x + CTL_NAME_LEN, el);
      t->extra_len = el;
    }
    for (udint4 k = 0; k < nf; k++) {
      const udbyte *q = rd.take(CTL_FIL_REC_LEN);
      if (q == nullptr) return fail(path, c, kRun, path);
      ctl_fil *f = zalloc<ctl_fil>();
      if (f == nullptr)
        return fail(path, c, "ctl_read_from_file fail: out of memory. path: '%s'", path);
      link_tail(t->files_head, t->files_tail, t->n_files, f);
      f->id = kx_le_get_u32(q);
      copy_text(f->path, CTL_PATH_LEN, q + 4, strnlen((const char *)q + 4, CTL_PATH_LEN));
      f->attr_b = q[260];
      f->attr_1 = kx_le_get_u32(q + 261);
      f->attr_2 = kx_le_get_u32(q + 265);
      const udint4 moff = kx_le_get_u32(q + 269);
      f->flag = q[273] & 1;
      f->attr_3 = kx_le_get_u32(q + 274);
      if (moff != 0) {
        // The whole 256-byte field must lie inside the body: with a body of 1024 bytes, 768 is the
        // last valid offset. The first comparison keeps the subtraction from wrapping.
        if (moff > body_len || body_len - moff < CTL_PATH_LEN) return fail(path, c, kRun, path);
        copy_text(f->mirror_path, CTL_PATH_LEN, body + moff,
                  strnlen((const char *)body + moff, CTL_PATH_LEN));
      }
    }
    for (udint4 k = 0; k < nh; k++) {
      const udbyte *q = rd.take(CTL_HPATH_REC_LEN);
      if (q == nullptr) return fail(path, c, kRun, path);
      ctl_huge_path *hp = zalloc<ctl_huge_path>();
      if (hp == nullptr)
        return fail(path, c, "ctl_read_from_file fail: out of memory. path: '%s'", path);
      link_tail(t->hpath_head, t->hpath_tail, t->n_huge_paths, hp);
      copy_text(hp->path, CTL_PATH_LEN, q, strnlen((const char *)q, CTL_PATH_LEN));
    }
  }
  // A stored 0 means the next id is derived, so a highest id of 4 gives 5. The check after it
  // keeps a new tablespace from receiving an id already in use.
  if (c->next_tsid == 0) c->next_tsid = (udint2)(c->max_tsid + 1);
  if (c->next_tsid <= c->max_tsid)
    return fail(path, c, "ctl_read_from_file fail: invalid next ts id. path: '%s', id: (%d, %d)",
                path, c->next_tsid, c->max_tsid);

  // Huge tablespaces, with their further paths from the mirror-directory area.
  body_rd hr{body, body_len, kx_le_get_u32(h + CTL_OFF_HTS_OFF)};
  // hr walks the main records and mr the further paths; both advance once per huge tablespace. mr
  // is used only when the flag says that area exists.
  body_rd mr{body, body_len, kx_le_get_u32(h + CTL_OFF_MDIR_OFF)};
  const bool mdir = c->mdir_flag == CTL_MDIR_FLAG;
  for (udint4 i = 0; i < hts_count; i++) {
    const udbyte *p = hr.take(4);
    if (p == nullptr) return fail(path, c, kRun, path);
    const udint2 id = kx_le_get_u16(p);
    const udint2 nl = kx_le_get_u16(p + 2);
    if (nl > CTL_NAME_LEN)
      return fail(path, c, "ctl_read_from_file fail: hts name too long. path: '%s'", path);
    const udbyte *name = hr.take(nl);
    const udbyte *plp = hr.take(2);
    // Testing plp covers name as well, because a failed take makes the following ones fail.
    if (plp == nullptr) return fail(path, c, kRun, path);
    const udint2 pl = kx_le_get_u16(plp);
    if (pl > CTL_PATH_LEN)
      return fail(path, c, "ctl_read_from_file fail: hts path too long. path: '%s'", path);
    const udbyte *first = hr.take(pl);
    const udbyte *fl = flag_byte ? hr.take(1) : nullptr;
    if (!hr.ok) return fail(path, c, kRun, path);
    udint4 n_path = 1;
    if (mdir) {
      const udbyte *np = mr.take(2);
      if (np == nullptr) return fail(path, c, kRun, path);
      n_path = (udint4)kx_le_get_u16(np) + 1;
    }
    // The count on disk leaves out the first path, so a stored 0xFFFF becomes 0x10000 here, which
    // no longer fits the 16-bit n_path.
    if (n_path > 0xFFFF) return fail(path, c, kRun, path);
    // One block holds the pointers followed by one slot of 257 bytes per path. Three paths with
    // 8-byte pointers need 24 + 771 = 795 bytes.
    const size_t blk = (size_t)n_path * (sizeof(char *) + CTL_PATH_LEN + 1);
    ctl_hts *e = zalloc<ctl_hts>();
    char **paths = e != nullptr ? static_cast<char **>(ctl_mem_alloc(blk)) : nullptr;
    if (paths == nullptr) {
      ctl_mem_free(e);
      return fail(path, c, "ctl_read_from_file fail: out of memory. path: '%s'", path);
    }
    memset(paths, 0, blk);
    char *slots = reinterpret_cast<char *>(paths + n_path);
    for (udint4 k = 0; k < n_path; k++) paths[k] = slots + (size_t)k * (CTL_PATH_LEN + 1);
    // Set before the element is linked, so that ctl_hts_destory can free the block if a later read
    // fails.
    e->paths = paths;
    e->n_slot = (udint2)n_path;
    e->n_path = (udint2)n_path;
    link_tail(c->hts_head, c->hts_tail, c->hts_count, e);
    e->id = id;
    copy_text(e->name, CTL_NAME_LEN, name, nl);
    copy_text(paths[0], CTL_PATH_LEN, first, pl);
    e->flag = fl != nullptr ? *fl : 0;
    if (is_dfs_path(paths[0])) {
      const udbyte *d = hr.take(6);
      if (d == nullptr) return fail(path, c, kRun, path);
      e->dfs_w = kx_le_get_u16(d);
      e->dfs_d = kx_le_get_u32(d + 2);
    }
    for (udint4 k = 1; k < n_path; k++) {
      const udbyte *lp = mr.take(2);
      if (lp == nullptr) return fail(path, c, kRun, path);
      const udint2 l = kx_le_get_u16(lp);
      if (l > CTL_PATH_LEN)
        return fail(path, c, "ctl_read_from_file fail: hts path too long. path: '%s'", path);
      const udbyte *s = mr.take(l);
      if (s == nullptr) return fail(path, c, kRun, path);
      copy_text(paths[k], CTL_PATH_LEN, s, l);
    }
  }

  // Time stamps: from the time area, or the time of reading.
  if (c->time_flag == CTL_TIME_FLAG) {
    body_rd tr{body, body_len, kx_le_get_u32(h + CTL_OFF_TIME_OFF)};
    auto two = [&](kxtime &cr, kxtime &mo) {
      const udbyte *p = tr.take(2 * CTL_TIME_LEN);
      if (p == nullptr) return false;
      cr = get_time(p);
      mo = get_time(p + CTL_TIME_LEN);
      return true;
    };
    for (ctl_ts *t = c->ts_head; t != nullptr; t = t->next) {
      if (!two(t->create_time, t->modify_time)) return fail(path, c, kRun, path);
      for (ctl_fil *f = t->files_head; f != nullptr; f = f->next)
        if (!two(f->create_time, f->modify_time)) return fail(path, c, kRun, path);
      for (ctl_huge_path *hp = t->hpath_head; hp != nullptr; hp = hp->next)
        if (!two(hp->create_time, hp->modify_time)) return fail(path, c, kRun, path);
    }
    for (ctl_hts *e = c->hts_head; e != nullptr; e = e->next)
      if (!two(e->create_time, e->modify_time)) return fail(path, c, kRun, path);
  } else {
    for (ctl_ts *t = c->ts_head; t != nullptr; t = t->next) {
      t->create_time = t->modify_time = *now;
      for (ctl_fil *f = t->files_head; f != nullptr; f = f->next)
        f->create_time = f->modify_time = *now;
      for (ctl_huge_path *hp = t->hpath_head; hp != nullptr; hp = hp->next)
        hp->create_time = hp->modify_time = *now;
    }
    for (ctl_hts *e = c->hts_head; e != nullptr; e = e->next)
      e->create_time = e->modify_time = *now;
  }
  *out = c;
  return 0;
}

namespace {

// Reads one copy of the file (copy < 0: a plain local file) into a fresh
// buffer of header + body_len bytes; the length read, or -1.
sdint8 read_whole(os_handle fd, bool plain, sdint4 copy, bool dfs, udbyte **buf_out) {
  *buf_out = nullptr;
  // Hides the difference between a plain file and one numbered copy of a stored file; the offsets
  // are the same for both.
  auto rd = [&](sdint8 off, void *b, udint4 n) -> bool {
    if (plain) return os_file_read_by_offset_normal(fd, off, b, n) != 0;
    return os_file_nth_copy_read_by_offset(0, fd, copy, off, b, n) != 0;
  };
  if (dfs) {
    sdint8 size = os_file_size_in_bytes(fd);
    if (size < CTL_HDR_LEN || size > (sdint8)CTL_BODY_MAX + CTL_HDR_LEN)
      return size < 0 ? -1 : size;
    udbyte *b = static_cast<udbyte *>(ctl_mem_alloc((size_t)size));
    if (b == nullptr || !rd(0, b, (udint4)size)) {
      ctl_mem_free(b);
      return -1;
    }
    *buf_out = b;
    return size;
  }
  udbyte hdr[CTL_HDR_LEN];
  if (!rd(0, hdr, CTL_HDR_LEN)) return 0;
  udint4 body_len = kx_le_get_u32(hdr);
  // An implausible length is reduced to a header-only buffer. The original value is still in the
  // header, so the parser reports it.
  if (body_len == 0 || body_len > CTL_BODY_MAX) body_len = 0;
  udbyte *b = static_cast<udbyte *>(ctl_mem_alloc(CTL_HDR_LEN + (size_t)body_len));
  if (b == nullptr) return -1;
  memcpy(b, hdr, CTL_HDR_LEN);
  // After a failed body read the returned length is the header's alone, so the parser stops at its
  // length check and does not look at the unread bytes.
  if (body_len != 0 && !rd(CTL_HDR_LEN, b + CTL_HDR_LEN, body_len)) {
    // A short body: hand back what the header says is missing as a short read.
    *buf_out = b;
    return CTL_HDR_LEN;
  }
  *buf_out = b;
  return CTL_HDR_LEN + (sdint8)body_len;
}

}  // namespace

// Returns 0 with a new image in out, CTL_EC_PATH if the file cannot be opened, or CTL_EC_INVALID
// if no copy parses. With strict equal to 1 an open failure halts, and checksum failures are
// retried for up to four passes with a wait of 50 between them. Takes no mutex.
sdint4 ctl_read_from_file(void *ctx, const char *path, ctl_info **out, sdint4 strict) {
  (void)ctx;
  *out = nullptr;
  const kxtime now = kxtime_now(nullptr, 6);
  const sdint4 type = os_file_type_via_path(path);
  const bool dfs = is_dfs_path(path);
  // Decides which family of open, read and close functions is used; a handle from one must be
  // closed by the same one.
  const bool plain = !dfs && type == OS_FILE_TYPE_OTHER;
  for (int pass = 1;; pass++) {
    os_handle fd = OS_INVALID_HANDLE;
    if (plain) {
      // Never blocks on a FIFO and refuses anything but a regular file.
      struct stat st;
      int d = os_file_open_regular(path, (udint8)CTL_BODY_MAX + CTL_HDR_LEN, &st, nullptr, 0);
      fd = d >= 0 ? d : OS_INVALID_HANDLE;
    } else {
      fd = os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, __FILE__, __LINE__);
    }
    if (fd == OS_INVALID_HANDLE) {
      if (strict == 1) {
        elog_st_report(363, 1, path);
        kx_sys_halt("ctl_read_from_file open file failed, halt now!!!", CTL_EC_OPEN_HALT);
      }
      if (os_file_path_is_asm(path)) {
        aq_fprintf_inner(stderr,
                         "ctl file:[%s] is on asm file system, please check the dcr_ini parameter "
                         "is correct or kxasmsvr is active, then try again.\n",
                         path);
        elog_report_ex(ELOG_ERROR,
                       "ctl file:[%s] is on asm file system, please check the dcr_ini parameter "
                       "is correct or kxasmsvr is active, then try again.",
                       path);
      }
      return CTL_EC_PATH;
    }
    sdint4 n_copy = 1;
    if (!plain && !dfs) {
      sdint4 word = 0, n = 1;
      if (os_asm3_get_file_n_copy(fd, &word, &n) && n > 1) n_copy = n;
    }
    bool chk_fail = false;
    // Copies are tried in order and the first that parses wins, so one damaged copy does not stop
    // the read.
    for (sdint4 copy = 0; copy < n_copy; copy++) {
      if (copy > 0) elog_report_ex(ELOG_INFO, "Try to read kx.ctl from [%d]th copy.", copy);
      udbyte *buf = nullptr;
      sdint8 n = read_whole(fd, plain, copy, dfs, &buf);
      sdint4 bad = 0;
      ctl_info *img = nullptr;
      sdint4 rc =
          ctl_parse_image(path, buf, n < 0 ? 0 : (udint8)n, (udint4)n_copy, &now, &img, &bad);
      ctl_mem_free(buf);
      if (rc == 0) {
        if (plain)
          os_file_close_normal(fd);
        else
          os_file_close(fd);
        *out = img;
        return 0;
      }
      if (bad && strict == 1) {
        elog_report_ex(ELOG_ERROR, "ctl_read_from_file fail: check sum fail. path: '%s'", path);
        chk_fail = true;
      }
    }
    if (plain)
      os_file_close_normal(fd);
    else
      os_file_close(fd);
    // chk_fail is set only in strict mode, so another caller leaves after one pass, as does a
    // strict one whose failures were not about the checksum.
    if (!chk_fail) return CTL_EC_INVALID;
    if (pass >= 4) kx_sys_halt("ctl_read_from_file fail: check sum failed", -1);
    os_thread_sleep(50);
  }
}
