// Temporary control files kxtemp.ctl (kxtemp<seqno>.ctl on a node of the
// shared-storage cluster): the control-file layout under their own path list
// and mutex, never backed up.
#include <string.h>
#include <strings.h>

#include <string>

#include "cfg_dll/ctl.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/kxini_gen.h"
#include "err/halt.h"
#include "os/os_file.h"
#include "os/os_thread.h"
#include "pub/utl_path.h"

// Holds the path list and mutex of the temporary control files in one global record and passes the
// work on it to the shared list helpers, so these functions mostly choose the record and the
// strictness. A reader takes an image with temp_ctl_info_get, may write one out with
// temp_ctl_info_flush_low, and ends with temp_ctl_info_destory, which frees the image and leaves
// the mutex. temp_ctl_sys_init has to run before the list or the mutex is used.
ctl_sys global_temp_ctl_sys;

// The list helpers of ctl_sys.cpp.
sdint4 ctl_sys_list_has(ctl_sys *s, const char *path);
sdint4 ctl_sys_list_add(ctl_sys *s, const char *path, sdint4 force);
void ctl_sys_list_init(ctl_sys *s);
void ctl_sys_list_destroy(ctl_sys *s);
sdint4 ctl_sys_list_get(void *ctx, ctl_sys *s, ctl_info **out, sdint4 strict, bool skip_missing);
sdint4 ctl_sys_list_flush(void *ctx, ctl_sys *s, ctl_info *image);

void temp_ctl_sys_init(void) { ctl_sys_list_init(&global_temp_ctl_sys); }
ctl_sys *temp_ctl_sys_get(void) { return &global_temp_ctl_sys; }
void temp_ctl_sys_destory(void) { ctl_sys_list_destroy(&global_temp_ctl_sys); }
void temp_ctl_sys_enter(void) { os_mutex2_enter(&global_temp_ctl_sys.mutex); }
void temp_ctl_sys_exit(void) { os_mutex2_exit(&global_temp_ctl_sys.mutex); }

sdint4 temp_ctl_sys_file_exist(const char *path) {
  return ctl_sys_list_has(&global_temp_ctl_sys, path);
}

sdint4 temp_ctl_sys_add_file(const char *path, sdint4 force) {
  return ctl_sys_list_add(&global_temp_ctl_sys, path, force);
}

void temp_ctl_path_adjust_for_vlx(void *ctx) {
  const sdint4 seqno = ini_get_value2(ctx, INI_VLX_SEQNO);
  temp_ctl_sys_enter();
  for (ctl_path_node *n = global_temp_ctl_sys.head; n != nullptr; n = n->next) {
    char dir[CTL_PATH_LEN + 2];
    if (!utl_cut_path_filename(n->path, dir)) continue;
    std::string p = std::string(dir) + "/kxtemp" + std::to_string(seqno) + ".ctl";
    char *copy = strdup(p.c_str());
    if (copy == nullptr) continue;
    ctl_mem_free(n->path);
    n->path = copy;
  }
  temp_ctl_sys_exit();
}

// A strict of 0 also turns on skip_missing; another value turns it off.
sdint4 temp_ctl_info_get_low(void *ctx, ctl_info **out, sdint4 strict) {
  return ctl_sys_list_get(ctx, &global_temp_ctl_sys, out, strict, strict == 0);
}

// Makes up to six lenient tries with five sleeps between them, and halts after the sixth failure.
sdint4 temp_ctl_info_get(void *ctx, ctl_info **out) {
  for (int i = 0; i < 6; i++) {
    if (i > 0) os_thread_sleep(500);
    if (temp_ctl_info_get_low(ctx, out, 0) == 0) return 0;
  }
  kx_sys_halt(
      "temp_ctl_info_get failed! check if kxtemp.ctl is exist? check kxserver user has privilege "
      "to access kxtemp.ctl?",
      os_asm_conn_connected() ? -1 : 0);
}

// A null image returns before the mutex is left, so the caller's hold on it does not change.
void temp_ctl_info_destory(ctl_info *image) {
  if (image == nullptr) return;
  ctl_info_destory_low(image);
  temp_ctl_sys_exit();
}

sdint4 temp_ctl_info_flush_low(void *ctx, ctl_info *image) {
  // Noted before the flush, because it picks the halt code: 0 for a list without paths, otherwise
  // the flush's own code.
  const bool empty = global_temp_ctl_sys.head == nullptr;
  sdint4 rc = ctl_sys_list_flush(ctx, &global_temp_ctl_sys, image);
  if (rc < 0) kx_sys_halt("temp_ctl_info_flush_low failed!", empty ? 0 : rc);
  return 0;
}

// Searches the files recorded inside the image, not the path list, and ignores case.
sdint4 temp_ctl_file_exist(const char *name, const ctl_info *image) {
  for (const ctl_ts *t = image->ts_head; t != nullptr; t = t->next)
    for (const ctl_fil *f = t->files_head; f != nullptr; f = f->next)
      if (strcasecmp(f->path, name) == 0) return 1;
  return 0;
}
