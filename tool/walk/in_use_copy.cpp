#include "in_use_copy.h"

#include <QByteArray>
#include <QDir>

#include "console/interrupt.h"
#include "console/failure_cause.h"
#include "platform/wide.h"
#include "tuning.h"

namespace {

const char COPY_NAME[] = "/brimo_log_temp_file_to_compress";
// A log this long cannot go into the archive whole: the copy stops there, and
// its compression refuses it as it refuses the log itself.
const uint32_t COPY_LIMIT = 0x80000000u;

// Only a regular file is made writable and removed; a link is removed itself,
// so its target is never touched. Anything else stays and makes the copy
// fail. What cannot be removed is said by the copy's own failure.
void RemoveLeftover(const QString& nativeCopy) {
    vqrzip::FileMakeWritable(Wide(nativeCopy));
    vqrzip::FileDelete(Wide(nativeCopy));
}

// Copies `length` bytes, or fewer where the log was cut shorter meanwhile.
bool CopyContent(vqrzip::FileHandle from, vqrzip::FileHandle to, uint32_t length) {
    QByteArray chunk(COPY_CHUNK_SIZE, Qt::Uninitialized);
    while (length > 0 && !Interrupted()) {
        uint32_t got = 0;
        uint32_t wrote = 0;
        if (!vqrzip::FileRead(from, chunk.data(), length < COPY_CHUNK_SIZE ? length : COPY_CHUNK_SIZE, &got))
            return false;
        if (got == 0) return true;
        if (!vqrzip::FileWrite(to, chunk.constData(), got, &wrote) || wrote != got) return false;
        length -= got;
    }
    return !Interrupted();
}

}  // namespace

QString InUseCopyPath(const QString& folder) {
    return folder + QLatin1String(COPY_NAME);
}

CopyOutcome CopyInUseLog(const QString& logPath, const QString& copyPath, vqrzip::TempFile* copy,
                         vqrzip::ZIP_Error* failure) {
    const QString nativeCopy = QDir::toNativeSeparators(copyPath);
    RemoveLeftover(nativeCopy);
    // Shares writing and renaming, so the writer keeps its log and may rotate
    // it; takes regular files only and never waits, so a FIFO put there since
    // the probe blocks nothing.
    const QString nativeLog = QDir::toNativeSeparators(logPath);
    const vqrzip::ScopedFile log(vqrzip::FileOpen(Wide(nativeLog), vqrzip::ACCESS_READ,
                                                  vqrzip::SHARE_READ_WRITE, vqrzip::OPEN_EXISTING_FILE));
    if (!log) {
        *failure = vqrzip::FileFailure(TOOL_FAILURE, Wide(nativeLog));
        switch (vqrzip::FileKindOf(Wide(nativeLog))) {
            case vqrzip::FILE_KIND_MISSING:
                return COPY_LOG_GONE;
            case vqrzip::FILE_KIND_FOLDER:
            case vqrzip::FILE_KIND_OTHER:
                return COPY_LOG_NOT_REGULAR;
            default:
                return COPY_FAILED;
        }
    }
    // The log as it was at its turn: a writer that goes on adds nothing.
    const uint32_t length = vqrzip::FileSize(log.Get());
    // The copy of this folder's last log in use goes when it is closed, but
    // on Windows its name stays while another program (a virus scanner) still
    // holds it, and a new file cannot take the name until then.
    vqrzip::HeldWait wait;
    bool created = false;
    while (!(created = copy->CreateUnnamed(Wide(nativeCopy))) && wait.Again()) {
    }
    const bool made = created &&
                      CopyContent(log.Get(), copy->Handle(), length < COPY_LIMIT ? length : COPY_LIMIT) &&
                      vqrzip::FileSetLastWriteTime(copy->Handle(), log.Get()) &&
                      vqrzip::FileSeek(copy->Handle(), 0, vqrzip::ORIGIN_BEGIN) == 0;
    if (made) return COPY_MADE;
    *failure = vqrzip::FileFailure(TOOL_FAILURE, Wide(nativeCopy));
    copy->Discard();
    return COPY_FAILED;
}
