// What the backends share beneath the interface: the record of the last
// failure, the tests' fault hook, text and time conversions, and the call
// each backend gives TempFile.
#pragma once

#include <cstdint>

#include "vqrzip/file_layer.h"

namespace vqrzip {

// Keeps the cause of a failing call for FileLastError.
void RecordFileError(int system, const char* call);

// The system codes each backend records for an injected fault, for memory
// the layer cannot have, and for an argument it cannot take.
extern const int FAULT_SYSTEM_ERROR;
extern const int NO_MEMORY_ERROR;
extern const int INVALID_ARGUMENT_ERROR;

// Whether a test makes this operation fail. If so, the failure is recorded
// as `call`'s.
bool FaultInjected(FileFault kind, const char* call);

// Copies the UTF-8 `text` into `buffer`, zero-terminated and cut at a
// character's end to fit `capacity`. False, the buffer empty, when there is
// no text.
bool CopyUtf8(const char* text, char* buffer, uint32_t capacity);

// A local time as MS-DOS date and time, from plain fields (month 1-12, day
// 1-31). Times before 1980 become 1980-01-01 00:00; seconds round down to
// even ones. False, leaving `date` and `time` as they were, after 2107.
bool DosDateTime(int year, int month, int day, int hour, int minute, int second, uint16_t* date,
                 uint16_t* time);

// A new file at `path`, where nothing may stand yet: open for reading and
// writing, shared with nobody, and with `ownerOnly` for its owner alone.
// `unnamed`: one the system deletes when it is closed or the process ends
// (see TempFile). INVALID_FILE, the failure recorded as the open's, when it
// cannot be made.
FileHandle CreateNewFile(const WideChar* path, bool unnamed, bool ownerOnly);

}  // namespace vqrzip
