// What the reader, the checks, the writer and the run-time edits of kxarch.ini
// share: the rendering into a growing text, the list links, the limits of a
// definition text, the bounded copy and the console-and-event-log report.
#pragma once

#include <stdarg.h>

#include "base/kx_base.h"
#include "cfg_dll/arch_cfg.h"
#include "cfg_dll/ini_file.h"

ZQL_C_BEGIN

// The longest DEST text of a definition (arch_cfg_parse_sql): dest_buf holds
// ARCH_PARSE_DEST_MAX + 1 bytes.
#define ARCH_PARSE_DEST_MAX 272
// Codes of the edits beside those of arch_cfg.h.
#define ARCH_EC_INVALID_ATTR -816
#define ARCH_EC_INCOMING_EXISTS -962
#define ARCH_EC_DEST_IP_LONG -998
#define ARCH_EC_PATH_MISMATCH -974
#define ARCH_EC_SAME_PATH -1521
#define ARCH_EC_RAFT_NAME_LONG -3872
#define ARCH_EC_NOT_LEARNER -3873
#define ARCH_EC_NOT_RAFT -3874
#define ARCH_EC_NOT_PEER -3875
#define ARCH_EC_NO_REMOTE_FOR_EP -8219
#define ARCH_EC_DCR_NO_SERVICE -13209

// The mode of kxarch.ini and its backups: a SUBSCRIBE connect string may
// hold a password.
#define ARCH_FILE_MODE 0600

// Renders the whole configuration (the caller holds the mutex).
void arch_cfg_render(ini_text_buf *b);
// Renders into a caller's text of ARCH_TEXT_MAX bytes: 0, or -503 when the
// text would not fit (text is then empty).
sdint4 arch_cfg_render_to_text(char *text);
// The path of kxarch.ini: CONFIG_PATH/kxarch.ini, or kxarch.ini in the
// current directory when CONFIG_PATH is empty (out: 300 bytes).
void arch_cfg_file_path(char *out, size_t size);

// The list of the process record (the caller holds the mutex).
void arch_cfg_list_append(arch_cfg *dest);
void arch_cfg_list_unlink(arch_cfg *dest);
// Unlinks and frees a destination.
void arch_cfg_list_remove(arch_cfg *dest);

// The same text on the console and as an ERROR line of the event log.
void arch_cfg_report(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The console gets the text as it is; the event-log line loses a final
// newline when cut > 0, and then a full stop before it when cut > 1.
void arch_cfg_vreport(sdint4 cut, const char *fmt, va_list ap)
    __attribute__((format(printf, 2, 0)));

ZQL_C_END

#ifdef __cplusplus
#include <string.h>

// At most size - 1 bytes of src (nothing of a null src), always terminated.
inline void arch_copy_text(char *dst, size_t size, const char *src) {
  size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}
#endif
