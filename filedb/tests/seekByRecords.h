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

// What a seek answered: its code, the id and record number it reported, where it left the
// master (-1: no master).
struct SeekAnswer {
  fdbErrorCode rc;
  std::uint32_t id;
  std::int32_t number;
  std::int64_t at;
  bool operator==(const SeekAnswer& o) const {
    return rc == o.rc && id == o.id && number == o.number && at == o.at;
  }
};

using SeekFunction = fdbErrorCode (*)(messageTable*, std::uint32_t*, std::int32_t*);

// The answer of seek (mt_seekUniformId or seekUniformIdByRecords) for the wanted id.
SeekAnswer seekWith(SeekFunction seek, messageTable* table, std::uint32_t wanted);

}  // namespace fdbtest
