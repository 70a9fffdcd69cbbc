/*
 * Carries out the control's actions on a zip package through libzip: setActionDZ picks counting,
 * reading one member's details, extracting one member into memory, or test-reading one member, and
 * each reports through ErrorCode and leaves its results in the fields. ensureOpen opens the
 * package on first need and keeps the handle while ZipFile names the same path, so later actions
 * on one package reuse it. A count action closes it first, so the package is read afresh.
 * openMember is the common gate for extract and test: it checks the index and the size limits
 * before opening the member.
 */
#include "platform/unzipCtrl.h"

#include <QFile>

#include <utility>

#include <zip.h>

unzipCtrl::~unzipCtrl() { closeArchive(); }

unzipCtrl& unzipCtrl::operator=(unzipCtrl&& other) noexcept
{
    // Without this check, closeArchive would discard the very archive about to be taken over.
    if (this == &other) return *this;
    // Discards this object's own archive before m_archive is overwritten, so its handle is not
    // lost.
    closeArchive();
    ZipFile = std::move(other.ZipFile);
    UnZIPIndex = other.UnZIPIndex;
    MemoryBlockSize = other.MemoryBlockSize;
    StartingOffset = other.StartingOffset;
    ErrorCode = other.ErrorCode;
    ReturnCount = other.ReturnCount;
    m_fileName = std::move(other.m_fileName);
    m_dateTime = std::move(other.m_dateTime);
    m_oSize = other.m_oSize;
    m_memoryBlock = std::move(other.m_memoryBlock);
    // Leaves other without a handle, so other's destructor does not discard the archive now held
    // here.
    m_archive = std::exchange(other.m_archive, nullptr);
    m_openPath = std::move(other.m_openPath);
    // With an empty ZipFile, loadInfo, extract and test on other report errOpen.
    other.ZipFile.clear();
    other.m_openPath.clear();
    return *this;
}

void unzipCtrl::closeArchive()
{
    // zip_discard closes the archive without writing anything back.
    if (m_archive) zip_discard(m_archive);
    m_archive = nullptr;
    m_openPath.clear();
}

bool unzipCtrl::ensureOpen()
{
    // The handle is reused only while it belongs to the current ZipFile; after setZipFile names
    // another path, the old archive is closed and the new one opened.
    if (m_archive && m_openPath == ZipFile) return true;
    closeArchive();
    int err = 0;
    // ZIP_CHECKCONS has libzip check the archive's consistency on opening; the path is converted
    // to the local file-name encoding.
    m_archive = zip_open(QFile::encodeName(ZipFile).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!m_archive) return false;
    m_openPath = ZipFile;
    return true;
}

void unzipCtrl::setActionDZ(int action)
{
    switch (action) {
    case actCount:
        // Counting starts a new use of the package: read it afresh from disk.
        closeArchive();
        countMembers();
        break;
    case actInfo: loadInfo(); break;
    case actExtract: extract(); break;
    case actTest: test(); break;
    // Only ErrorCode changes; earlier results stay as they were.
    default: ErrorCode = errAction; break;
    }
}

void unzipCtrl::countMembers()
{
    // Reset first, so any failure reports 0 members.
    ReturnCount = 0;
    if (!ensureOpen()) {
        ErrorCode = errOpen;
        return;
    }
    const zip_int64_t n = zip_get_num_entries(m_archive, 0);
    // A negative count is libzip's error, and a count past int's range cannot fit ReturnCount;
    // both are reported as errOpen.
    if (n < 0 || n > 0x7fffffff) {
        ErrorCode = errOpen;
        return;
    }
    ReturnCount = int(n);
    ErrorCode = errNone;
}

void unzipCtrl::loadInfo()
{
    // Cleared first, so a failed call does not leave the previous member's name, date or size
    // behind.
    m_fileName.clear();
    m_dateTime = QDateTime();
    m_oSize = 0;
    if (ZipFile.isEmpty() || !ensureOpen()) {
        ErrorCode = errOpen;
        return;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    // A negative index is refused before the cast, which would otherwise turn it into a huge
    // index; ZIP_FL_ENC_RAW gives the name as its stored bytes.
    if (UnZIPIndex < 0 || zip_stat_index(m_archive, zip_uint64_t(UnZIPIndex), ZIP_FL_ENC_RAW, &st) != 0) {
        ErrorCode = errIndex;
        return;
    }
    if (st.valid & ZIP_STAT_NAME) m_fileName = QByteArray(st.name);
    if (st.valid & ZIP_STAT_MTIME) m_dateTime = QDateTime::fromSecsSinceEpoch(qint64(st.mtime));
    if (st.valid & ZIP_STAT_SIZE) {
        // On this refusal the name and date stay set, while m_oSize stays 0.
        if (st.size > zip_uint64_t(memoryLimit)) {
            ErrorCode = errTooLarge;
            return;
        }
        m_oSize = qint64(st.size);
    }
    ErrorCode = errNone;
}

// Opens member UnZIPIndex for reading, within memoryLimit (and, when given, within a
// buffer of bufferRoom bytes); sets ErrorCode and gives nullptr when it cannot be read.
zip_file_t* unzipCtrl::openMember(zip_uint64_t& size, qint64 bufferRoom)
{
    if (ZipFile.isEmpty() || !ensureOpen()) {
        ErrorCode = errOpen;
        return nullptr;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    // A member whose size libzip does not know is refused, since the size bounds the buffer.
    if (UnZIPIndex < 0 || zip_stat_index(m_archive, zip_uint64_t(UnZIPIndex), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE)) {
        ErrorCode = errIndex;
        return nullptr;
    }
    if (st.size > zip_uint64_t(memoryLimit) || qint64(st.size) > bufferRoom) {
        ErrorCode = errTooLarge;
        return nullptr;
    }
    zip_file_t* f = zip_fopen_index(m_archive, zip_uint64_t(UnZIPIndex), 0);
    // A member that cannot be opened gives errRead and nullptr; callers return without using size.
    if (!f) ErrorCode = errRead;
    size = st.size;
    return f;
}

void unzipCtrl::extract()
{
    m_memoryBlock.clear();
    zip_uint64_t size = 0;
    // Room left in the caller's block after the offset: MemoryBlockSize 1000 with StartingOffset
    // 200 gives 800, so a 900-byte member is refused as errTooLarge.
    const qint64 room = StartingOffset < 0 ? -1 : MemoryBlockSize - StartingOffset;
    zip_file_t* f = openMember(size, room);
    if (!f) return;
    // Allocated at the stated size up front; openMember has already held it to memoryLimit.
    QByteArray data(qsizetype(size), '\0');
    zip_int64_t got = 0;
    while (got < zip_int64_t(size)) {
        const zip_int64_t n = zip_fread(f, data.data() + got, size - zip_uint64_t(got));
        // 0 is the end of the data and a negative count an error; either one ends the loop, and
        // got tells which case it was.
        if (n <= 0) break;
        got += n;
    }
    // Reading to the end makes libzip check the member's checksum.
    char probe;
    // The one-byte probe must return 0: a positive count means the member runs past its stated
    // size, a negative one a read or checksum error.
    const bool clean = got == zip_int64_t(size) && zip_fread(f, &probe, 1) == 0;
    zip_fclose(f);
    if (!clean) {
        ErrorCode = errRead;
        return;
    }
    // Only a complete, clean read replaces the block; any failure leaves it empty.
    m_memoryBlock = data;
    ErrorCode = errNone;
}

void unzipCtrl::test()
{
    zip_uint64_t size = 0;
    // memoryLimit as the room, so only the overall limit applies here.
    zip_file_t* f = openMember(size, memoryLimit);
    if (!f) return;
    // One slice at a time: a member is never held whole, and reading stops at the first
    // byte past the size the package gives for it. libzip checks the checksum at the end.
    char slice[64 * 1024];
    zip_uint64_t got = 0;
    bool clean = true;
    for (;;) {
        const zip_int64_t n = zip_fread(f, slice, sizeof slice);
        if (n < 0) clean = false;
        if (n <= 0) break;
        got += zip_uint64_t(n);
        if (got > size) {
            clean = false;
            break;
        }
    }
    zip_fclose(f);
    // Success needs both a clean read and exactly the stated size, so a member that ends short
    // fails as well.
    ErrorCode = clean && got == size ? errNone : errRead;
}
