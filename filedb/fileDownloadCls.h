#pragma once
// One file queued for download by the update dialog.
#include <QString>
#include <QtGlobal>

struct fileDownloadCls {
    QString filDirectory;   // local folder, ending in "/"
    QString filName;        // plain file name as decoded from the index page
    QString filUrl;         // server folder, with leading and trailing "/"
    qint32 filSize = 0;     // KB, as the index page gives it
    qint64 filMaxBytes = 0; // the most bytes that size allows; 0 = the page gave none
};
