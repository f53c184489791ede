/*
 * DIALOG_CustMsgBox.
 */
#include "cust_msg_box.h"

#include "widgets.h"
#include "util/util.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

// Kinds not listed here, including the information kind, get the information icon.
static QStyle::StandardPixmap _IconOf(int Kind) {
  switch (Kind) {
  case APP_MB_CRITICAL:
    return QStyle::SP_MessageBoxCritical;
  case APP_MB_QUESTION:
    return QStyle::SP_MessageBoxQuestion;
  case APP_MB_WARNING:
    return QStyle::SP_MessageBoxWarning;
  default:
    return QStyle::SP_MessageBoxInformation;
  }
}

// pPara must outlive the box: the button slots, the timer and closeEvent write their results into
// it. Its outputs are zeroed first, so fields a path never sets read as 0.
DIALOG_CustMsgBox::DIALOG_CustMsgBox(QWidget* pParent, DIALOG_MSG_BOX_REC* pPara)
    : QDialog(pParent), _pPara(pPara) {
  pPara->CheckBoxResult = 0;
  pPara->Result = 0;
  pPara->Cancelled = 0;
  QLabel* pIcon = nullptr;
  if (MSGBOX_HasIcon(pPara->IconKind)) {
    pIcon = GUIUTIL_CreateLabel(this, NULL);
    pIcon->setObjectName("MsgBoxIcon");
    QPixmap Pix;
    // If the icon cannot be turned into a 64x64 pixmap, the label stays empty but still takes
    // column 0.
    if (GUIUTIL_IconToPixmap(style()->standardIcon(_IconOf(pPara->IconKind)), &Pix, 64, 64) == 0) {
      pIcon->setPixmap(Pix);
      pIcon->setFixedSize(pIcon->sizeHint());
    }
  }
  _pLabel = GUIUTIL_CreateLabel(this, NULL);
  _pLabel->setObjectName("MsgBoxText");
  // Freed and set to null in closeEvent, so the destructor does not free the same block a second
  // time.
  _sHtml = (char*)SYS_MEM_AllocEx(MSGBOX_HTML_SIZE, "Temp. MsgBox string");
  if (_sHtml) {
    // Long words are broken with MSGBOX_BREAK marks before the HTML conversion; _SlotOnCopy
    // removes them again.
    std::string Text = MSGBOX_BreakLongWords(pPara->sText);
    int HasLink = GUIUTIL_TextToHtml(Text.c_str(), _sHtml, MSGBOX_HTML_SIZE);
    GUIUTIL_SetRichTextLabel(_pLabel, 1, HasLink);
    _pLabel->setText(QString::fromUtf8(_sHtml));
  } else {
    _pLabel->setText("<Insufficient memory for message box>");
  }
  _pLabel->setWordWrap(true);
  if (pPara->sCheckBox) {
    _pCheckBox = new QCheckBox(GUIUTIL_FromLocal8Bit(pPara->sCheckBox), this);
    _pCheckBox->setChecked(pPara->CheckBoxInit != 0);
  }
  if (pPara->sBtn0) {
    _pBtn0 = GUIUTIL_CreateFixedPushButton(this, pPara->sBtn0);
    connect(_pBtn0, &QPushButton::released, this, &DIALOG_CustMsgBox::_SlotOnBtn0);
  }
  if (pPara->sBtn1) {
    _pBtn1 = GUIUTIL_CreateFixedPushButton(this, pPara->sBtn1);
    connect(_pBtn1, &QPushButton::released, this, &DIALOG_CustMsgBox::_SlotOnBtn1);
  }
  QGridLayout* pBtnLayout = new QGridLayout;
  pBtnLayout->setContentsMargins(0, 0, 0, 0);
  if (_pBtn0) {
    pBtnLayout->addWidget(_pBtn0, 0, 0);
  }
  if (_pBtn1) {
    pBtnLayout->addWidget(_pBtn1, 0, 1);
  }
  QWidget* pBtnRow = new QWidget(this);
  pBtnRow->setLayout(pBtnLayout);
  pBtnRow->setContentsMargins(0, 0, 0, 0);
  QGridLayout* pLayout = new QGridLayout(this);
  if (pIcon) {
    pLayout->addWidget(pIcon, 0, 0);
  }
  pLayout->addWidget(_pLabel, 0, 1);
  if (_pCheckBox) {
    pLayout->addWidget(_pCheckBox, 1, 1);
  }
  // The button row stays in row 2 whether or not the check box is present, and it spans from
  // column 1 to the last column, aligned right.
  pLayout->addWidget(pBtnRow, 2, 1, 1, -1, Qt::AlignRight);
  GUIUTIL_SetStayOnTop(this, 1);
  setModal(true);
  if (pPara->TimeoutMs > 0) {
    _pTimer = new QTimer(this);
    _pTimer->setInterval(MSGBOX_TICK_MS);
    connect(_pTimer, &QTimer::timeout, this, &DIALOG_CustMsgBox::_SlotOnTimer);
    _pTimer->start();
  }
  // The box deletes itself once closed, so DIALOG_ShowCustMsgBox never deletes pBox.
  setAttribute(Qt::WA_DeleteOnClose);
  // The title sets the minimum width that _FitScreen reads, so it must come first.
  _SetTitle(pPara->sTitle);
  _FitScreen();
  // This preset is what a close without a button reports (Escape, the window's close button or the
  // timeout); _SlotOnBtn0 and _SlotOnBtn1 overwrite it.
  pPara->Result = pPara->DefaultResult;
  QShortcut* pCopy = new QShortcut(QKeySequence("Ctrl+C"), this);
  connect(pCopy, &QShortcut::activated, this, &DIALOG_CustMsgBox::_SlotOnCopy);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  show();
}

DIALOG_CustMsgBox::~DIALOG_CustMsgBox() {
  SYS_MEM_Free(_sHtml);
}

/* Room for the box's frame beside the screen's available area, which the
 * box's own size leaves out. */
#define _FRAME_ROOM 40

// Takes the available width of the parent's screen, else the box's own screen, else the primary
// screen, minus _FRAME_ROOM, and never less than 200. For example, 1920 becomes 1880; 640 is used
// when there is no screen.
int DIALOG_CustMsgBox::_MaxWidth() const {
  const QScreen* pScreen = parentWidget() ? parentWidget()->screen() : screen();
  if (pScreen == nullptr) {
    pScreen = QGuiApplication::primaryScreen();
  }
  int w = pScreen ? pScreen->availableGeometry().width() - _FRAME_ROOM : 640;
  return w > 200 ? w : 200;
}

void DIALOG_CustMsgBox::_SetTitle(const char* sTitle) {
  QString s = GUIUTIL_FromLocal8Bit(sTitle);
  setWindowTitle(s);
  // For example, a title 300 pixels wide asks for 450, capped at _MaxWidth().
  setMinimumWidth(std::min(GUIUTIL_GetTextWidth(this, s) + 150, _MaxWidth()));
}

/* The box takes the size its text asks for, wrapped, within the screen's
 * width; the label's lines then take the height they need at that width. */
void DIALOG_CustMsgBox::_FitScreen() {
  QSize Size = sizeHint();
  // The size hint's width is capped at the screen width but never goes below the title's minimum.
  // The height comes from the layout's height-for-width, so the wrapped label gets every line it
  // needs.
  int w = std::max(std::min(Size.width(), _MaxWidth()), minimumWidth());
  int h = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : Size.height();
  setFixedSize(w, h);
}

void DIALOG_CustMsgBox::_SlotOnBtn0() {
  _pPara->Result = 0;
  close();
}

void DIALOG_CustMsgBox::_SlotOnBtn1() {
  _pPara->Result = 1;
  close();
}

void DIALOG_CustMsgBox::_SlotOnTimer() {
  char acTitle[MSGBOX_TITLE_SIZE];
  // MSGBOX_CountdownTick lowers _pPara->TimeoutMs and builds the countdown title. Re-setting the
  // title also re-sets the minimum width.
  int Closing = MSGBOX_CountdownTick(&_pPara->TimeoutMs, _pPara->sTitle, acTitle, sizeof(acTitle));
  _SetTitle(acTitle);
  if (Closing) {
    close();
  }
}

void DIALOG_CustMsgBox::_SlotOnCopy() {
  QTextDocument Doc;
  Doc.setHtml(_pLabel->text());
  // The label's HTML is read back as plain text, and the word-break marks added in the constructor
  // are removed.
  QString Plain = Doc.toPlainText().remove(QString::fromUtf8(MSGBOX_BREAK));
  std::string s = MSGBOX_BuildCopyText(windowTitle().toLocal8Bit().constData(),
                                       Plain.toLocal8Bit().constData(),
                                       _pBtn0 ? _pBtn0->text().toLocal8Bit().constData() : NULL,
                                       _pBtn1 ? _pBtn1->text().toLocal8Bit().constData() : NULL);
  QApplication::clipboard()->setText(QString::fromLocal8Bit(s.c_str()), QClipboard::Clipboard);
}

void DIALOG_CustMsgBox::closeEvent(QCloseEvent* pEvent) {
  // Only a close from the window system counts as a cancel. The close() calls made by the buttons
  // and the timer are not spontaneous.
  if (pEvent->spontaneous()) {
    _pPara->Cancelled = 1;
  }
  if (_pCheckBox) {
    _pPara->CheckBoxResult = _pCheckBox->isChecked() ? 1 : 0;
  }
  if (_pTimer) {
    _pTimer->stop();
  }
  SYS_MEM_Free(_sHtml);
  _sHtml = nullptr;
  pEvent->accept();
}

// Escape goes through close() rather than QDialog's hide, so closeEvent still records the check
// box and stops the timer.
void DIALOG_CustMsgBox::reject() {
  _pPara->Cancelled = 1;
  close();
}

// Rec lives on the stack across exec(), which returns only after the box has closed and written
// its results into Rec.
int DIALOG_ShowCustMsgBox(QWidget* pParent, const CUST_MSG_BOX_PARA* pPara) {
  DIALOG_MSG_BOX_REC Rec;
  MSGBOX_FromBridge(&Rec, pPara);
  DIALOG_CustMsgBox* pBox = new DIALOG_CustMsgBox(pParent, &Rec);
  pBox->exec();
  return MSGBOX_ToBridge(&Rec, pPara);
}
