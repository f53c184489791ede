/*
 * The dialogs' widget-kit helpers.
 */
#include "dialog_kit.h"

#include "util/util.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

// Thin wrappers that build Qt labels, buttons and open-file dialogs from NUL-terminated char texts
// and convert between QString and local 8-bit buffers; a null text pointer is treated as empty
// text. Each new widget is created with the caller's parent.
QString DLGKIT_FromLocal8Bit(const char* sText) {
  return QString::fromLocal8Bit(sText ? sText : "");
}

void DLGKIT_ToLocal8Bit(char* sDest, const QString& s, unsigned Size) {
  UTIL_CopyString(sDest, s.toLocal8Bit().constData(), Size);
}

QLabel* DLGKIT_CreateLabel(QWidget* pParent, const char* sText) {
  QLabel* p = new QLabel(pParent);
  if (sText) {
    // Label text is read as Latin-1, whereas button text is read as local 8-bit.
    p->setText(QString::fromLatin1(sText));
  }
  return p;
}

QPushButton* DLGKIT_CreateFixedPushButton(QWidget* pParent, const char* sText) {
  QPushButton* p = new QPushButton(pParent);
  if (sText) {
    p->setText(DLGKIT_FromLocal8Bit(sText));
  }
  p->setAutoDefault(true);
  // The size is fixed after the text is set, so the button keeps the size its first text needs.
  p->setFixedSize(p->sizeHint());
  return p;
}

void DLGKIT_SetRichTextLabel(QLabel* pLabel, int LinksByMouse, int LinksByKeyboard) {
  pLabel->setTextFormat(Qt::RichText);
  Qt::TextInteractionFlags f = Qt::NoTextInteraction;
  if (LinksByMouse) {
    f |= Qt::LinksAccessibleByMouse;
    // Keyboard access to links is added only when mouse access is on.
    if (LinksByKeyboard) {
      f |= Qt::LinksAccessibleByKeyboard;
    }
  }
  pLabel->setTextInteractionFlags(f);
  // Qt opens clicked links itself through the desktop's URL handler instead of emitting
  // linkActivated.
  pLabel->setOpenExternalLinks(true);
}

int DLGKIT_GetTextWidth(const QWidget* pWidget, const QString& sText) {
  return pWidget->fontMetrics().horizontalAdvance(sText);
}

int DLGKIT_IconToPixmap(const QIcon& Icon, QPixmap* pPixmap, int Width, int Height) {
  // A 64x64 request tries 64, 32, 16 and 8 and stops once either side drops below 8; a rendering
  // larger than the box is refused.
  while (Width >= 8 && Height >= 8) {
    QPixmap Pix = Icon.pixmap(QSize(Width, Height), QIcon::Normal, QIcon::Off);
    if (!Pix.isNull() && Pix.width() <= Width && Pix.height() <= Height) {
      *pPixmap = Pix;
      return 0;
    }
    Width /= 2;
    Height /= 2;
  }
  return -1;
}

void DLGKIT_SetStayOnTop(QWidget* pWidget, int OnOff) {
  pWidget->setWindowFlag(Qt::WindowStaysOnTopHint, OnOff != 0);
}

int DLGKIT_GetOpenFileName(QWidget* pParent, char* sBuffer, unsigned Size, const char* sCaption,
                           const char* sStartPath, const char* sFilter, const char* sSelFilter) {
  QString sSel = QString::fromLatin1(sSelFilter ? sSelFilter : "");
  QString sPath = QFileDialog::getOpenFileName(
      pParent, QString::fromLatin1(sCaption ? sCaption : ""), DLGKIT_FromLocal8Bit(sStartPath),
      QString::fromLatin1(sFilter ? sFilter : ""), sSelFilter ? &sSel : nullptr);
  if (sPath.isEmpty()) {
    // With Size 0 the buffer is left untouched.
    if (Size) {
      sBuffer[0] = 0;
    }
    return -1;
  }
  DLGKIT_ToLocal8Bit(sBuffer, QDir::toNativeSeparators(sPath), Size);
  return 0;
}
