/*
 * AboutDialog.
 */
#include "about_dialog.h"

#include "about_logo.h"
#include "widgets.h"
#include "dialog_logic.h"
#include "util/util.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

// Joins three lines: the product name (empty when sProduct is null), a "Compiled:" line from the
// preprocessor's __TIME__ and __DATE__ for this source file, and ABOUT_WEB_ADDRESS, all within
// Size bytes.
void ABOUT_FormatProductText(char* sBuffer, unsigned Size, const char* sProduct) {
  UTIL_snprintf(sBuffer, (int)Size, "%s\nCompiled: %s %s\n%s", sProduct ? sProduct : "", __TIME__,
                __DATE__, ABOUT_WEB_ADDRESS);
}

// The year range runs from ABOUT_FIRST_YEAR to UTIL_GetBuildYear(), and the licence line is
// ABOUT_WEB_ADDRESS with "/licence" appended.
void ABOUT_FormatRightsText(char* sBuffer, unsigned Size) {
  UTIL_snprintf(sBuffer, (int)Size,
                "(c) %d-%d %s    All rights reserved.\n"
                "Use of this software is subject to the licence at %s/licence",
                ABOUT_FIRST_YEAR, UTIL_GetBuildYear(), UTIL_GetCompanyName(), ABOUT_WEB_ADDRESS);
}

// The text is turned into HTML in a 1024-byte buffer before it reaches the label, so the label
// receives markup rather than plain text.
static QLabel* _CreateLinkLabel(QWidget* pParent, const char* sText) {
  char acHtml[1024];
  GUIUTIL_TextToHtml(sText, acHtml, sizeof(acHtml));
  QLabel* p = GUIUTIL_CreateLabel(pParent, NULL);
  GUIUTIL_SetRichTextLabel(p, 1, 1);
  p->setText(QString::fromUtf8(acHtml));
  return p;
}

AboutDialog::AboutDialog(QWidget* pParent, const char* sProduct) : QDialog(pParent) {
  setModal(true);
  setWindowTitle("About");
  char acText[300];
  ABOUT_FormatProductText(acText, sizeof(acText), sProduct);
  QLabel* pProduct = _CreateLinkLabel(this, acText);
  pProduct->setObjectName("AboutProduct");
  // acText can be reused for the rights text because _CreateLinkLabel has already copied the
  // product text into its label.
  ABOUT_FormatRightsText(acText, sizeof(acText));
  QLabel* pRights = _CreateLinkLabel(this, acText);
  pRights->setObjectName("AboutRights");
  QLabel* pLogo = GUIUTIL_CreateLabel(this, NULL);
  QPixmap Logo;
  // The logo comes from PNG bytes built into the program; if they fail to load, the pixmap stays
  // null and the label shows nothing.
  Logo.loadFromData(_abAboutLogo, sizeof(_abAboutLogo), "PNG");
  pLogo->setPixmap(Logo);
  _pBtnOK = GUIUTIL_CreateFixedPushButton(this, "&OK");
  connect(_pBtnOK, &QPushButton::released, this, &AboutDialog::_Slot_OnBtnOK);
  // Queued, so emitting _Sig_CloseDlg closes the box later from the event loop rather than inside
  // the emitter's call.
  connect(this, &AboutDialog::_Sig_CloseDlg, this, &AboutDialog::_Slot_OnBtnOK,
          Qt::QueuedConnection);
  QGridLayout* pInner = new QGridLayout;
  pInner->setContentsMargins(0, 0, 0, 0);
  pInner->addWidget(pLogo, 0, 0, Qt::AlignTop);
  pInner->addWidget(pProduct, 0, 1, Qt::AlignLeft);
  QWidget* pTop = new QWidget(this);
  pTop->setLayout(pInner);
  QGridLayout* pLayout = new QGridLayout(this);
  pLayout->addWidget(pTop, 0, 0);
  pLayout->addWidget(pRights, 1, 0, Qt::AlignLeft);
  pLayout->addWidget(_pBtnOK, 2, 0, Qt::AlignRight);
  setWindowFlag(Qt::WindowMinimizeButtonHint, false);
  setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // This must follow the layout and flag changes: it fixes the box at the size they produce, so it
  // cannot be resized.
  setFixedSize(minimumSizeHint());
  show();
}

void AboutDialog::_Slot_OnBtnOK() {
  close();
}
