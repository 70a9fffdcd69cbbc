#pragma once
// A picture stored once in a document's image bank and shared by the images that
// name its key.

#include "print/document/zcImage.h"

#include <QImage>
#include <QString>

class zcImageBank {
public:
    zcImageBank();
    const QString& Key() const { return m_key; }
    void setKey(const QString& key) { m_key = key; } // set by the document only
    void LoadImage(const QString& Path);
    float HeightTwip() const { return m_height; }
    float Height() const;
    float Width() const;
    const QImage& Picture() const { return m_picture.picture(); }
    void setPicture(const QImage& picture);

    const QString& FilePath() const { return m_filePath; }
    float WidthTwip() const { return m_width; }
    // Loads without remembering the path (document files).
    void LoadImageFile(const QString& Path);

private:
    QString m_key;
    zcPictureHold m_picture;
    float m_width = 0;
    float m_height = 0;
    QString m_filePath;
};
