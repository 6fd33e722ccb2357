// The ZIP records: their signatures, sizes and limits, and each record's
// fixed part encoded and decoded field for field. Private to the library.
#pragma once

#include <cstdint>

namespace vqrzip {

const uint32_t ZIP_LOCAL_SIGNATURE = 0x04034B50;
const uint32_t ZIP_CENTRAL_SIGNATURE = 0x02014B50;
const uint32_t ZIP_END_SIGNATURE = 0x06054B50;

const uint32_t ZIP_LOCAL_HEADER_SIZE = 30;
const uint32_t ZIP_CENTRAL_HEADER_SIZE = 46;
const uint32_t ZIP_END_RECORD_SIZE = 22;

const uint32_t ZIP_MAX_ENTRIES = 0xFFFF;
const uint32_t ZIP_MAX_FIELD_LENGTH = 0xFFFF;
// Absolute positions reach the file layer as signed 32-bit values.
const uint32_t ZIP_MAX_ARCHIVE_SIZE = 0x80000000u;

// Compression methods: stored as they are, and deflate, which the entries
// the library makes use.
const int32_t ZIP_METHOD_STORED = 0;
const int32_t ZIP_METHOD_DEFLATED = 8;

// General purpose flag bit 11: the name is UTF-8, not the ANSI code page.
const uint32_t ZIP_FLAG_UTF8 = 0x800;

// The fixed parts of the three records, field for field; 16-bit fields are
// held in 32 bits and written as their low half.
struct ZIP_LocalHeader {
    uint32_t versionNeeded, flags, method, time, date, crc, compressedSize, uncompressedSize;
    uint32_t nameLength, extraLength;
};

struct ZIP_CentralHeader {
    uint32_t versionMadeBy, versionNeeded, flags, method, time, date, crc, compressedSize, uncompressedSize;
    uint32_t nameLength, extraLength, commentLength;
    uint32_t diskNumberStart, internalAttributes, externalAttributes, localHeaderOffset;
};

struct ZIP_EndRecord {
    uint32_t thisDisk, directoryDisk, diskEntries, totalEntries, directorySize, directoryOffset;
    uint32_t commentLength;
};

// Encoding writes the signature and every field; decoding is false when the
// signature is not the record's.
void EncodeLocalHeader(const ZIP_LocalHeader& header, uint8_t bytes[ZIP_LOCAL_HEADER_SIZE]);
bool DecodeLocalHeader(const uint8_t bytes[ZIP_LOCAL_HEADER_SIZE], ZIP_LocalHeader* header);
void EncodeCentralHeader(const ZIP_CentralHeader& header, uint8_t bytes[ZIP_CENTRAL_HEADER_SIZE]);
bool DecodeCentralHeader(const uint8_t bytes[ZIP_CENTRAL_HEADER_SIZE], ZIP_CentralHeader* header);
void EncodeEndRecord(const ZIP_EndRecord& record, uint8_t bytes[ZIP_END_RECORD_SIZE]);
bool DecodeEndRecord(const uint8_t bytes[ZIP_END_RECORD_SIZE], ZIP_EndRecord* record);

// Whether the four bytes at `bytes` are the end record's signature, and the
// comment length of the end record that starts there, for the search of the
// end record, which looks at bytes that may be no record at all.
bool StartsEndRecord(const uint8_t* bytes);
uint32_t EndRecordCommentLength(const uint8_t bytes[ZIP_END_RECORD_SIZE]);

// Lengths of whole records, variable fields included; the sums in 64 bits
// where they may pass what a record can state.
uint64_t LocalRecordLength(uint32_t nameLength, uint32_t extraLength, uint32_t dataLength);
uint32_t CentralHeaderLength(uint32_t nameLength, uint32_t extraLength, uint32_t commentLength);
uint32_t EndRecordLength(uint32_t commentLength);

}  // namespace vqrzip
