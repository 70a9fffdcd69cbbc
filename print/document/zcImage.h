#pragma once
// The picture item: in the flow like a block, or placed absolutely on a page. Sizes are
// twips; a picture's own size comes in HIMETRIC and counts 0.567 twips a unit.

#include "print/document/zcDocItem.h"

#include <QImage>
#include <QSizeF>

class zcImageBank;

// The pictures that documents hold, counted once however many images and bank entries
// share one. Every image and bank entry keeps its picture through one of these; a picture
// that would take the count past zcImage::PicturesLimitBytes is refused (error 481).
class zcPictureHold {
public:
    zcPictureHold() = default;
    zcPictureHold(const zcPictureHold& other);
    zcPictureHold& operator=(const zcPictureHold& other);
    ~zcPictureHold();

    const QImage& picture() const { return m_picture; }
    // Holds picture in place of the one held; raises error 481 for source when the
    // pictures held would pass the limit, and then holds what it held before.
    void hold(const QImage& picture, const QString& source);
    void release();

    // Bytes of the distinct pictures held at present.
    static qint64 heldBytes();

private:
    QImage m_picture;
};

class zcImage : public zcDocItem {
public:
    zcImage();

    // Published members.
    int32_t ColumnSpan() const override { return m_columnSpan; }
    void setColumnSpan(int32_t value) override;
    bool VAlignNextItem() const override { return m_vAlignNextItem; }
    void setVAlignNextItem(bool value) override { m_vAlignNextItem = m_absolute ? false : value; }
    bool UseImageBank() const { return m_useImageBank; }
    const QString& ImageBankKey() const { return m_imageBankKey; }
    void setImageBankKey(const QString& key);
    bool ItemChanged() const override { return m_changed; }
    bool KeepWithNext() const override { return m_keepWithNext; }
    void setKeepWithNext(bool value) override { m_keepWithNext = value; }
    zeTextNewPageEnum NewPage() const override { return m_newPage; }
    void setNewPage(zeTextNewPageEnum value) override;
    zeDocumentObjectTypeEnum ItemType() const override { return Image_dot; }
    void ResetSize();
    void LoadImage(const QString& Path);
    int16_t AbsPage() const override { return m_absPage; }
    void setAbsPage(int16_t value) override { m_absPage = value; }
    zePrinterAlign Alignment() const { return m_alignment; }
    void setAlignment(zePrinterAlign value) { m_alignment = value; }
    float HeightTwip() const override { return m_outerHeight; }
    float Left() const override;
    void setLeft(float value) override;
    float Top() const override;
    void setTop(float value) override;
    bool AspectRatio() const { return m_aspectRatio; }
    void setAspectRatio(bool value) { m_aspectRatio = value; }
    float Height() const;
    void setHeight(float value);
    float Width() const;
    void setWidth(float value);
    const QImage& Picture() const { return m_picture.picture(); }
    void setPicture(const QImage& picture);
    bool ShowBorder() const { return m_showBorder; }
    void setShowBorder(bool value);
    zeFormatBorderStyleEnum BorderStyle() const { return m_borderStyle; }
    void setBorderStyle(zeFormatBorderStyleEnum value);
    float BorderMargin() const;
    void setBorderMargin(float value);
    int16_t BorderLine() const { return m_borderLine; }
    void setBorderLine(int16_t value);
    int32_t BorderShading() const { return m_borderShading; }
    void setBorderShading(int32_t value) { m_borderShading = value; }
    int32_t BorderColor() const { return m_borderColor; }
    void setBorderColor(int32_t value) { m_borderColor = value; }

    // Component-internal members.
    void setAbsolute(bool value);
    bool Absolute() const { return m_absolute; }
    void setUseImageBank(bool value) { m_useImageBank = value; }
    const QString& FilePath() const { return m_filePath; }
    float NaturalWidth() const { return m_naturalWidth; }
    float NaturalHeight() const { return m_naturalHeight; }
    float WidthTwip() const { return m_outerWidth; }
    float PictureWidthTwip() const { return m_width; }
    float PictureHeightTwip() const { return m_height; }
    float PictureOffsetLeft() const { return m_offsetLeft; }
    float PictureOffsetTop() const { return m_offsetTop; }
    float LeftTwip() const { return m_left; }
    float TopTwip() const { return m_top; }
    float BorderMarginTwip() const { return m_borderMargin; }
    float RowHeight() const { return m_rowHeight; }
    void setRowHeight(float value) { m_rowHeight = value; }
    float ReflowOffset() const { return m_reflowOffset; }
    void setReflowOffset(float value) { m_reflowOffset = value; }
    void AttachBankPicture(const zcImageBank& entry);
    void LoadImageKeepSize(const QString& Path);
    void CalcOuterSize();

    // HIMETRIC size of a picture converted to twips.
    static QSizeF NaturalSizeTwips(const QImage& picture);
    // A picture from a file; a missing file or one that is no picture raises zcError 481,
    // as does one that is larger than PictureDecodeLimitMB or than what is left of
    // PicturesLimitBytes (both known from the file's header, before it is decoded).
    static QImage LoadPicture(const QString& path, const QString& source);

    // The most memory one decoded picture may take, set as the image reader's limit for
    // the whole program (every decoder of Qt's observes it).
    static constexpr int PictureDecodeLimitMB = 64;
    // The most memory the pictures of the documents may take together.
    static constexpr qint64 PicturesLimitBytes = qint64(256) * 1024 * 1024;
    // Sets the decoders' limit; done before any picture of a document is read.
    static void SetDecodeLimit();

private:
    void takePicture(const QImage& picture);

    zcPictureHold m_picture;
    float m_naturalWidth = 0;
    float m_naturalHeight = 0;
    float m_width = 0;
    float m_height = 0;
    bool m_aspectRatio = false;
    float m_outerWidth = 0;
    float m_outerHeight = 0;
    float m_offsetLeft = 0;
    float m_offsetTop = 0;
    float m_rowHeight = 0;
    float m_top = 0;
    float m_left = 0;
    float m_reflowOffset = 0;
    bool m_absolute = false;
    int16_t m_absPage = 0;
    zePrinterAlign m_alignment = eLeft;
    int32_t m_columnSpan = 1;
    zeTextNewPageEnum m_newPage = None_np;
    bool m_keepWithNext = false;
    bool m_vAlignNextItem = false;
    bool m_showBorder = false;
    zeFormatBorderStyleEnum m_borderStyle = fbsAll;
    float m_borderMargin = 0;
    int16_t m_borderLine = 0;
    int32_t m_borderShading = -1;
    int32_t m_borderColor = 0;
    bool m_useImageBank = false;
    QString m_imageBankKey;
    bool m_changed = false;
    QString m_filePath;
};
