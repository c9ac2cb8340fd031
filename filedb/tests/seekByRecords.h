// The walk of mt_seekUniformId record by record from the end of the table, as the library did
// it before it stepped over frames by their footers: the reference its answers are held to
// (return code, the id and record number it reports, the position it leaves the master at).
// Kept as it was, apart from the library's code, on purpose: it must not change with it.
#pragma once

#include <cstdint>

#include "filedb/messageTable.h"

namespace fdbtest {

fdbErrorCode seekUniformIdByRecords(messageTable* table, std::uint32_t* uniformId,
                                    std::int32_t* recordNumber);

}  // namespace fdbtest
