// What the backends share beneath the interface: the tests' fault hook and
// the MS-DOS time stamp.
#pragma once

#include <cstdint>

#include "file_layer.h"

namespace vqrzip {

bool FaultInjected(FileFault kind);

// A local time as MS-DOS date and time, from plain fields (month 1-12, day
// 1-31). Times before 1980 become 1980-01-01 00:00; seconds round down to
// even ones. False, leaving `date` and `time` as they were, after 2107.
bool DosDateTime(int year, int month, int day, int hour, int minute, int second, uint16_t* date,
                 uint16_t* time);

}  // namespace vqrzip
