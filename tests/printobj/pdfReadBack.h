#pragma once
// Reads a printed PDF back the way a user would see it: its text page by page
// (pdftotext) and one page as a picture (pdftoppm).

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStringList>

namespace printobjtest {

// The text of each page, in order.
inline QStringList pdfPages(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    p.waitForFinished(60000);
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QChar(u'\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
    return pages;
}

// The number of sheets in the file, as pdfinfo counts them (blank ones included).
inline int pdfPageCount(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    p.waitForFinished(60000);
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n'))
        if (line.startsWith(QLatin1String("Pages:"))) return line.mid(6).trimmed().toInt();
    return -1;
}

// Page `page` (from 1) at the given resolution; the PNG is left at pngBase + ".png".
inline QImage pdfPageImage(const QString& pdf, int page, int dpi, const QString& pngBase)
{
    QProcess p;
    p.start(QStringLiteral("pdftoppm"),
            {QStringLiteral("-png"), QStringLiteral("-singlefile"), QStringLiteral("-r"), QString::number(dpi),
             QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page), pdf, pngBase});
    p.waitForFinished(60000);
    return QImage(pngBase + QStringLiteral(".png"));
}

// Where tests leave pictures for a person to look at.
inline QString artefactDir()
{
    const QString dir = qEnvironmentVariable("VISTREL_TEST_ARTEFACTS", QStringLiteral("/tmp/vistrel-artefacts"));
    QDir().mkpath(dir);
    return dir;
}

} // namespace printobjtest
