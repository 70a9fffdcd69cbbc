/*
 * Builds a zip package with libzip: it removes any old file at the path, creates a fresh archive,
 * adds each member as a folder or as a buffer, and stamps each with its modification time. The
 * file only reaches disk at zip_close, and the first member libzip refuses abandons the whole
 * package.
 */
#include "tests/support/zipMaker.h"

#include <QFile>

#include <zip.h>

namespace testsupport {

bool writeZip(const QString& path, const QList<zipMember>& members)
{
    QFile::remove(path);
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return false;
    bool ok = true;
    for (const auto& m : members) {
        zip_int64_t idx;
        if (m.name.endsWith('/')) {
            idx = zip_dir_add(za, m.name.constData(), ZIP_FL_ENC_RAW);
        } else {
            // libzip keeps the buffer until zip_close; hand it a copy it frees itself.
            void* copy = malloc(size_t(m.content.size()) + 1);
            memcpy(copy, m.content.constData(), size_t(m.content.size()));
            zip_source_t* src = zip_source_buffer(za, copy, zip_uint64_t(m.content.size()), 1);
            idx = src ? zip_file_add(za, m.name.constData(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE) : -1;
            // A failed add leaves the source with the caller, so it is freed here and the copied
            // buffer goes with it.
            if (idx < 0 && src) zip_source_free(src);
        }
        if (idx < 0) {
            ok = false;
            break;
        }
        const QDateTime when = m.modified.isValid() ? m.modified : QDateTime::currentDateTime();
        zip_file_set_mtime(za, zip_uint64_t(idx), time_t(when.toSecsSinceEpoch()), 0);
    }
    if (!ok) {
        // Discarding writes nothing, so no partial package is left at the path.
        zip_discard(za);
        return false;
    }
    return zip_close(za) == 0;
}

} // namespace testsupport
