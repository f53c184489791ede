/*
 * Ondara's widget kit.
 */
#include "widgets.h"

#include "gui_bridge.h"
#include "gui_logic.h"
#include "util/util.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>

#include <string.h>

#include <vector>

/*********************************************************************
 * Widget factory
 */
static QString _Latin1(const char* s) {
  // Null text becomes an empty string, so every factory below can pass its argument straight
  // through; Latin-1 maps each byte to one character, unlike GUIUTIL_FromLocal8Bit, which uses the
  // local 8-bit encoding.
  return QString::fromLatin1(s ? s : "");
}

QLabel* GUIUTIL_CreateLabel(QWidget* pParent, const char* sText) {
  QLabel* p = new QLabel(pParent);
  if (sText) {
    p->setText(_Latin1(sText));
  }
  return p;
}

QPushButton* GUIUTIL_CreatePushButton(QWidget* pParent, const char* sText) {
  QPushButton* p = new QPushButton(pParent);
  if (sText) {
    p->setText(_Latin1(sText));
  }
  // Auto-default lets the button act as the dialog's default button while it has focus, so Enter
  // presses it.
  p->setAutoDefault(true);
  return p;
}

QPushButton* GUIUTIL_CreateFixedPushButton(QWidget* pParent, const char* sText) {
  QPushButton* p = GUIUTIL_CreatePushButton(pParent, sText);
  // The size is fixed to the hint for the text set just above; a later text change keeps the old
  // size.
  p->setFixedSize(p->sizeHint());
  return p;
}

QCheckBox* GUIUTIL_CreateCheckBox(QWidget* pParent, const char* sText) {
  QCheckBox* p = new QCheckBox(pParent);
  if (sText) {
    p->setText(_Latin1(sText));
  }
  return p;
}

void GUIUTIL_TabFocusToolButtons(QToolBar* pBar) {
  for (QAction* pAction : pBar->actions()) {
    // qobject_cast yields null for actions shown by anything other than a QToolButton (separators,
    // embedded widgets), and those are skipped.
    if (QToolButton* p = qobject_cast<QToolButton*>(pBar->widgetForAction(pAction))) {
      // Tab focus only: a click on a tool button does not take the focus away from the field being
      // edited.
      p->setFocusPolicy(Qt::TabFocus);
    }
  }
}

QRadioButton* GUIUTIL_CreateRadioButton(QWidget* pParent, const char* sText, int Checked) {
  QRadioButton* p = new QRadioButton(pParent);
  if (sText) {
    p->setText(_Latin1(sText));
  }
  // Any nonzero Checked counts as checked.
  p->setChecked(Checked != 0);
  return p;
}

void GUIUTIL_AddComboItems(QComboBox* pBox, const GUIUTIL_COMBO_ENTRY* paEntry, unsigned Count) {
  if (pBox == NULL || paEntry == NULL) {
    return;
  }
  // Stops after Count entries or at the first entry with null text, whichever comes first, so a
  // table ended by a null entry may be passed with a generous Count.
  for (unsigned i = 0; i < Count && paEntry[i].sText; i++) {
    pBox->addItem(_Latin1(paEntry[i].sText));
  }
}

QComboBox* GUIUTIL_CreateComboBox(QWidget* pParent, const GUIUTIL_COMBO_ENTRY* paEntry,
                                  unsigned Count) {
  QComboBox* p = new QComboBox(pParent);
  p->setEditable(false);
  // With Count zero the entry table is never read, so it may be null.
  if (Count) {
    GUIUTIL_AddComboItems(p, paEntry, Count);
  }
  return p;
}

QLineEdit* GUIUTIL_CreateLineEdit(QWidget* pParent, const char* sText, int ReadOnly) {
  CustLineEdit* p = new CustLineEdit(pParent);
  if (sText) {
    p->setText(_Latin1(sText));
  }
  // Only exactly 1 makes the field read-only; other nonzero values leave it editable. The
  // transparent base lets the read-only field blend into its background.
  if (ReadOnly == 1) {
    p->setReadOnly(true);
    GUIUTIL_SetTransparentBase(p);
  }
  p->setMinimumWidth(150);
  return p;
}

QGroupBox* GUIUTIL_CreateGroupBox(QWidget* pParent, const char* sTitle, QLayout* pLayout) {
  QGroupBox* p = new QGroupBox(pParent);
  if (sTitle) {
    p->setTitle(_Latin1(sTitle));
  }
  if (pLayout) {
    p->setLayout(pLayout);
  }
  return p;
}

QGridLayout* GUIUTIL_CreateGridLayout(QWidget* pParent) {
  return new QGridLayout(pParent);
}

QGridLayout* GUIUTIL_CreateGridLayoutEx(QWidget* pParent, const int aMargin[4]) {
  QGridLayout* p = new QGridLayout(pParent);
  // The array is read in Qt's order: left, top, right, bottom.
  p->setContentsMargins(aMargin[0], aMargin[1], aMargin[2], aMargin[3]);
  return p;
}

QWidget* GUIUTIL_CreateWidget(QWidget* pParent, QLayout* pLayout) {
  QWidget* p = new QWidget(pParent);
  if (pLayout) {
    p->setLayout(pLayout);
  }
  return p;
}

QMenu* GUIUTIL_CreateMenu(QWidget* pParent, const char* sTitle, QMenuBar* pMenuBar) {
  QMenu* p = new QMenu(pParent);
  if (sTitle) {
    p->setTitle(_Latin1(sTitle));
  }
  if (pMenuBar) {
    pMenuBar->addMenu(p);
  }
  return p;
}

QAction* GUIUTIL_CreateAction(QObject* pParent, QMenu* pMenu, const char* sText,
                              const char* sShortcut) {
  QAction* p = new QAction(pParent);
  if (sText) {
    p->setText(_Latin1(sText));
  }
  if (sShortcut) {
    p->setShortcut(QKeySequence(_Latin1(sShortcut)));
  }
  if (pMenu) {
    pMenu->addAction(p);
  }
  return p;
}

QTableWidget* GUIUTIL_CreateTable(QWidget* pParent, const GUIUTIL_TABLE_COLUMN* paColumn,
                                  int NumColumns, int MinWidth) {
  QTableWidget* p = new QTableWidget(pParent);
  if (MinWidth) {
    p->setMinimumWidth(MinWidth);
  }
  p->setColumnCount(NumColumns);
  p->setRowCount(0);
  // Users never edit cells through the view, and a click always selects one whole row.
  p->setEditTriggers(QAbstractItemView::NoEditTriggers);
  p->setSelectionBehavior(QAbstractItemView::SelectRows);
  p->setSelectionMode(QAbstractItemView::SingleSelection);
  // A null column table leaves the header items unset while the column count still stands.
  for (int i = 0; paColumn && i < NumColumns; i++) {
    QTableWidgetItem* pItem = new QTableWidgetItem(_Latin1(paColumn[i].sTitle));
    if (paColumn[i].Alignment) {
      pItem->setTextAlignment(Qt::Alignment(paColumn[i].Alignment));
    }
    p->setHorizontalHeaderItem(i, pItem);
  }
  p->horizontalHeader()->setMinimumSectionSize(1);
  p->horizontalHeader()->setHighlightSections(false);
  p->resizeColumnsToContents();
  p->verticalHeader()->hide();
  // Every row takes the header's minimum section size, which keeps the rows as low as the style
  // allows.
  p->verticalHeader()->setDefaultSectionSize(p->verticalHeader()->minimumSectionSize());
  p->setShowGrid(false);
  p->setFont(QApplication::font());
  return p;
}

/*********************************************************************
 * Texts, labels, windows
 */
QString GUIUTIL_FromLocal8Bit(const char* sText) {
  return QString::fromLocal8Bit(sText ? sText : "");
}

// Nothing is written for a null or zero-sized destination; otherwise UTIL_CopyString receives the
// buffer size as its bound.
void GUIUTIL_ToLocal8Bit(char* sDest, QString s, unsigned Size) {
  if (sDest == NULL || Size == 0) {
    return;
  }
  UTIL_CopyString(sDest, s.toLocal8Bit().constData(), Size);
}

void GUIUTIL_SetRichTextLabel(QLabel* pLabel, int LinksByMouse, int LinksByKeyboard) {
  pLabel->setTextFormat(Qt::RichText);
  Qt::TextInteractionFlags Flags = Qt::NoTextInteraction;
  if (LinksByMouse) {
    Flags |= Qt::LinksAccessibleByMouse;
  }
  if (LinksByKeyboard) {
    Flags |= Qt::LinksAccessibleByKeyboard;
  }
  pLabel->setTextInteractionFlags(Flags);
  // With external links opened by the label itself, a link click goes to the desktop's handler;
  // with both flags zero the links are shown but cannot be activated.
  pLabel->setOpenExternalLinks(true);
}

int GUIUTIL_GetTextWidth(const QWidget* pWidget, const QString& sText) {
  return pWidget->fontMetrics().horizontalAdvance(sText);
}

int GUIUTIL_IconToPixmap(const QIcon& Icon, QPixmap* pPixmap, int Width, int Height) {
  // Tries the asked size, then halves both sides until a pixmap fits or a side drops below 8; for
  // 64x48 it tries 64x48, 32x24 and 16x12, then stops at 8x6. Returns 0 with *pPixmap set, else -1
  // with *pPixmap untouched.
  while (Width >= 8 && Height >= 8) {
    QPixmap Pixmap = Icon.pixmap(QSize(Width, Height), QIcon::Normal, QIcon::Off);
    if (!Pixmap.isNull() && Pixmap.width() <= Width && Pixmap.height() <= Height) {
      *pPixmap = Pixmap;
      return 0;
    }
    Width /= 2;
    Height /= 2;
  }
  return -1;
}

void GUIUTIL_SetStayOnTop(QWidget* pWidget, int OnOff) {
  // In Qt, changing the window flags of a shown window hides it, so such a window has to be shown
  // again.
  pWidget->setWindowFlag(Qt::WindowStaysOnTopHint, OnOff != 0);
}

void GUIUTIL_SetTransparentBase(QWidget* pWidget) {
  QPalette Palette = pWidget->palette();
  // QPalette::All sets the base for the active, inactive and disabled groups at once.
  Palette.setBrush(QPalette::All, QPalette::Base, QBrush(Qt::transparent, Qt::SolidPattern));
  pWidget->setPalette(Palette);
}

int GUIUTIL_OpenUrl(const char* sUrl) {
  // 0 when the desktop accepted the URL, -1 otherwise; the URL text is read as Latin-1.
  return QDesktopServices::openUrl(QUrl(_Latin1(sUrl))) ? 0 : -1;
}

static int _FileDialog(int Save, QWidget* pParent, char* sBuffer, unsigned Size,
                       const char* sCaption, const char* sStartPath, const char* sFilter,
                       const char* sSelFilter) {
  if (sBuffer == NULL || Size == 0) {
    return -1;
  }
  // The start path may be the buffer itself: read it before anything is written.
  QString sStart = GUIUTIL_FromLocal8Bit(sStartPath);
  // sSel carries the initially chosen filter in and the filter the user picked out, which the save
  // form then uses to pick the extension.
  QString sSel = _Latin1(sSelFilter);
  QString sPath =
      Save ? QFileDialog::getSaveFileName(pParent, _Latin1(sCaption), sStart, _Latin1(sFilter), &sSel)
           : QFileDialog::getOpenFileName(pParent, _Latin1(sCaption), sStart, _Latin1(sFilter), &sSel);
  // A cancelled dialog returns an empty path; the buffer is cleared so the caller does not mistake
  // a start path left in it for a chosen file.
  if (sPath.isEmpty()) {
    sBuffer[0] = 0;
    return -1;
  }
  // The whole answer first, the save form's extension included: a path cut
  // to the caller's buffer would name another file.
  QByteArray Path = QDir::toNativeSeparators(sPath).toLocal8Bit();
  // The 257 extra zero bytes leave room for an appended extension and keep the copied path
  // NUL-terminated.
  std::vector<char> aWhole((size_t)Path.size() + 257, 0);
  memcpy(aWhole.data(), Path.constData(), (size_t)Path.size());
  if (Save) {
    GUIUTIL_ApplySaveExtension(aWhole.data(), (unsigned)aWhole.size(),
                               sSel.toLatin1().constData());
  }
  // Length is taken after the extension is added; with Size 260 a 260-character path is refused
  // because its NUL would need a 261st byte.
  size_t Len = strlen(aWhole.data());
  if (Len >= Size) {
    return GUI_RefusePathTooLong(sBuffer, Size, Len);
  }
  // Len + 1 copies the terminating NUL as well.
  memcpy(sBuffer, aWhole.data(), Len + 1);
  return 0;
}

int GUIUTIL_GetOpenFileName(QWidget* pParent, char* sBuffer, unsigned Size, const char* sCaption,
                            const char* sStartPath, const char* sFilter, const char* sSelFilter) {
  return _FileDialog(0, pParent, sBuffer, Size, sCaption, sStartPath, sFilter, sSelFilter);
}

int GUIUTIL_GetSaveFileName(QWidget* pParent, char* sBuffer, unsigned Size, const char* sCaption,
                            const char* sStartPath, const char* sFilter, const char* sSelFilter) {
  return _FileDialog(1, pParent, sBuffer, Size, sCaption, sStartPath, sFilter, sSelFilter);
}

// A handler installed before the kit's (a test harness that fails on Qt's
// warnings) still gets every message; without one they are discarded.
static QtMessageHandler _pfKeptHandler;

static void _DiscardMessage(QtMsgType Type, const QMessageLogContext& Context, const QString& s) {
  // Messages reach the handler that was installed before the kit's; with none kept they go
  // nowhere.
  if (_pfKeptHandler) {
    _pfKeptHandler(Type, Context, s);
  }
}

void GUIUTIL_InitApplication(void) {
  // Qt hands back its default handler when none of ours was installed;
  // asking twice tells the two apart.
  QtMessageHandler pfPrev = qInstallMessageHandler(nullptr);
  QtMessageHandler pfDefault = qInstallMessageHandler(nullptr);
  // A second call of this function finds the kit's own handler installed and keeps the handler
  // remembered the first time.
  if (pfPrev != _DiscardMessage) {
    _pfKeptHandler = pfPrev != pfDefault ? pfPrev : nullptr;
  }
  qInstallMessageHandler(_DiscardMessage);
  QFont Font = QApplication::font();
  // The 8-point font applies to every QWidget subclass created afterwards.
  Font.setPointSize(8);
  QApplication::setFont(Font, "QWidget");
}

/*********************************************************************
 * Built-in images
 */
static void _LoadIconResource() {
  static bool _Done;
  // Q_INIT_RESOURCE runs only once per process, whichever icon function needs it first.
  if (!_Done) {
    Q_INIT_RESOURCE(ondara_icons); // the resource lives in a static library
    _Done = true;
  }
}

QIcon APP_GetNamedIcon(const char* sResource) {
  _LoadIconResource();
  return QIcon(QString::fromLatin1(sResource));
}

QIcon APP_GetIcon(int n) {
  static QIcon _aIcon[APP_NUM_ICONS];
  static bool _Loaded;
  // An out-of-range index returns an empty icon without loading anything.
  if (n < 0 || n >= APP_NUM_ICONS) {
    return QIcon();
  }
  if (!_Loaded) {
    _LoadIconResource();
    // All icons are loaded on the first valid call and cached; n = 3 reads
    // ":/ondara/icons/icon_03.png".
    for (int i = 0; i < APP_NUM_ICONS; i++) {
      _aIcon[i] = QIcon(QString::asprintf(":/ondara/icons/icon_%02d.png", i));
    }
    _Loaded = true;
  }
  return _aIcon[n];
}

/*********************************************************************
 * CustComboBox
 */
CustComboBox::CustComboBox(QWidget* pParent) : QComboBox(pParent) {
  _paItem = (CUST_COMBO_ITEM*)SYS_MEM_Alloc(CUST_COMBO_FIRST_BLOCK * sizeof(CUST_COMBO_ITEM));
  // A failed allocation leaves capacity zero, so the first _Reserve tries to allocate again.
  _Capacity = _paItem ? CUST_COMBO_FIRST_BLOCK : 0; // else the first AddItem tries again
}

CustComboBox::~CustComboBox() {
  SYS_MEM_Free(_paItem);
}

int CustComboBox::_Reserve(int NumMore) {
  // Enough free room already: the array stays as it is.
  if (_Capacity - _NumItems >= NumMore) {
    return 0;
  }
  // Grows by NumMore or by CUST_COMBO_FIRST_BLOCK, whichever is larger, capped at
  // CUST_COMBO_MAX_ITEMS.
  int NewCapacity = _Capacity + (NumMore > CUST_COMBO_FIRST_BLOCK ? NumMore : CUST_COMBO_FIRST_BLOCK);
  if (NewCapacity > CUST_COMBO_MAX_ITEMS) {
    NewCapacity = CUST_COMBO_MAX_ITEMS;
  }
  // -1 when even the cap cannot hold the new items, -2 when the allocation fails; in both cases
  // the old array and its items are kept.
  if (NewCapacity - _NumItems < NumMore) {
    return -1;
  }
  CUST_COMBO_ITEM* p = (CUST_COMBO_ITEM*)SYS_MEM_Alloc(NewCapacity * sizeof(CUST_COMBO_ITEM));
  if (p == NULL) {
    return -2;
  }
  if (_NumItems) {
    // Records are copied bytewise, which works because each one holds its text in an inline array.
    memcpy(p, _paItem, _NumItems * sizeof(CUST_COMBO_ITEM));
  }
  SYS_MEM_Free(_paItem);
  _paItem = p;
  _Capacity = NewCapacity;
  return 0;
}

int CustComboBox::AddItem(const char* sText, U32 Data) {
  if (_Reserve(1) != 0) {
    return -1;
  }
  CUST_COMBO_ITEM* p = &_paItem[_NumItems];
  // Clearing first leaves every byte of the text array after the string at zero.
  memset(p, 0, sizeof(*p));
  UTIL_CopyString(p->acText, sText ? sText : "", sizeof(p->acText));
  p->Data = Data;
  _NumItems++;
  // Blocking signals keeps addItem from emitting a change of the current index (the first item
  // becomes current); the previous blocking state is restored so a caller that blocked signals
  // keeps them blocked.
  bool WasBlocked = blockSignals(true);
  addItem(GUIUTIL_FromLocal8Bit(p->acText));
  blockSignals(WasBlocked);
  return 0;
}

U32* CustComboBox::GetCurItemData() {
  int i = currentIndex();
  // A record index matches the combo index only while items are added through AddItem alone. The
  // pointer aims into the array, which the next AddItem may move.
  return (i >= 0 && i < _NumItems) ? &_paItem[i].Data : NULL;
}

const CUST_COMBO_ITEM* CustComboBox::GetRecord(int i) const {
  return (i >= 0 && i < _NumItems) ? &_paItem[i] : NULL;
}

/*********************************************************************
 * CustLineEdit
 */
int CustLineEdit::_VersionChecked;
int CustLineEdit::_IsWindows10;

CustLineEdit::CustLineEdit(QWidget* pParent) : QLineEdit(pParent) {
  // The Windows version is asked once and cached in statics shared by all line edits.
  if (!_VersionChecked) {
    _IsWindows10 = SYS_GetWindowsVersion() == SYS_WINVER_10;
    _VersionChecked = 1;
  }
}

void CustLineEdit::changeEvent(QEvent* pEvent) {
  // Only on Windows 10, and only on enable changes: a disabled field gets a light grey border and
  // a transparent background, an enabled one goes back to the default style; repaint redraws it at
  // once.
  if (_IsWindows10 && pEvent->type() == QEvent::EnabledChange) {
    if (isEnabled()) {
      setStyleSheet(QString());
    } else {
      setStyleSheet(QStringLiteral(
          "QLineEdit{border: 1px solid #CCCCCC; background-color: transparent;} "
          "QLineEdit:hover{border: 1px solid #CCCCCC; background-color: transparent;}"));
    }
    setPalette(QPalette());
    repaint();
  }
  // The line edit needs its change events too (font, layout direction,
  // activation): swallowing them left the text laid out in the old font.
  QLineEdit::changeEvent(pEvent);
}

/*********************************************************************
 * TIFSpeedComboBox
 */
static const U32 _aSpeedHz[TIF_NUM_SPEEDS] = {
    1000,     5000,     10000,    20000,    30000,    50000,    100000,   200000,   300000,
    400000,   500000,   600000,   750000,   900000,   1000000,  1334000,  1600000,  2000000,
    2667000,  3200000,  4000000,  4800000,  5334000,  6000000,  8000000,  9600000,  12000000,
    15000000, 20000000, 25000000, 30000000, 40000000, 50000000};

#define _TYPED_SPEED_SIZE 16 /* 15 characters and the NUL */

U32 TIF_HzToKHz(U32 Hz) {
  // Rounds to the nearest kHz, halves up, in 64 bits so values near 0xFFFFFFFF do not wrap:
  // 1334000 gives 1334, 1500 gives 2, 499 gives 0.
  return (U32)(((U64)Hz + 500) / 1000);
}

const U32* TIF_GetSpeedTable(void) {
  // The static table of TIF_NUM_SPEEDS entries; never null.
  return _aSpeedHz;
}

TIFSpeedComboBox::TIFSpeedComboBox(QWidget* pParent)
    : QComboBox(pParent), _paSpeedHz(_aSpeedHz), _NumSpeeds(TIF_NUM_SPEEDS) {
  setEditable(true);
  // A typed speed becomes the custom entry, never an item of its own.
  setInsertPolicy(QComboBox::NoInsert);
  // The validator is owned by the combo box; its pattern is set in _UpdateItems.
  _pValidator = new QRegularExpressionValidator(this);
  // The end of editing is ours alone: the combo box's own handler selected
  // the entry whose text was typed, also when that was the custom speed
  // while another entry was chosen.
  disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
  connect(lineEdit(), &QLineEdit::editingFinished, this,
          &TIFSpeedComboBox::_SlotOnCustSpeedEntered);
  // Each change of the current index emits SignalSpeedChanged, except during the blocked rebuild
  // in _UpdateItems.
  connect(this, &QComboBox::currentIndexChanged, this, &TIFSpeedComboBox::SignalSpeedChanged);
  _UpdateItems();
}

I32 TIFSpeedComboBox::GetSpeedHz() {
  int i = currentIndex();
  if (i < 0) {
    return -1;
  }
  // While a custom speed exists it is item 0 and the table entries sit one index later; 7000 kHz
  // custom returns 7000000, and anything above 0x7FFFFFFF Hz is clamped so the result never reads
  // as the -1 of "none".
  if (_CustomKHz) {
    if (i == 0) {
      U64 Hz = (U64)_CustomKHz * 1000;
      return Hz > 0x7FFFFFFF ? 0x7FFFFFFF : (I32)Hz;
    }
    i--;
  }
  return i < _NumSpeeds ? (I32)_paSpeedHz[i] : -1;
}

I32 TIFSpeedComboBox::GetSpeedKHz() {
  I32 Hz = GetSpeedHz();
  return Hz < 0 ? -1 : (I32)TIF_HzToKHz((U32)Hz);
}

void TIFSpeedComboBox::SetSpeedHz(U32 Hz) {
  // 0xFFFFFFFF means "no speed"; a speed equal to the custom one returns at once and leaves the
  // current selection as it is.
  if (Hz == 0xFFFFFFFFu || (_CustomKHz && (U64)Hz == (U64)_CustomKHz * 1000)) {
    return;
  }
  for (int i = 0; i < _NumSpeeds; i++) {
    if (_paSpeedHz[i] == Hz) {
      setCurrentIndex(i + (_CustomKHz ? 1 : 0));
      return;
    }
  }
  // A speed missing from the table becomes the custom one, rounded to kHz: 7000000 Hz turns into a
  // first item "7000".
  setCurrentIndex(0);
  _CustomKHz = TIF_HzToKHz(Hz);
  _UpdateItems();
}

void TIFSpeedComboBox::SetSpeedKHz(U32 KHz) {
  if (KHz == 0xFFFFFFFFu || KHz == _CustomKHz) {
    return;
  }
  for (int i = 0; i < _NumSpeeds; i++) {
    // Table entries are compared after rounding, so 1334 selects the 1334000 Hz entry.
    if (TIF_HzToKHz(_paSpeedHz[i]) == KHz) {
      setCurrentIndex(i + (_CustomKHz ? 1 : 0));
      return;
    }
  }
  setCurrentIndex(0);
  _CustomKHz = KHz;
  _UpdateItems();
}

void TIFSpeedComboBox::_UpdateItems() {
  // The speed is read before clear() so it can be chosen again; -1 (nothing current) maps to
  // 0xFFFFFFFF, which SetSpeedHz ignores.
  I32 Hz = GetSpeedHz();
  bool WasBlocked = blockSignals(true);
  clear();
  if (_CustomKHz) {
    addItem(QString::number(_CustomKHz));
  }
  U32 MaxKHz = 0;
  for (int i = 0; i < _NumSpeeds; i++) {
    U32 KHz = TIF_HzToKHz(_paSpeedHz[i]);
    addItem(QString::number(KHz));
    MaxKHz = KHz > MaxKHz ? KHz : MaxKHz;
  }
  blockSignals(WasBlocked);
  int NumDigits = 1;
  // Counts the digits of the largest table speed in kHz: 50000 gives 5, so at most five digits, or
  // none, can be typed.
  for (U32 v = MaxKHz; v >= 10; v /= 10) {
    NumDigits++;
  }
  _pValidator->setRegularExpression(
      QRegularExpression(QRegularExpression::anchoredPattern(QString::asprintf("[0-9]{0,%d}", NumDigits))));
  lineEdit()->setValidator(_pValidator);
  // A table speed is reselected at its shifted index; a custom speed returns early in SetSpeedHz,
  // item 0 having become current when it was added.
  SetSpeedHz(Hz < 0 ? 0xFFFFFFFFu : (U32)Hz);
}

void TIFSpeedComboBox::_SlotOnCustSpeedEntered() {
  char ac[_TYPED_SPEED_SIZE];
  GUIUTIL_ToLocal8Bit(ac, lineEdit()->text(), sizeof(ac));
  U32 KHz;
  // Empty or unparsable text falls back to the first table speed, 1 kHz.
  if (ac[0] && UTIL_ParseU32(ac, &KHz) == 0) {
    SetSpeedKHz(KHz);
  } else {
    SetSpeedKHz(TIF_HzToKHz(_paSpeedHz[0]));
  }
  // The field shows the speed now selected, not what was typed.
  lineEdit()->setText(itemText(currentIndex()));
  // Emitted after every finished edit, even when the speed did not change and in addition to any
  // emission caused by an index change.
  emit SignalSpeedChanged();
}
