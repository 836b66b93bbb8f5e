// The test host's column locator of record images (hook slots 10, 11, 12,
// 13, 2, 28, 29), written from the image format alone: it walks the bitmap
// codes and length prefixes, bounds every step by the image length, and
// answers null for a damaged image. Slot 13 copies the stored bytes (the
// "decoded" form of a code-1 column is the bytes themselves).
#pragma once

#include "rec/nrec.h"
#include "test_host.h"

namespace testsupport {

// Fills the slots on host; row number of images without a rowid: rowno.
void nrec_locator_install(TestHost &host, sdint8 rowno = 77);

}  // namespace testsupport
