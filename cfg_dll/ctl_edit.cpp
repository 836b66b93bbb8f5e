// Edits of a control-file image, the operations that get, change and flush
// the file themselves, and tablespace ids.
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/aq_print.h"
#include "cfg_dll/ctl.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/kxini_gen.h"
#include "err/elog.h"
#include "os/os_dir.h"
#include "os/os_file.h"

namespace {

// Returns a zeroed T, or null when the allocator fails. The zero fill is what makes list links,
// counts and flags start out valid, so callers set just the fields they have values for. No
// constructor runs, so T has to be plain data.
template <class T>
T *zalloc() {
  void *p = ctl_mem_alloc(sizeof(T));
  if (p != nullptr) memset(p, 0, sizeof(T));
  return static_cast<T *>(p);
}

// Copies at most room bytes and then writes the terminator, so dst must hold room + 1 bytes. A
// longer src is cut without notice, and a null src stores an empty string.
void set_text(char *dst, const char *src, size_t room) {
  if (src == nullptr) src = "";
  size_t n = strnlen(src, room);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

kxtime now_time(void *ctx) { return kxtime_now(ctx, 6); }

// Ids 65518..65534 stand for tablespace 2 of node 65534 - id.
void map_id(udint2 &id, udint2 &seqno) {
  // For example 65534 gives seqno 0, 65533 gives 1 and 65518 gives 16, each with id 2. An id
  // outside the range stays as it is and gets seqno 0.
  seqno = 0;
  if (id >= 65518 && id <= 65534) {
    seqno = (udint2)(65534 - id);
    id = 2;
  }
}

udint4 ts_max_id(void *ctx) { return (udint4)ini_get_value2(ctx, INI_TS_MAX_ID); }

}  // namespace

// The seqno counts just for id 2, the one id that can occur several times in the list, told apart
// by vlx_seqno. For other ids it is ignored, so callers may pass whatever they have.
ctl_ts *ctl_find_ts_by_id_low(ctl_info *image, udint2 id, udint2 seqno) {
  for (ctl_ts *t = image->ts_head; t != nullptr; t = t->next)
    if (t->id == id && (id != 2 || t->vlx_seqno == seqno)) return t;
  return nullptr;
}

// Takes the encoded ids as well: 65533 finds the entry with id 2 and vlx_seqno 1. The _low form
// compares the id as given and would not translate it.
ctl_ts *ctl_find_ts_by_id(ctl_info *image, udint2 id) {
  udint2 seqno;
  map_id(id, seqno);
  return ctl_find_ts_by_id_low(image, id, seqno);
}

// Accepts a null ts and then returns null, so the result of a tablespace lookup can be passed
// straight in.
ctl_fil *ctl_ts_find_file_by_id_low(ctl_ts *ts, udint4 file_id) {
  for (ctl_fil *f = ts != nullptr ? ts->files_head : nullptr; f != nullptr; f = f->next)
    if (f->id == file_id) return f;
  return nullptr;
}

ctl_fil *ctl_find_file_by_id_low(ctl_info *image, udint2 ts_id, udint2 seqno, udint4 file_id) {
  return ctl_ts_find_file_by_id_low(ctl_find_ts_by_id_low(image, ts_id, seqno), file_id);
}

// Looks under seqno 0 and does not translate encoded ids, unlike ctl_find_ts_by_id.
ctl_fil *ctl_find_file_by_id(ctl_info *image, udint2 ts_id, udint4 file_id) {
  return ctl_find_file_by_id_low(image, ts_id, 0, file_id);
}

// Paths are compared without regard to case, and the search stays within the one tablespace.
ctl_fil *ctl_find_file_by_name(ctl_info *image, udint2 ts_id, udint2 seqno, const char *path) {
  ctl_ts *t = ctl_find_ts_by_id_low(image, ts_id, seqno);
  for (ctl_fil *f = t != nullptr ? t->files_head : nullptr; f != nullptr; f = f->next)
    if (strcasecmp(f->path, path) == 0) return f;
  return nullptr;
}

namespace {

// Clears the old values first, so a reset leaves nothing behind from a longer earlier value. A
// zero extra_len means no extra data at all, and extra_text is then dropped too.
void set_extra(ctl_ts *t, const char *extra_text, const udbyte *extra_value, udint4 extra_len) {
  t->extra_text[0] = '\0';
  memset(t->extra_value, 0, sizeof t->extra_value);
  t->extra_len = 0;
  if (extra_len == 0) return;
  // Clamped before the copy, since extra_len is both the number of bytes copied and the length
  // stored.
  if (extra_len > CTL_EXTRA_MAX) extra_len = CTL_EXTRA_MAX;
  set_text(t->extra_text, extra_text, CTL_NAME_LEN);
  if (extra_value != nullptr) memcpy(t->extra_value, extra_value, extra_len);
  t->extra_len = extra_len;
}

// Shared by both add functions; who names the caller in the warning. On success it returns the
// linked entry and sets *rc to 0, otherwise it returns null and puts the reason in *rc, leaving
// the image unchanged.
ctl_ts *insert_ts(const char *who, ctl_info *image, udint2 id, udint2 seqno, udint2 attr_h,
                  udint2 state, const char *name, const char *text2, const char *extra_text,
                  const udbyte *extra_value, udint4 extra_len, const kxtime *create,
                  const kxtime *modify, udint2 attr_c, sdint4 *rc) {
  // Entries with id 2 clash just when their seqno is equal too, so (2, 0) and (2, 1) can stand
  // side by side.
  if (ctl_find_ts_by_id_low(image, id, seqno) != nullptr) {
    elog_report_ex(ELOG_WARNING, "%s ts_name %s [id=%d] is already exist", who, name, id);
    *rc = CTL_EC_EXISTS;
    return nullptr;
  }
  ctl_ts *t = zalloc<ctl_ts>();
  if (t == nullptr) {
    *rc = CTL_EC_NOMEM;
    return nullptr;
  }
  t->id = id;
  t->vlx_seqno = seqno;
  t->attr_h = attr_h;
  t->state = state;
  set_text(t->name, name, CTL_NAME_LEN);
  set_text(t->text2, text2, CTL_NAME_LEN);
  set_extra(t, extra_text, extra_value, extra_len);
  t->create_time = *create;
  t->modify_time = *modify;
  t->attr_c = attr_c;
  // Keeps the list ascending by id, which ctl_get_next_tsid_with_check relies on to find gaps.
  // With ids 0, 1, 4 and a new 3, the walk stops at 4 and the entry goes between 1 and 4. Entries
  // of equal id stay in the order they were added.
  ctl_ts *at = image->ts_head;
  while (at != nullptr && at->id <= id) at = at->next;
  t->next = at;
  // When the walk ran off the end, the predecessor is the old tail. The two assignments that
  // follow then repair either a neighbour's link or the list head or tail, so an empty list needs
  // no separate case.
  t->prev = at != nullptr ? at->prev : image->ts_tail;
  (t->prev != nullptr ? t->prev->next : image->ts_head) = t;
  (at != nullptr ? at->prev : image->ts_tail) = t;
  image->ts_count++;
  *rc = 0;
  return t;
}

}  // namespace

sdint4 ctl_add_table_space_low(ctl_info *image, udint2 id, udint2 seqno, udint2 attr_h,
                               udint2 state, const char *name, const char *text2,
                               const char *extra_text, const udbyte *extra_value, udint4 extra_len,
                               const kxtime *create, const kxtime *modify, udint2 attr_c) {
  sdint4 rc = 0;
  ctl_ts *t = insert_ts("ctl_add_table_space_low", image, id, seqno, attr_h, state, name, text2,
                        extra_text, extra_value, extra_len, create, modify, attr_c, &rc);
  if (t != nullptr)
    elog_report_ex(ELOG_INFO, "ctl_add_table_space_low to lst success, ts_name %s[id=%d]", t->name,
                   id);
  return rc;
}

// Does the same as ctl_add_table_space_low, then fills attr_w and attr_b, which insert_ts leaves
// zero. The entry is already linked by then, so these are set in place.
sdint4 ctl_add_table_space_ex_low(ctl_info *image, udint2 id, udint2 seqno, udint2 attr_h,
                                  udint2 state, const char *name, const char *text2,
                                  const char *extra_text, const udbyte *extra_value,
                                  udint4 extra_len, const kxtime *create, const kxtime *modify,
                                  udint2 attr_w, udint4 attr_b, udint2 attr_c) {
  sdint4 rc = 0;
  ctl_ts *t = insert_ts("ctl_add_table_space_ex_low", image, id, seqno, attr_h, state, name, text2,
                        extra_text, extra_value, extra_len, create, modify, attr_c, &rc);
  if (t != nullptr) {
    t->attr_w = attr_w;
    t->attr_b = attr_b;
    t->huge_size_flag = 0;
    elog_st_report(637, 3, "ctl_add_table_space_ex_low", t->name, (int)id);
  }
  return rc;
}

sdint4 ctl_add_table_space_ex(void *ctx, ctl_info *image, udint2 id, udint2 state, const char *name,
                              const char *text2, const char *extra_text, const udbyte *extra_value,
                              udint4 extra_len, udint2 attr_w, udint4 attr_b, udint2 attr_c) {
  // The clock is read once, so the create and modify times of a new entry are equal.
  const kxtime now = now_time(ctx);
  return ctl_add_table_space_ex_low(image, id, 0, 0, state, name, text2, extra_text, extra_value,
                                    extra_len, &now, &now, attr_w, attr_b, attr_c);
}

// Overwrites the descriptive fields in place. The id, seqno, create time, list position and files
// are kept, as are attr_w, attr_b and huge_size_flag, which ctl_reset_ts_ex handles. It always
// returns 0.
sdint4 ctl_reset_ts(ctl_ts *ts, udint2 attr_h, udint2 state, const char *name, const char *text2,
                    const char *extra_text, const udbyte *extra_value, udint4 extra_len,
                    const kxtime *time, udint2 attr_c) {
  ts->attr_h = attr_h;
  ts->state = state;
  set_text(ts->name, name, CTL_NAME_LEN);
  set_text(ts->text2, text2, CTL_NAME_LEN);
  set_extra(ts, extra_text, extra_value, extra_len);
  ts->modify_time = *time;
  ts->attr_c = attr_c;
  return 0;
}

sdint4 ctl_reset_ts_ex(ctl_ts *ts, udint2 attr_h, udint2 state, const char *name, const char *text2,
                       const char *extra_text, const udbyte *extra_value, udint4 extra_len,
                       udint2 attr_w, udint4 attr_b, const kxtime *time, udint2 attr_c) {
  ctl_reset_ts(ts, attr_h, state, name, text2, extra_text, extra_value, extra_len, time, attr_c);
  ts->attr_w = attr_w;
  ts->attr_b = attr_b;
  ts->huge_size_flag = 0;
  return 0;
}

// Does not look for another tablespace that already uses the name. A missing tablespace gives
// CTL_EC_INVALID.
sdint4 ctl_rename_ts_name_low(ctl_info *image, udint2 id, udint2 seqno, const char *name,
                              const kxtime *time) {
  ctl_ts *t = ctl_find_ts_by_id_low(image, id, seqno);
  if (t == nullptr) return CTL_EC_INVALID;
  set_text(t->name, name, CTL_NAME_LEN);
  t->modify_time = *time;
  return 0;
}

sdint4 ctl_rename_ts_name(ctl_info *image, udint2 id, const char *name, const kxtime *time) {
  return ctl_rename_ts_name_low(image, id, 0, name, time);
}

void ctl_reset_file(ctl_info *image, udint2 ts_id, ctl_fil *file, const char *path,
                    const char *mirror_path, udint4 attr_b, udint4 attr_1, udint4 attr_2,
                    const kxtime *time) {
  set_text(file->path, path, CTL_PATH_LEN);
  // A null or empty mirror_path means keep the present one, so a mirror cannot be removed through
  // this call; ctl_info_disable_mirror_file does that.
  if (mirror_path != nullptr && mirror_path[0] != '\0')
    set_text(file->mirror_path, mirror_path, CTL_PATH_LEN);
  file->attr_b = attr_b;
  file->attr_1 = attr_1;
  file->attr_2 = attr_2;
  file->modify_time = *time;
  // A change to a file also counts as a change to its tablespace. The owner is looked up with
  // seqno 0, and if it is not found just the file is stamped.
  if (ctl_ts *t = ctl_find_ts_by_id_low(image, ts_id, 0)) t->modify_time = *time;
}

sdint4 ctl_add_table_space(void *ctx, ctl_info *image, udint2 id, udint2 state, const char *name,
                           const char *text2, const char *extra_text, const udbyte *extra_value,
                           udint4 extra_len, udint2 attr_c) {
  const kxtime now = now_time(ctx);
  return ctl_add_table_space_low(image, id, 0, 0, state, name, text2, extra_text, extra_value,
                                 extra_len, &now, &now, attr_c);
}

// A missing tablespace is ignored without an error. The entry is unlinked and counted out before
// it is destroyed, so the list never leads to a destroyed entry.
void ctl_del_table_space_low(ctl_info *image, udint2 id, udint2 seqno, sdint4 del_files,
                             sdint4 del_dirs) {
  ctl_ts *t = ctl_find_ts_by_id_low(image, id, seqno);
  if (t == nullptr) return;
  (t->prev != nullptr ? t->prev->next : image->ts_head) = t->next;
  (t->next != nullptr ? t->next->prev : image->ts_tail) = t->prev;
  image->ts_count--;
  // Logged before the destroy call because the message reads the name out of the entry.
  elog_report_ex(ELOG_INFO, "ctl_del_table_space_low %s, %d", t->name, t->id);
  ctl_ts_destory(t, del_files, del_dirs);
}

// Translates encoded ids, so 65533 removes the entry with id 2 and vlx_seqno 1. Both delete
// arguments are passed as 0.
void ctl_del_table_space(ctl_info *image, udint2 id) {
  udint2 seqno;
  map_id(id, seqno);
  ctl_del_table_space_low(image, id, seqno, 0, 0);
}

namespace {

// Appends to the tail, so a tablespace's files are in the order they were added, not by id. Both
// failure returns come before anything is linked, which leaves the image as it was.
sdint4 add_file(ctl_info *image, udint2 ts_id, udint2 seqno, udint4 file_id, const char *path,
                const char *mirror_path, udint4 attr_b, udint4 attr_1, udint4 attr_2,
                const kxtime *create, const kxtime *modify, udint4 flag, udint4 attr_3) {
  ctl_ts *t = ctl_find_ts_by_id_low(image, ts_id, seqno);
  if (t == nullptr) return CTL_EC_INVALID;
  ctl_fil *f = zalloc<ctl_fil>();
  if (f == nullptr) return CTL_EC_NOMEM;
  f->id = file_id;
  set_text(f->path, path, CTL_PATH_LEN);
  set_text(f->mirror_path, mirror_path, CTL_PATH_LEN);
  f->attr_b = attr_b;
  f->attr_1 = attr_1;
  f->attr_2 = attr_2;
  f->create_time = *create;
  f->modify_time = *modify;
  f->flag = flag;
  f->attr_3 = attr_3;
  f->prev = t->files_tail;
  (t->files_tail != nullptr ? t->files_tail->next : t->files_head) = f;
  t->files_tail = f;
  t->n_files++;
  // The owner takes the file's modify time, not the current time, so a caller that passes stored
  // times controls both stamps.
  t->modify_time = *modify;
  return 0;
}

}  // namespace

sdint4 ctl_add_file_low(ctl_info *image, udint2 ts_id, udint2 seqno, udint4 file_id,
                        const char *path, const char *mirror_path, udint4 attr_b, udint4 attr_1,
                        udint4 attr_2, const kxtime *create, const kxtime *modify, udint4 flag) {
  return add_file(image, ts_id, seqno, file_id, path, mirror_path, attr_b, attr_1, attr_2, create,
                  modify, flag, 0);
}

sdint4 temp_ctl_add_file_low(ctl_info *image, udint2 ts_id, udint2 seqno, udint4 file_id,
                             const char *path, const char *mirror_path, udint4 attr_b,
                             udint4 attr_1, udint4 attr_2, const kxtime *create,
                             const kxtime *modify, udint4 flag, udint4 attr_3) {
  return add_file(image, ts_id, seqno, file_id, path, mirror_path, attr_b, attr_1, attr_2, create,
                  modify, flag, attr_3);
}

// The seqno comes from the INI_VLX_SEQNO setting and matters just when ts_id is 2, where it picks
// this setting's own entry among those sharing the id.
sdint4 ctl_add_file(void *ctx, ctl_info *image, udint2 ts_id, udint4 file_id, const char *path,
                    const char *mirror_path, udint4 attr_b, udint4 attr_1, udint4 attr_2,
                    udint4 flag) {
  const kxtime now = now_time(ctx);
  return ctl_add_file_low(image, ts_id, (udint2)ini_get_value2(ctx, INI_VLX_SEQNO), file_id, path,
                          mirror_path, attr_b, attr_1, attr_2, &now, &now, flag);
}

void ctl_del_file_low(ctl_info *image, udint2 ts_id, udint2 seqno, udint4 file_id, sdint4 del,
                      const kxtime *time) {
  ctl_ts *t = ctl_find_ts_by_id_low(image, ts_id, seqno);
  if (t == nullptr) return;
  ctl_fil *f = ctl_ts_find_file_by_id_low(t, file_id);
  // The file is taken out of the list before it is destroyed. An unknown file_id changes no list,
  // but the tablespace's modify time is still set below.
  if (f != nullptr) {
    (f->prev != nullptr ? f->prev->next : t->files_head) = f->next;
    (f->next != nullptr ? f->next->prev : t->files_tail) = f->prev;
    t->n_files--;
    ctl_fil_destory(f, del);
  }
  t->modify_time = *time;
}

void ctl_del_file(ctl_info *image, udint2 ts_id, udint4 file_id, const kxtime *time) {
  ctl_del_file_low(image, ts_id, 0, file_id, 0, time);
}

// Adds an entry to the image's second list, which has its own ids and its own next_htsid counter.
// Its paths sit in a slot table that ctl_add_hts_path fills and enlarges.
sdint4 ctl_add_huge_table_space_low(ctl_info *image, udint2 id, const char *name,
                                    const char *first_path, udint4 flag, const kxtime *create,
                                    const kxtime *modify, udint2 dfs_w, udint4 dfs_d) {
  const bool has_first = first_path != nullptr && first_path[0] != '\0';
  // A given first path gets a table of exactly one slot, which is full at once. Without one,
  // CTL_HTS_FREE_SLOTS empty slots are set aside and n_path stays 0.
  const udint2 n_slot = has_first ? 1 : CTL_HTS_FREE_SLOTS;
  // One block holds the pointer array followed by the path slots, each CTL_PATH_LEN + 1 bytes for
  // the terminator. With one slot that is one pointer and one path buffer. Freeing paths therefore
  // frees the text as well, and a single slot must never be freed alone.
  const size_t blk = (size_t)n_slot * (sizeof(char *) + CTL_PATH_LEN + 1);
  ctl_hts *h = zalloc<ctl_hts>();
  char **paths = h != nullptr ? static_cast<char **>(ctl_mem_alloc(blk)) : nullptr;
  // Catches both allocations: if the entry itself could not be had, the table was not tried and
  // paths is null too.
  if (paths == nullptr) {
    ctl_mem_free(h);
    return CTL_EC_NOMEM;
  }
  memset(paths, 0, blk);
  char *slots = reinterpret_cast<char *>(paths + n_slot);
  for (udint2 i = 0; i < n_slot; i++) paths[i] = slots + (size_t)i * (CTL_PATH_LEN + 1);
  h->paths = paths;
  h->n_slot = n_slot;
  if (has_first) {
    set_text(paths[0], first_path, CTL_PATH_LEN);
    h->n_path = 1;
  }
  set_text(h->name, name, CTL_NAME_LEN);
  h->id = id;
  h->flag = flag;
  h->create_time = *create;
  h->modify_time = *modify;
  h->dfs_w = dfs_w;
  h->dfs_d = dfs_d;
  // Same ordered insert as for tablespaces: ascending by id, with equal ids in the order they were
  // added.
  ctl_hts *at = image->hts_head;
  while (at != nullptr && at->id <= id) at = at->next;
  h->next = at;
  h->prev = at != nullptr ? at->prev : image->hts_tail;
  (h->prev != nullptr ? h->prev->next : image->hts_head) = h;
  (at != nullptr ? at->prev : image->hts_tail) = h;
  image->hts_count++;
  // Keeps next_htsid above the ids added here. With next_htsid at 3, adding id 4 moves it to 5,
  // while adding id 1 leaves it alone.
  if (id >= image->next_htsid) image->next_htsid = (udint2)(id + 1);
  return 0;
}

// Adding a path that is already there succeeds without touching the modify time. That comparison
// is exact, including case, unlike the lookups of data files.
sdint4 ctl_add_hts_path(ctl_info *image, udint2 id, const char *path, sdint4 grow,
                        const kxtime *time) {
  ctl_hts *h = image->hts_head;
  while (h != nullptr && h->id != id) h = h->next;
  if (h == nullptr) return CTL_EC_TSID;
  for (udint2 i = 0; i < h->n_path; i++)
    if (strcmp(h->paths[i], path) == 0) return 0;
  // With grow equal to 1 the table is rebuilt to hold exactly one path more than now, even if free
  // slots remain: 2 paths in 8 slots become 3 slots. Otherwise it is rebuilt just when full.
  if (grow == 1 || h->n_path >= h->n_slot) {
    const udint2 n_slot = (udint2)(h->n_path + 1);
    const size_t blk = (size_t)n_slot * (sizeof(char *) + CTL_PATH_LEN + 1);
    char **paths = static_cast<char **>(ctl_mem_alloc(blk));
    // The old table is still in place here, so a failed allocation leaves the entry unchanged.
    if (paths == nullptr) return CTL_EC_NOMEM;
    memset(paths, 0, blk);
    char *slots = reinterpret_cast<char *>(paths + n_slot);
    for (udint2 i = 0; i < n_slot; i++) {
      // The pointers must be set to the new block, because the old ones point into the block freed
      // below. Whole slots are copied, which brings the terminators along.
      paths[i] = slots + (size_t)i * (CTL_PATH_LEN + 1);
      if (i < h->n_path) memcpy(paths[i], h->paths[i], CTL_PATH_LEN + 1);
    }
    ctl_mem_free(h->paths);
    h->paths = paths;
    h->n_slot = n_slot;
  }
  set_text(h->paths[h->n_path++], path, CTL_PATH_LEN);
  if (time != nullptr) h->modify_time = *time;
  return 0;
}

// The path is allocated before the tablespace is touched, so a failure changes nothing. The size
// flag belongs to the tablespace and not to the path, so the latest call sets it for all its
// paths.
sdint4 ctl_ts_add_huge_path_low(ctl_info *image, udint2 ts_id, udint2 seqno, const char *path,
                                udint4 size_flag, const kxtime *create, const kxtime *modify) {
  ctl_ts *t = ctl_find_ts_by_id_low(image, ts_id, seqno);
  if (t == nullptr) return CTL_EC_TSID;
  ctl_huge_path *p = zalloc<ctl_huge_path>();
  if (p == nullptr) return CTL_EC_NOMEM;
  t->huge_size_flag = size_flag;
  t->modify_time = *modify;
  set_text(p->path, path, CTL_PATH_LEN);
  p->create_time = *create;
  p->modify_time = *modify;
  p->prev = t->hpath_tail;
  (t->hpath_tail != nullptr ? t->hpath_tail->next : t->hpath_head) = p;
  t->hpath_tail = p;
  t->n_huge_paths++;
  return 0;
}

sdint4 ctl_ts_add_huge_path(void *ctx, ctl_info *image, udint2 ts_id, const char *path,
                            udint4 size_flag) {
  const kxtime now = now_time(ctx);
  return ctl_ts_add_huge_path_low(image, ts_id, (udint2)ini_get_value2(ctx, INI_VLX_SEQNO), path,
                                  size_flag, &now, &now);
}

// Replaces the whole path list. The old list is gone before the new one is built, so on
// CTL_EC_NOMEM the tablespace holds the paths added so far, with n_huge_paths matching. A count of
// 0 just empties the list, and paths may then be null.
sdint4 ctl_ts_reset_huge_path(ctl_ts *ts, const char *const *paths, udint4 count, udint4 size_flag,
                              const kxtime *time) {
  ts->huge_size_flag = size_flag;
  ts->modify_time = *time;
  for (ctl_huge_path *h = ts->hpath_head; h != nullptr;) {
    // The successor is read first because h must not be used after it is destroyed.
    ctl_huge_path *n = h->next;
    ctl_huge_path_destory(h, 0);
    h = n;
  }
  ts->hpath_head = ts->hpath_tail = nullptr;
  ts->n_huge_paths = 0;
  for (udint4 i = 0; i < count; i++) {
    ctl_huge_path *p = zalloc<ctl_huge_path>();
    if (p == nullptr) return CTL_EC_NOMEM;
    set_text(p->path, paths[i], CTL_PATH_LEN);
    p->create_time = p->modify_time = *time;
    p->prev = ts->hpath_tail;
    (ts->hpath_tail != nullptr ? ts->hpath_tail->next : ts->hpath_head) = p;
    ts->hpath_tail = p;
    ts->n_huge_paths++;
  }
  return 0;
}

// Returns 1 whether or not there was anything to drop.
sdint4 ctl_drop_ts_huge_path(void *ctx, ctl_info *image, udint2 ts_id) {
  ctl_ts *t = ctl_find_ts_by_id_low(image, ts_id, (udint2)ini_get_value2(ctx, INI_VLX_SEQNO));
  if (t != nullptr && t->n_huge_paths > 0) {
    // The reset stamps the tablespace with the time it is given, so handing back the current stamp
    // keeps the modify time unchanged.
    const kxtime keep = t->modify_time;
    ctl_ts_reset_huge_path(t, nullptr, 0, 0, &keep);
  }
  return 1;
}

// Returns 1 when the flag is acceptable and 0 on a conflict. A *flag_io of -1 asks for a value:
// the tablespace's own flag if it has huge paths, otherwise 0 or 1 depending on INI_DFS_INI. A
// tablespace without huge paths, or a missing one, accepts any flag.
sdint4 ctl_check_huge_size_flag(void *ctx, ctl_info *image, udint2 ts_id, udint2 seqno,
                                sdint4 *flag_io) {
  ctl_ts *t = ctl_find_ts_by_id_low(image, ts_id, seqno);
  if (t != nullptr && t->n_huge_paths > 0) {
    if (*flag_io == -1) {
      *flag_io = (sdint4)t->huge_size_flag;
      return 1;
    }
    return *flag_io == (sdint4)t->huge_size_flag ? 1 : 0;
  }
  if (*flag_io == -1) *flag_io = ini_get_value2(ctx, INI_DFS_INI) != 0 ? 1 : 0;
  return 1;
}

sdint4 ctl_calc_ts_with_huge_path(const ctl_info *image) {
  if (image == nullptr) return 0;
  sdint4 n = 0;
  // The comparison adds 1 for a tablespace with at least one huge path, so this counts tablespaces
  // and not paths.
  for (const ctl_ts *t = image->ts_head; t != nullptr; t = t->next) n += t->n_huge_paths > 0;
  return n;
}

sdint4 ctl_path_create_for_hts(const char *dir, const char *hmain_dir) {
  // An existing directory that holds anything is refused, never emptied: the
  // path comes from a statement and may name any tree.
  if (os_dir_is_exist(dir) && !os_dir_is_empty(dir)) {
    aq_fprintf_inner(stderr, "HMAIN path %s is invalid.\n", dir);
    return 0;
  }
  // At this point dir is either absent or an empty directory, and an empty one is used as it is.
  if (!os_dir_is_exist(dir) && !os_dir_create(dir)) {
    aq_fprintf_inner(stderr, "HMAIN path %s is invalid.\n", dir);
    return 0;
  }
  if (hmain_dir != nullptr && hmain_dir[0] != '\0') {
    std::string marker = std::string(hmain_dir) + "/kxhfsdw.tmp";
    os_file_delete(marker.c_str());
  }
  return 1;
}

// --- operations on the file ---------------------------------------------------

namespace {

// Gets the image, lets f pick a value and destroys the image again. f must return a plain value,
// since a pointer into the image would dangle. A failed read gives -1, which a caller cannot tell
// from a stored word that converts to -1.
template <class F>
sdint4 read_word(void *ctx, F f) {
  ctl_info *c = nullptr;
  if (ctl_info_get(ctx, &c) != 0) return -1;
  sdint4 v = f(c);
  ctl_info_destory(c);
  return v;
}

// Runs one whole get, change, flush and destroy cycle. If the image cannot be read, its error code
// is returned and f is not called.
template <class F>
sdint4 change(void *ctx, F f) {
  ctl_info *c = nullptr;
  sdint4 rc = ctl_info_get(ctx, &c);
  if (rc != 0) return rc;
  f(c);
  ctl_info_flush(ctx, c);
  ctl_info_destory(c);
  return 0;
}

}  // namespace

sdint4 ctl_get_svr_mode(void *ctx) {
  return read_word(ctx, [](ctl_info *c) { return (sdint4)c->svr_mode; });
}
sdint4 ctl_get_hpc_node(void *ctx) {
  return read_word(ctx, [](ctl_info *c) { return (sdint4)c->hpc_node; });
}
sdint4 ctl_get_sguid(void *ctx) {
  return read_word(ctx, [](ctl_info *c) { return (sdint4)c->sguid; });
}
sdint4 ctl_get_oguid(void *ctx) {
  return read_word(ctx, [](ctl_info *c) { return (sdint4)c->oguid; });
}

// Falls back to 1 when the image cannot be read, where the getters above return -1, so callers get
// a usable count.
sdint4 ctl_get_n_copy(void *ctx) {
  ctl_info *c = nullptr;
  sdint4 rc = ctl_info_get(ctx, &c);
  if (rc != 0) {
    elog_report_ex(ELOG_WARNING, "ctl_get_n_copy fail, code:%d", rc);
    return 1;
  }
  sdint4 v = c->n_copy;
  ctl_info_destory(c);
  return v;
}

// Returns -1 both for a failed read and for a counter standing at 0x7fff.
sdint4 ctl_read_next_tsid(void *ctx) {
  return read_word(ctx, [](ctl_info *c) { return c->next_tsid == 0x7fff ? -1 : c->next_tsid; });
}

sdint4 ctl_file_exist(void *ctx, const char *path) {
  sdint4 v = read_word(ctx, [&](ctl_info *c) {
    for (ctl_ts *t = c->ts_head; t != nullptr; t = t->next)
      for (ctl_fil *f = t->files_head; f != nullptr; f = f->next)
        if (strcasecmp(f->path, path) == 0) return 1;
    return 0;
  });
  // Folds the -1 of a failed read into 0, so "not found" can also mean that the image could not be
  // read.
  return v == 1 ? 1 : 0;
}

sdint4 ctl_set_svr_mode(void *ctx, udint4 mode) {
  return change(ctx, [&](ctl_info *c) { c->svr_mode = mode; });
}
sdint4 ctl_set_hpc_node(void *ctx, udint4 n) {
  return change(ctx, [&](ctl_info *c) { c->hpc_node = n; });
}
sdint4 ctl_set_oguid(void *ctx, udint4 oguid) {
  return change(ctx, [&](ctl_info *c) { c->oguid = oguid; });
}

sdint4 ctl_update_ts_state(void *ctx, udint2 id, udint2 state, const kxtime *time) {
  ctl_info *c = nullptr;
  sdint4 rc = ctl_info_get(ctx, &c);
  if (rc != 0) return rc;
  // This lookup translates encoded ids, so a caller can reach the id 2 entry of a given seqno. If
  // nothing is found, the image is destroyed without a flush.
  ctl_ts *t = ctl_find_ts_by_id(c, id);
  if (t == nullptr) {
    ctl_info_destory(c);
    return CTL_EC_RESTORE;
  }
  t->state = state;
  t->modify_time = *time;
  ctl_info_flush(ctx, c);
  ctl_info_destory(c);
  return 0;
}

sdint4 ctl_info_disable_mirror_file(void *ctx, udint2 ts_id, udint4 file_id, const kxtime *time) {
  ctl_info *c = nullptr;
  sdint4 rc = ctl_info_get(ctx, &c);
  if (rc != 0) return rc;
  ctl_ts *t = ctl_find_ts_by_id_low(c, ts_id, 0);
  ctl_fil *f = ctl_ts_find_file_by_id_low(t, file_id);
  // A file found implies that t is not null, since the lookup returns null for a null tablespace.
  // An unknown file is no error: nothing is flushed and 0 is returned.
  if (f != nullptr) {
    f->mirror_path[0] = '\0';
    f->modify_time = *time;
    t->modify_time = *time;
    ctl_info_flush(ctx, c);
  }
  ctl_info_destory(c);
  return 0;
}

sdint4 ctl_rename_file_name_low(void *ctx, udint2 ts_id, udint2 seqno, udint4 file_id,
                                const char *old_path, const char *new_path, const kxtime *time) {
  ctl_info *c = nullptr;
  sdint4 rc = ctl_info_get(ctx, &c);
  if (rc != 0) return rc;
  ctl_ts *t = ctl_find_ts_by_id_low(c, ts_id, seqno);
  // A file_id of 0xFFFF means the id is not known and the file is found by old_path, ignoring
  // case. With any other id old_path is not used.
  ctl_fil *f = file_id == 0xFFFF ? ctl_find_file_by_name(c, ts_id, seqno, old_path)
                                 : ctl_ts_find_file_by_id_low(t, file_id);
  if (t == nullptr || f == nullptr) {
    ctl_info_destory(c);
    return CTL_EC_INVALID;
  }
  set_text(f->path, new_path, CTL_PATH_LEN);
  f->modify_time = *time;
  t->modify_time = *time;
  ctl_info_flush(ctx, c);
  ctl_info_destory(c);
  return 0;
}

sdint4 ctl_rename_file_name(void *ctx, udint2 ts_id, udint4 file_id, const char *old_path,
                            const char *new_path, const kxtime *time) {
  return ctl_rename_file_name_low(ctx, ts_id, 0, file_id, old_path, new_path, time);
}

// Finds a free id in the image from a hint in global_ctl_sys that outlives the call. A result
// above the maximum means none was found, which is also the answer when INI_VLX_NODE is greater
// than 1. The id is not reserved in the image.
udint4 ctl_get_next_tsid_with_check(void *ctx, ctl_info *image) {
  const udint4 max = ts_max_id(ctx);
  if (ini_get_value2(ctx, INI_VLX_NODE) > 1) return max + 1;
  ctl_sys *s = &global_ctl_sys;
  for (int round = 0; round < 2; round++) {
    // The first round starts at the hint, the second at CTL_TSID_FIRST, to pick up ids freed below
    // the hint.
    udint4 i = round == 0 ? s->tsid_hint : CTL_TSID_FIRST;
    // Works because the list ascends by id. Starting at 5 with ids 2, 5, 6, 8, the walk steps over
    // 2, moves i to 6 and then 7, and stops at 8, so 7 is returned and the hint becomes 8.
    // Repeated ids do no harm, as i has already passed them.
    for (ctl_ts *t = image->ts_head; t != nullptr; t = t->next) {
      if (t->id == i)
        i++;
      else if (t->id > i)
        break;  // i is free
    }
    if (i <= max) {
      s->tsid_hint = (udint2)(i + 1);
      return i;
    }
    s->tsid_hint = CTL_TSID_FIRST;
  }
  return max + 1;
}

// Hands out the stored counter while it is within the maximum, then falls back to searching for
// gaps. *id_out is written even when the search fails, so check the return code before using it.
sdint4 ctl_get_next_tsid(void *ctx, udint2 *id_out) {
  ctl_info *c = nullptr;
  if (ctl_info_get_low(ctx, &c, 0) != 0) return CTL_EC_INVALID;
  const udint4 max = ts_max_id(ctx);
  const udint4 id = c->next_tsid;
  sdint4 rc;
  if (id <= max) {
    *id_out = (udint2)id;
    // With a maximum of 100, a counter at 100 hands out 100 and is stored as 101, which sends
    // later calls to the gap search. The flush makes the step last beyond this image.
    c->next_tsid = (udint2)(id + 1);
    ctl_info_flush(ctx, c);
    rc = id > CTL_TSID_SYS_MAX && id <= max ? 0 : CTL_EC_TSID;
  } else {
    // This branch neither moves the counter nor flushes; what carries over to the next search is
    // the hint.
    const udint4 found = ctl_get_next_tsid_with_check(ctx, c);
    *id_out = (udint2)found;
    rc = found <= CTL_TSID_SYS_MAX || found > max ? CTL_EC_TSID : 0;
  }
  ctl_info_destory(c);
  return rc;
}

// Makes room for an id chosen by the caller. With the counter at 10, tsid 12 moves it to 13 and
// flushes. A tsid of 7 gives CTL_EC_EXISTS if it is in use, and otherwise returns 0 with nothing
// written.
sdint4 ctl_adjust_next_tsid(void *ctx, udint2 tsid) {
  ctl_info *c = nullptr;
  if (ctl_info_get_low(ctx, &c, 0) != 0) return CTL_EC_INVALID;
  sdint4 rc = 0;
  if (tsid >= c->next_tsid) {
    c->next_tsid = (udint2)(tsid + 1);
    ctl_info_flush(ctx, c);
  } else if (ctl_find_ts_by_id_low(c, tsid, 0) != nullptr) {
    elog_report_ex(ELOG_WARNING, "ctl_adjust_next_tsid, tsid=%d is already exist, cur_next_id:%d.",
                   tsid, c->next_tsid);
    rc = CTL_EC_EXISTS;
  }
  ctl_info_destory(c);
  return rc;
}
