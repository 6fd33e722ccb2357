/*
 * Turns the fixed parts of the three ZIP records into little-endian bytes and back. Put and Get
 * move a cursor over the bytes, so the order and widths of the calls are the layout, and each
 * Encode and Decode pair must list the same fields alike. Going byte by byte keeps the host's byte
 * order and struct padding out of the format. Nothing here checks how many bytes there are; the
 * caller supplies a full fixed part.
 */
#include "zip_records.h"

namespace vqrzip {

namespace {

// Writes the low `width` bytes and moves the caller's cursor past them. Higher bits are dropped
// without a sign: 0x12345 at width 2 is written as 45 23, so lengths and counts must be bounded
// before they come here.
void Put(uint8_t*& at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) *at++ = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get(const uint8_t*& at, int width) {
    uint32_t value = 0;
    // Without the cast the byte would be promoted to int, and 0x80 shifted by 24 would reach the
    // sign bit.
    for (int i = 0; i < width; ++i) value |= static_cast<uint32_t>(*at++) << (8 * i);
    return value;
}

}  // namespace

void EncodeLocalHeader(const ZIP_LocalHeader& h, uint8_t bytes[ZIP_LOCAL_HEADER_SIZE]) {
    uint8_t* at = bytes;
    // The widths add up to ZIP_LOCAL_HEADER_SIZE: 4 + 5*2 + 3*4 + 2*2 = 30.
    Put(at, ZIP_LOCAL_SIGNATURE, 4);
    Put(at, h.versionNeeded, 2);
    Put(at, h.flags, 2);
    Put(at, h.method, 2);
    Put(at, h.time, 2);
    Put(at, h.date, 2);
    Put(at, h.crc, 4);
    Put(at, h.compressedSize, 4);
    Put(at, h.uncompressedSize, 4);
    Put(at, h.nameLength, 2);
    Put(at, h.extraLength, 2);
}

bool DecodeLocalHeader(const uint8_t bytes[ZIP_LOCAL_HEADER_SIZE], ZIP_LocalHeader* h) {
    const uint8_t* at = bytes;
    // Checked before any field is stored, so a false return leaves `*h` as it was.
    if (Get(at, 4) != ZIP_LOCAL_SIGNATURE) return false;
    h->versionNeeded = Get(at, 2);
    h->flags = Get(at, 2);
    h->method = Get(at, 2);
    h->time = Get(at, 2);
    h->date = Get(at, 2);
    h->crc = Get(at, 4);
    h->compressedSize = Get(at, 4);
    h->uncompressedSize = Get(at, 4);
    h->nameLength = Get(at, 2);
    h->extraLength = Get(at, 2);
    return true;
}

void EncodeCentralHeader(const ZIP_CentralHeader& h, uint8_t bytes[ZIP_CENTRAL_HEADER_SIZE]) {
    uint8_t* at = bytes;
    // Here the widths make 4 + 6*2 + 3*4 + 5*2 + 2*4 = 46.
    Put(at, ZIP_CENTRAL_SIGNATURE, 4);
    Put(at, h.versionMadeBy, 2);
    Put(at, h.versionNeeded, 2);
    Put(at, h.flags, 2);
    Put(at, h.method, 2);
    Put(at, h.time, 2);
    Put(at, h.date, 2);
    Put(at, h.crc, 4);
    Put(at, h.compressedSize, 4);
    Put(at, h.uncompressedSize, 4);
    Put(at, h.nameLength, 2);
    Put(at, h.extraLength, 2);
    Put(at, h.commentLength, 2);
    Put(at, h.diskNumberStart, 2);
    Put(at, h.internalAttributes, 2);
    Put(at, h.externalAttributes, 4);
    Put(at, h.localHeaderOffset, 4);
}

bool DecodeCentralHeader(const uint8_t bytes[ZIP_CENTRAL_HEADER_SIZE], ZIP_CentralHeader* h) {
    const uint8_t* at = bytes;
    if (Get(at, 4) != ZIP_CENTRAL_SIGNATURE) return false;
    h->versionMadeBy = Get(at, 2);
    h->versionNeeded = Get(at, 2);
    h->flags = Get(at, 2);
    h->method = Get(at, 2);
    h->time = Get(at, 2);
    h->date = Get(at, 2);
    h->crc = Get(at, 4);
    h->compressedSize = Get(at, 4);
    h->uncompressedSize = Get(at, 4);
    h->nameLength = Get(at, 2);
    h->extraLength = Get(at, 2);
    h->commentLength = Get(at, 2);
    h->diskNumberStart = Get(at, 2);
    h->internalAttributes = Get(at, 2);
    h->externalAttributes = Get(at, 4);
    h->localHeaderOffset = Get(at, 4);
    return true;
}

void EncodeEndRecord(const ZIP_EndRecord& r, uint8_t bytes[ZIP_END_RECORD_SIZE]) {
    uint8_t* at = bytes;
    Put(at, ZIP_END_SIGNATURE, 4);
    Put(at, r.thisDisk, 2);
    Put(at, r.directoryDisk, 2);
    Put(at, r.diskEntries, 2);
    Put(at, r.totalEntries, 2);
    Put(at, r.directorySize, 4);
    Put(at, r.directoryOffset, 4);
    Put(at, r.commentLength, 2);
}

bool DecodeEndRecord(const uint8_t bytes[ZIP_END_RECORD_SIZE], ZIP_EndRecord* r) {
    const uint8_t* at = bytes;
    if (Get(at, 4) != ZIP_END_SIGNATURE) return false;
    r->thisDisk = Get(at, 2);
    r->directoryDisk = Get(at, 2);
    r->diskEntries = Get(at, 2);
    r->totalEntries = Get(at, 2);
    r->directorySize = Get(at, 4);
    r->directoryOffset = Get(at, 4);
    r->commentLength = Get(at, 2);
    return true;
}

bool StartsEndRecord(const uint8_t* bytes) {
    // Get moves this function's own copy of the pointer, so the caller's search position stays
    // put.
    return Get(bytes, 4) == ZIP_END_SIGNATURE;
}

uint32_t EndRecordCommentLength(const uint8_t bytes[ZIP_END_RECORD_SIZE]) {
    // The comment length is the record's last field, bytes 20 and 21 of 22. The signature is not
    // looked at here.
    const uint8_t* at = bytes + ZIP_END_RECORD_SIZE - 2;
    return Get(at, 2);
}

uint64_t LocalRecordLength(uint32_t nameLength, uint32_t extraLength, uint32_t dataLength) {
    // Widening the first term makes the whole sum 64-bit: no name, no extra field and 0xFFFFFFFF
    // bytes of data give 0x10000001D, where 32 bits would wrap to 29.
    return uint64_t(ZIP_LOCAL_HEADER_SIZE) + nameLength + extraLength + dataLength;
}

uint32_t CentralHeaderLength(uint32_t nameLength, uint32_t extraLength, uint32_t commentLength) {
    // With lengths from 16-bit fields this is at most 46 + 3*65535 = 196651, so 32 bits are
    // enough.
    return ZIP_CENTRAL_HEADER_SIZE + nameLength + extraLength + commentLength;
}

uint32_t EndRecordLength(uint32_t commentLength) {
    return ZIP_END_RECORD_SIZE + commentLength;
}

}  // namespace vqrzip
