#pragma once
// The unzip control the room engine drives by its members: set the package, pick an
// action, read ErrorCode. Backed by libzip. Member names are kept as the stored bytes
// (no code page is applied), dates are the members' own, and a member is extracted into
// memory only. Every action works on all members of the package.
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

struct zip;
struct zip_file;

class unzipCtrl {
public:
    // Values of ActionDZ the room uses.
    // actTest reads member UnZIPIndex through to its end in small slices, checking its
    // size and checksum on the way, and keeps nothing.
    enum action : int { actCount = 1, actInfo = 7, actExtract = 9, actTest = 10 };
    // ErrorCode values beside 0 (success).
    enum error : int {
        errNone = 0,
        errOpen = 1,     // the package cannot be opened or is not a zip file
        errIndex = 2,    // UnZIPIndex is not a member of the open package
        errRead = 3,     // the member's data cannot be read (damaged, wrong checksum, encrypted)
        errTooLarge = 4, // the member is larger than the buffer or than memoryLimit
        errAction = 5,   // unknown action, or no package opened
    };
    // A member larger than this is refused rather than allocated: a package for a room
    // controller holds web pages and firmware images, far below it.
    static constexpr qint64 memoryLimit = 64ll * 1024 * 1024;

    unzipCtrl() = default;
    ~unzipCtrl();
    unzipCtrl(const unzipCtrl&) = delete;
    unzipCtrl& operator=(const unzipCtrl&) = delete;
    // Takes over other's package as other left it (open, with its settings and results), so
    // that a package opened and checked on one thread is used on another without being
    // read again; other is left with no package.
    unzipCtrl& operator=(unzipCtrl&& other) noexcept;

    void setZipFile(const QString& path) { ZipFile = path; }
    void setUnZIPIndex(int index) { UnZIPIndex = index; }
    void setMemoryBlockSize(qint64 size) { MemoryBlockSize = size; }
    void setStartingOffset(qint64 offset) { StartingOffset = offset; }
    // Runs the action at once; ErrorCode tells the outcome.
    void setActionDZ(int action);

    int errorCode() const { return ErrorCode; }
    int returnCount() const { return ReturnCount; }
    const QByteArray& zi_FileName() const { return m_fileName; }
    const QDateTime& zi_DateTime() const { return m_dateTime; }
    qint64 zi_oSize() const { return m_oSize; }
    const QByteArray& memoryBlock() const { return m_memoryBlock; }

private:
    void closeArchive();
    bool ensureOpen();
    void countMembers();
    void loadInfo();
    void extract();
    void test();
    zip_file* openMember(std::uint64_t& size, qint64 bufferRoom);

    QString ZipFile;
    int UnZIPIndex = 0;
    qint64 MemoryBlockSize = 0;
    qint64 StartingOffset = 0;
    int ErrorCode = 0;
    int ReturnCount = 0;
    QByteArray m_fileName;
    QDateTime m_dateTime;
    qint64 m_oSize = 0;
    QByteArray m_memoryBlock;

    zip* m_archive = nullptr;
    QString m_openPath;
};
