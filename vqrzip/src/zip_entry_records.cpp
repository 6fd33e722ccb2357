// The records an entry writes: its local header, its data (stored in the
// archive, or staged, kept stretches in stored blocks), its central header.
#include "zip_compressor.h"
#include "zip_entry_internal.h"
#include "zip_failure.h"
#include "zip_io.h"
#include "zip_records.h"

namespace vqrzip {

// Turns an entry's header fields and data into archive bytes through a ZIP_Writer. The size
// methods take their lengths from the same fields the write methods send out, so a field added to
// a record has to be counted in its size too. Each write method first tells the writer which code
// to report, then hands its outcome to Record, success included. CopyData picks its source by the
// entry's state: the archive it is stored in, or its staged bytes.
uint32_t ZIP_EntryInternal::LocalRecordSize() const {
    return static_cast<uint32_t>(
        LocalRecordLength(header_.name.Length(), header_.extraField.Length(), dataLength_));
}

uint32_t ZIP_EntryInternal::CentralRecordSize() const {
    return CentralHeaderLength(header_.name.Length(), header_.centralExtraField.Length(),
                               header_.comment.Length());
}

int ZIP_EntryInternal::WriteLocalHeader(ZIP_Writer& out) {
    out.ReportAs(ZIP_ERR_IO);
    const ZIP_EntryHeader& h = header_;
    ZIP_LocalHeader header = {h.versionNeeded,
                              h.flags,
                              static_cast<uint32_t>(h.method),
                              h.time,
                              h.date,
                              h.crc,
                              h.compressedSize,
                              h.uncompressedSize,
                              h.name.Length(),
                              h.extraField.Length()};
    uint8_t fixed[ZIP_LOCAL_HEADER_SIZE];
    EncodeLocalHeader(header, fixed);
    // The fixed part holds the lengths of the name and the extra field, which a reader needs to
    // find where each ends, so the three go out in this order; the first write that fails stops
    // the rest.
    bool ok = out.Write(fixed, sizeof fixed) && out.Write(h.name.Data(), h.name.Length()) &&
              out.Write(h.extraField.Data(), h.extraField.Length());
    return Record(ok ? ZIP_Error() : out.Failure());
}

// Sends centralExtraField where the local header sends extraField: the two records of one entry
// may carry different extra data, each with its own length.
int ZIP_EntryInternal::WriteCentralHeader(ZIP_Writer& out, uint32_t localHeaderOffset) {
    out.ReportAs(ZIP_ERR_IO);
    const ZIP_EntryHeader& h = header_;
    ZIP_CentralHeader header = {h.versionMadeBy,
                                h.versionNeeded,
                                h.flags,
                                static_cast<uint32_t>(h.method),
                                h.time,
                                h.date,
                                h.crc,
                                h.compressedSize,
                                h.uncompressedSize,
                                h.name.Length(),
                                h.centralExtraField.Length(),
                                h.comment.Length(),
                                h.diskNumberStart,
                                h.internalAttributes,
                                h.externalAttributes,
                                localHeaderOffset};
    uint8_t fixed[ZIP_CENTRAL_HEADER_SIZE];
    EncodeCentralHeader(header, fixed);
    bool ok = out.Write(fixed, sizeof fixed) && out.Write(h.name.Data(), h.name.Length()) &&
              out.Write(h.centralExtraField.Data(), h.centralExtraField.Length()) &&
              out.Write(h.comment.Data(), h.comment.Length());
    return Record(ok ? ZIP_Error() : out.Failure());
}

int ZIP_EntryInternal::CopyData(ZIP_Writer& out) {
    out.ReportAs(ZIP_ERR_FILE);
    ZIP_Error error;
    if (state_ == ENTRY_STORED) {
        // The handle is borrowed from the archive object and its position may be anywhere, so the
        // copy starts with a seek.
        if (!SeekTo(archiveFile_, dataOffset_, &error) || !CopyBytes(archiveFile_, out, dataLength_, &error))
            return Record(std::move(error));
        return Record(ZIP_Error());
    }
    if (state_ != ENTRY_STAGED) return Record(Failure(ZIP_ERR_FILE));
    // A run that failed left no data, whatever its sizes claim.
    if (!whole_) return Record(Failure(ZIP_ERR_FILE));
    // No segments means the staged bytes are of one kind and go out in one copy, as they lie.
    bool copied = segments_.empty() && stage_.CopyTo(out, &error);
    if (!segments_.empty()) {
        copied = true;
        for (size_t i = 0; copied && i < segments_.size(); ++i) {
            const ZIP_Segment& segment = segments_[i];
            if (segment.kind == ZIP_Segment::DEFLATED) {
                copied = stage_.CopyRange(out, segment.offset, segment.length, &error);
                continue;
            }
            // In an entry whose method is stored, the kept bytes are the data themselves; block
            // headers would corrupt them.
            if (header_.method == ZIP_METHOD_STORED) {
                copied = stage_.CopyRange(out, segment.offset, segment.length, &error);
                continue;
            }
            // In stored blocks; the stream's last block ends it.
            for (uint32_t from = 0; copied && (from < segment.length || from == 0);) {
                const uint32_t left = segment.length - from;
                const uint32_t block = left < ZIP_STORED_BLOCK_MAXIMUM ? left : ZIP_STORED_BLOCK_MAXIMUM;
                uint8_t header[ZIP_STORED_BLOCK_HEADER];
                // Only the last block of the last segment is marked final, since a reader stops
                // there. 70,000 kept bytes make a block of 65,535, not final, and one of 4,465,
                // final if no segment follows: 70,010 bytes in all.
                StoredBlockHeader(block, i + 1 == segments_.size() && block == left, header);
                copied = (out.Write(header, sizeof header) || Fail(&error, out.Failure())) &&
                         stage_.CopyRange(out, segment.offset + from, block, &error);
                from += block;
                // An empty segment still writes one header, which can end the stream; without this
                // break `from` would stay 0 and the loop would not end.
                if (block == 0) break;
            }
        }
    }
    if (copied) return Record(ZIP_Error());
    // The target is the caller's to name; a spill's failure names its folder.
    return out.Failed() ? Record(std::move(error)) : RecordStageFailure(std::move(error));
}

}  // namespace vqrzip
