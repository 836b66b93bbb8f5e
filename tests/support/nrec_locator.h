// The test host's column locator of record images (hook slots 10, 11, 12,
// 27, 13, 2, 28, 29), written from the image format alone: it walks the bitmap
// codes and length prefixes, bounds every step by the image length, and
// answers null for a damaged image. Slot 13 copies the stored bytes (the
// "decoded" form of a code-1 column is the bytes themselves). Slots 0, 7,
// 9, 18 and 26 answer and record what the reader asked (NrecHostLog).
#pragma once

#include <vector>

#include "rec/nrec.h"
#include "test_host.h"

namespace testsupport {

// What the reader asked of the host since the last install.
struct NrecHostLog {
  int fixed = 0, walk = 0, from = 0;  // slots 10, 11, 12
  int lob_notices = 0;                // slot 9
  std::vector<sdint4> notice_cols;
  std::vector<sdint8> notice_rows;  // the rowid's row number, -1 without one
  int lob_notices2 = 0;             // slot 26
  sdint4 hidden_int = 4321;         // slot 18's answer
  sdint4 version_fail = 0;          // slot 7 fails for this number (-4 .. -10)
};
NrecHostLog &nrec_host_log();

// Fills the slots on host (which puts the table back when it goes); row
// number of images without a rowid: rowno. Slot 7 gives BIGINT cells
// (-6 .. -9) the value -100 * number.
void nrec_locator_install(TestHost &host, sdint8 rowno = 77);
// The same straight into global_dta_hook, for programs without a TestHost
// (the benchmarks).
void nrec_locator_install_global(sdint8 rowno = 77);

}  // namespace testsupport
