/*
 * Opens the package named by ZipFile through libzip on first use and keeps it open across actions,
 * reopening only when ZipFile changes. ActionDZ then counts the members, fills the zi_ fields for
 * one index, or reads one member whole into MemoryBlock. Each action clears ErrorCode first and
 * sets a nonzero code at the first step that fails, leaving that action's result fields as they
 * were.
 */
#include "room/zipPackageReader.h"

#include <QFile>

#include <zip.h>

namespace {
// Error codes of the reader (0 is success).
constexpr qint32 errOpen = 1;
constexpr qint32 errIndex = 2;
constexpr qint32 errRead = 3;
constexpr qint32 errAction = 4;
constexpr qint64 maxMemberSize = qint64(256) * 1024 * 1024; // no package member is near this
} // namespace

zipPackageReader::~zipPackageReader() { close(); }

void zipPackageReader::close()
{
    // zip_discard closes the archive without writing anything back, which fits the read-only open.
    if (m_zip) zip_discard(m_zip);
    m_zip = nullptr;
    m_openPath.clear();
}

bool zipPackageReader::ensureOpen()
{
    // The handle is reused while the path is unchanged; a new ZipFile closes the old archive
    // first.
    if (m_zip && m_openPath == ZipFile) return true;
    close();
    int err = 0;
    m_zip = zip_open(QFile::encodeName(ZipFile).constData(), ZIP_RDONLY, &err);
    if (!m_zip) return false;
    m_openPath = ZipFile;
    return true;
}

void zipPackageReader::ActionDZ(int act)
{
    ErrorCode = 0;
    if (!ensureOpen()) {
        ErrorCode = errOpen;
        return;
    }
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    switch (act) {
    case actCount:
        ReturnCount = qint32(count);
        return;
    case actInfo:
    case actExtract: {
        // Indices run 0 .. count - 1: with three members, index 3 or -1 gives errIndex.
        if (UnZIPIndex < 0 || UnZIPIndex >= count) {
            ErrorCode = errIndex;
            return;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip, zip_uint64_t(UnZIPIndex), 0, &st) != 0) {
            ErrorCode = errRead;
            return;
        }
        if (act == actInfo) {
            // Each field takes its value only when libzip marks it valid; otherwise it is set to
            // an empty name, size 0 or an invalid date.
            zi_FileName = (st.valid & ZIP_STAT_NAME) ? QByteArray(st.name) : QByteArray();
            zi_oSize = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
            zi_DateTime = (st.valid & ZIP_STAT_MTIME) ? QDateTime::fromSecsSinceEpoch(st.mtime) : QDateTime();
            return;
        }
        // Oversized members are refused before any buffer is allocated for them.
        if (qint64(st.size) > maxMemberSize) {
            ErrorCode = errRead;
            return;
        }
        zip_file_t* f = zip_fopen_index(m_zip, zip_uint64_t(UnZIPIndex), 0);
        if (!f) {
            ErrorCode = errRead;
            return;
        }
        QByteArray data(qsizetype(st.size), '\0');
        // A zero-length member skips the read, so it extracts as an empty block with success.
        const zip_int64_t n = data.isEmpty() ? 0 : zip_fread(f, data.data(), zip_uint64_t(data.size()));
        zip_fclose(f);
        // A short read, or -1 on error, leaves MemoryBlock as it was.
        if (n != zip_int64_t(data.size())) {
            ErrorCode = errRead;
            return;
        }
        MemoryBlock = data;
        return;
    }
    default:
        ErrorCode = errAction;
    }
}
