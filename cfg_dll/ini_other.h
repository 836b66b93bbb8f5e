// The generic reader of the server's small configuration files (file types
// 1 to 29) and the shared key table other_ini_alter_array. The reader knows
// no file's meaning: it hands each section line and key line, by file type,
// to the family that owns the file. Families register their actions in the
// family table below; mp.ini (24) and kxthrd.ini (25) are read by this
// module itself (mp_cfg.h).
#pragma once

#include "base/kx_base.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

// File types.
#define INI_OTHER_MAL 1        // kxmal.ini
#define INI_OTHER_ARCH 2       // kxarch.ini
#define INI_OTHER_MPP 3        // kxmpp.ini
#define INI_OTHER_TIMER 6      // kxtimer.ini
#define INI_OTHER_MINIT 9      // instance list of an MPP initialisation
#define INI_OTHER_INIT_CTL 10  // initialisation control file
#define INI_OTHER_MONITOR 18   // kxmonitor.ini
#define INI_OTHER_WATCHER 19   // kxwatcher.ini
#define INI_OTHER_DCR_CFG 20   // kxdcr_cfg.ini
#define INI_OTHER_DCR 21       // kxdcr.ini
#define INI_OTHER_CSSM 22      // kxcssm.ini
#define INI_OTHER_DFS 23       // kxdfs.ini
#define INI_OTHER_MP 24        // mp.ini
#define INI_OTHER_THRD 25      // kxthrd.ini
#define INI_OTHER_GRPMON 26    // kxgrpmon.ini
#define INI_OTHER_RADIUS 27    // kxradius.ini
#define INI_OTHER_AP 28        // kxap.ini
#define INI_OTHER_NETSVR 29    // kxnetsvr.ini
#define INI_OTHER_TYPE_MAX 29

#define INI_EC_CANNOT_ACCESS -140
#define INI_EC_INVALID_PARA -802
#define INI_EC_DUPLICATE -801
#define INI_EC_INVALID_OPTION -840
#define INI_EC_INVALID_INI -104

// Monitor entry kinds (types 18 and 26).
#define INI_MON_GROUP 1
#define INI_MON_INST 2

// One row of the key table.
typedef struct other_ini_info {
  const char *name;  // compared without regard to case
  sdint4 is_string;  // 1 text, 0 number
  udint8 max;
  udint8 min;
  const char *write_format;  // the key's line when a family writes its file
} other_ini_info;

#define OTHER_INI_COUNT 302
extern const other_ini_info other_ini_alter_array[OTHER_INI_COUNT];

// The key number of a name (case ignored, the lowest row wins), or -1 for a
// null, empty or unknown name.
ZQL_EXPORT sdint4 ini_get_other_ini_array_index(const char *name);
// The row of a key number 0 to 301; null for any other number.
ZQL_EXPORT const other_ini_info *ini_get_other_ini_info_by_index(sdint4 index);

// What a family lends the reader. record is the reader's record argument,
// path the file's path. h1 and h2 are the family's handles (site,
// destination, timer, instance, group, object; server and user for type 29):
// null at the start, set by a section's create and handed to every later key
// line; a new section replaces them. Every slot may be empty: a section or key
// the family has no action for is then taken and dropped.
typedef struct ini_other_family {
  sdint4 (*create)(rt_env *env, void *record, const char *name, void **h1, void **h2,
                   const char *path);
  sdint4 (*add_value)(rt_env *env, void *record, void *h1, void *h2, const char *key,
                      const char *value, const char *path);
  // Types 18 and 26: a group or an instance is created under the pending
  // section name when its first deciding key arrives.
  sdint4 (*mon_create)(rt_env *env, void *record, sdint4 kind, const char *name, void **out,
                       const char *path);
  sdint4 (*mon_add_value)(rt_env *env, void *record, sdint4 kind, void *entry, const char *key,
                          const char *value);
  // Releases what the family holds (ini_destroy).
  void (*destroy)(void);
} ini_other_family;

// Sets the family of a file type (null: none). Set at start-up, before other
// threads read configuration files.
ZQL_EXPORT void ini_other_family_set(sdint4 type, const ini_other_family *family);
void ini_other_family_destroy(sdint4 type);

// Reads one configuration file of type 1 to 29 into its family. 0 (the last
// family result, 0 or positive) or a negative code; -140 for a file that is
// not a regular file that can be read (a FIFO, a directory and a dangling
// link included), without blocking.
ZQL_EXPORT sdint4 ini_read_other_info_for_posix_low(rt_env *env, const char *path, sdint4 type,
                                                    void *record);
ZQL_EXPORT sdint4 ini_read_other_info_for_posix(rt_env *env, const char *path, sdint4 type);

// The whole text of a regular file, opened without blocking (flags are added
// to the open flags). 1 read (*out, terminated, is the caller's: os_free); 0
// a null path or not opened (errno says why); -140 not a regular file or
// over 2 GiB; -503 memory short. Nothing is pushed.
sdint4 ini_read_file_image(const char *path, sdint4 flags, char **out, udint4 *len);

// The same over a file image already in memory (the reader's loop).
sdint4 ini_read_other_text(rt_env *env, const char *path, const char *text, udint4 len, sdint4 type,
                           void *record);

ZQL_C_END
