/*
 * Text view, its line area and the dock title bar.
 */
#include "text_view.h"

#include "util/util.h"
#include "widgets.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDockWidget>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QToolBar>

#include <stdarg.h>

/*********************************************************************
 * Line area
 */
CustTextArea::CustTextArea(QWidget* pParent, int MaxLines) : QWidget(pParent) {
  // The lock guards the ring, the selection and the match, because AddLine may run on a thread
  // other than the GUI thread.
  _hLock = SYS_MUTEX_Create(NULL);
  // A MaxLines of zero or less still keeps one line, so the ring is never empty once a line exists
  // and the modulo in _Line never divides by zero.
  _MaxLines = MaxLines > 0 ? MaxLines : 1;
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The fixed-pitch font makes every character one cell wide, so a position maps to pixels as
  // TEXTAREA_MARGIN plus Col times the cell width. Both sizes are forced to at least 1 because
  // PosAt and paintEvent divide by them.
  _CellWidth = fontMetrics().horizontalAdvance(QLatin1Char('M'));
  _CellHeight = fontMetrics().height();
  if (_CellWidth < 1) {
    _CellWidth = 1;
  }
  if (_CellHeight < 1) {
    _CellHeight = 1;
  }
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
}

CustTextArea::~CustTextArea() {
  SYS_MUTEX_Delete(&_hLock);
}

void CustTextArea::AddLine(const char* sText, unsigned Len) {
  Lock();
  // A null text stores an empty line. Otherwise exactly Len bytes are copied, zero bytes included.
  std::string s(sText ? sText : "", sText ? Len : 0);
  // Until the ring reaches _MaxLines it only grows and _First stays 0.
  if ((int)_aRing.size() < _MaxLines) {
    _aRing.push_back(std::move(s));
    _Count++;
  } else {
    // Full: the oldest line goes, and positions move up with the text.
    _aRing[_First] = std::move(s);
    // With MaxLines 3 holding A, B, C and _First 0, adding D overwrites slot 0 and moves _First to
    // 1, so _Line(0..2) yields B, C, D while _Count stays 3.
    _First = (_First + 1) % (int)_aRing.size();
    // Line numbers count from the oldest line, so the selection and the match move up by one.
    _SelFrom.Line--;
    _SelTo.Line--;
    _Match.Line--;
    // If either selection end scrolled off, the whole selection is dropped rather than clamped.
    if (_SelFrom.Line < 0 || _SelTo.Line < 0) {
      _SelFrom = _SelTo = {0, 0};
    }
    if (_Match.Line < 0) {
      _MatchLen = 0;
    }
  }
  Unlock();
  // _Updated is atomic and is set outside the lock. The view's _OnUpdateGUI takes it to decide
  // whether to emit SignalTextUpdated.
  _Updated = true;
}

void CustTextArea::Clear() {
  std::string Last;
  Lock();
  // The last line is copied under the lock, and the line callback is then called with the lock
  // released.
  bool HadLines = _Count > 0;
  if (HadLines) {
    Last = _Line(_Count - 1);
  }
  Unlock();
  if (HadLines && _pfLine) {
    _pfLine(Last.c_str(), (unsigned)Last.size());
  }
  Lock();
  _aRing.clear();
  _First = _Count = 0;
  _SelFrom = _SelTo = {0, 0};
  _MatchLen = 0;
  Unlock();
  _Updated = true;
}

std::vector<std::string> CustTextArea::GetLines() {
  Lock();
  std::vector<std::string> a;
  // The copies come out oldest first through _Line, so callers can search or copy them without
  // holding the lock.
  a.reserve(_Count);
  for (int i = 0; i < _Count; i++) {
    a.push_back(_Line(i));
  }
  Unlock();
  return a;
}

int CustTextArea::GetNumLines() {
  Lock();
  int n = _Count;
  Unlock();
  return n;
}

// The ring is scanned in storage order, which does not matter for a maximum. The byte length is
// what the view uses to size the area in cells.
int CustTextArea::GetLongestLine() {
  Lock();
  size_t n = 0;
  for (const std::string& s : _aRing) {
    n = s.size() > n ? s.size() : n;
  }
  Unlock();
  return (int)n;
}

bool CustTextArea::HasSelection() {
  Lock();
  // The selection is empty when both ends coincide; otherwise the ends may be in either order.
  bool r = _SelFrom.Line != _SelTo.Line || _SelFrom.Col != _SelTo.Col;
  Unlock();
  return r;
}

void CustTextArea::GetSelection(TEXTVIEW_POS* pFrom, TEXTVIEW_POS* pTo) {
  Lock();
  *pFrom = _SelFrom;
  *pTo = _SelTo;
  Unlock();
}

void CustTextArea::SetSelection(TEXTVIEW_POS From, TEXTVIEW_POS To) {
  Lock();
  _SelFrom = From;
  _SelTo = To;
  Unlock();
  // This only schedules a repaint, and paintEvent reads the new selection under the lock.
  update();
}

void CustTextArea::ClearSelection() {
  SetSelection({0, 0}, {0, 0});
}

// A length of 0 hides the highlight; the view passes 0 when a search fails or find is closed.
void CustTextArea::SetMatch(TEXTVIEW_POS Pos, int Len) {
  Lock();
  _Match = Pos;
  _MatchLen = Len;
  Unlock();
  update();
}

TEXTVIEW_POS CustTextArea::PosAt(QPoint Pt) {
  TEXTVIEW_POS Pos;
  // With 8x16 cells, the point (25,45) gives Line (45-5)/16 = 2 and Col (25-5+4)/8 = 3.
  Pos.Line = (Pt.y() - TEXTAREA_MARGIN) / _CellHeight;
  // A click on the right half of a cell places the position after it.
  Pos.Col = (Pt.x() - TEXTAREA_MARGIN + _CellWidth / 2) / _CellWidth;
  Lock();
  // The line is clamped to the last line, then to zero. With no lines, Line goes from -1 to 0 and
  // Len is 0.
  if (Pos.Line >= _Count) {
    Pos.Line = _Count - 1;
  }
  if (Pos.Line < 0) {
    Pos.Line = 0;
  }
  // The column is clamped to the line's length, one past its last character, where a selection end
  // may sit.
  int Len = _Count ? (int)_Line(Pos.Line).size() : 0;
  Unlock();
  if (Pos.Col > Len) {
    Pos.Col = Len;
  }
  if (Pos.Col < 0) {
    Pos.Col = 0;
  }
  return Pos;
}

void CustTextArea::ReportError(const char* sFormat, ...) {
  // Without an error callback the arguments are not formatted at all.
  if (_pfError == nullptr) {
    return;
  }
  char ac[TEXTAREA_ERROR_SIZE];
  va_list Args;
  va_start(Args, sFormat);
  UTIL_vsnprintf(ac, (int)sizeof(ac), sFormat, &Args);
  va_end(Args);
  _pfError(ac);
}

void CustTextArea::paintEvent(QPaintEvent* pEvent) {
  QPainter P(this);
  QRect r = pEvent->rect();
  // Only the lines that cross the dirty rectangle are drawn; Last may lie beyond the text and is
  // bounded by the loop.
  int First = (r.top() - TEXTAREA_MARGIN) / _CellHeight;
  int Last = (r.bottom() - TEXTAREA_MARGIN) / _CellHeight;
  if (First < 0) {
    First = 0;
  }
  const QColor SelColor = palette().color(QPalette::Highlight);
  const QColor MatchColor(244, 208, 63);
  Lock();
  TEXTVIEW_POS From = _SelFrom, To = _SelTo;
  // The ends are ordered so that a drag upwards or leftwards paints the same range.
  if (To.Line < From.Line || (To.Line == From.Line && To.Col < From.Col)) {
    std::swap(From, To);
  }
  for (int i = First; i <= Last && i < _Count; i++) {
    const std::string& s = _Line(i);
    int y = TEXTAREA_MARGIN + i * _CellHeight;
    // A line that the selection continues past is filled to one cell beyond its end, which shows
    // the line break as selected.
    if (i >= From.Line && i <= To.Line && (From.Line != To.Line || From.Col != To.Col)) {
      int c0 = i == From.Line ? From.Col : 0;
      int c1 = i == To.Line ? To.Col : (int)s.size() + 1;
      P.fillRect(TEXTAREA_MARGIN + c0 * _CellWidth, y, (c1 - c0) * _CellWidth, _CellHeight,
                 SelColor);
    }
    // The match is filled after the selection, so it covers it, and the text is drawn over both.
    if (_MatchLen && i == _Match.Line) {
      P.fillRect(QRect(TEXTAREA_MARGIN + _Match.Col * _CellWidth, y, _MatchLen * _CellWidth,
                       _CellHeight),
                 MatchColor);
    }
    // The bytes are decoded with the local 8-bit code page, the same one that find uses and that
    // copy uses by default.
    P.drawText(QRect(TEXTAREA_MARGIN, y, (int)s.size() * _CellWidth + _CellWidth, _CellHeight),
               Qt::AlignLeft | Qt::AlignVCenter, QString::fromLocal8Bit(s.data(), (int)s.size()));
  }
  Unlock();
}

void CustTextArea::mousePressEvent(QMouseEvent* pEvent) {
  if (pEvent->button() == Qt::LeftButton) {
    // A left press collapses the selection to the clicked position, which becomes the anchor of a
    // drag.
    TEXTVIEW_POS Pos = PosAt(pEvent->position().toPoint());
    SetSelection(Pos, Pos);
  }
  QWidget::mousePressEvent(pEvent);
}

void CustTextArea::mouseMoveEvent(QMouseEvent* pEvent) {
  if (pEvent->buttons() & Qt::LeftButton) {
    TEXTVIEW_POS From, To;
    // During a drag the anchor From stays put and only the other end follows the mouse. The ends
    // may cross; paint and copy order them.
    GetSelection(&From, &To);
    SetSelection(From, PosAt(pEvent->position().toPoint()));
  }
  QWidget::mouseMoveEvent(pEvent);
}

/*********************************************************************
 * Text view
 */
CustTextView::CustTextView(QWidget* pParent, int MaxLines) : QScrollArea(pParent) {
  // The scroll area does not resize the area; _OnUpdateGUI sizes it to the text, so the scroll
  // bars cover the longest line and every line.
  _pArea = new CustTextArea(this, MaxLines);
  setWidget(_pArea);
  setWidgetResizable(false);
  setBackgroundRole(QPalette::Base);

  // The find bar is a child of the scroll area, not of the viewport. _PlaceFindBar reserves a
  // bottom viewport margin for it.
  _pFindBar = new QWidget(this);
  QHBoxLayout* pBarLayout = new QHBoxLayout(_pFindBar);
  pBarLayout->setContentsMargins(2, 2, 2, 2);
  pBarLayout->addWidget(GUIUTIL_CreateLabel(_pFindBar, "Find:"));
  _pFindEdit = GUIUTIL_CreateLineEdit(_pFindBar, NULL, 0);
  pBarLayout->addWidget(_pFindEdit);
  pBarLayout->addWidget(
      GUIUTIL_CreatePushButton(_pFindBar, "Previous", this, &CustTextView::_SlotOnActFindPrev));
  pBarLayout->addWidget(
      GUIUTIL_CreatePushButton(_pFindBar, "Next", this, &CustTextView::_SlotOnActFindNext));
  pBarLayout->addWidget(
      GUIUTIL_CreatePushButton(_pFindBar, "Close", this, &CustTextView::_SlotOnActFindExit));
  pBarLayout->addStretch(1);
  _pFindBar->hide();
  // Return in the find field searches forward, like Next.
  connect(_pFindEdit, &QLineEdit::returnPressed, this, &CustTextView::_SlotOnActFindNext);

  _pMenu = GUIUTIL_CreateMenu(this, NULL, NULL);
  _pActCopy = GUIUTIL_CreateAction(this, _pMenu, "Copy", "Ctrl+C", this, &CustTextView::_OnCopy);
  QAction* pAll =
      GUIUTIL_CreateAction(this, _pMenu, "Select All", "Ctrl+A", this, &CustTextView::_OnSelectAll);
  _pMenu->addSeparator();
  QAction* pFind =
      GUIUTIL_CreateAction(this, _pMenu, "Find ...", "Ctrl+F", this, &CustTextView::_SlotOnActFind);
  QAction* pClear =
      GUIUTIL_CreateAction(this, _pMenu, "Clear All", NULL, this, &CustTextView::_SlotOnClearAll);
  _pMenu->addSeparator();
  QAction* pTop = GUIUTIL_CreateAction(this, _pMenu, "Scroll to Top", "Ctrl+Home", this,
                                       &CustTextView::_OnScrollToTop);
  QAction* pBottom = GUIUTIL_CreateAction(this, _pMenu, "Scroll to Bottom", "Ctrl+End", this,
                                          &CustTextView::_OnScrollToBottom);
  // These three actions go into no menu; they exist only as shortcuts, added to the view below.
  QAction* pNext =
      GUIUTIL_CreateAction(this, NULL, "Find Next", "F3", this, &CustTextView::_SlotOnActFindNext);
  QAction* pPrev = GUIUTIL_CreateAction(this, NULL, "Find Previous", "Shift+F3", this,
                                        &CustTextView::_SlotOnActFindPrev);
  QAction* pEscape =
      GUIUTIL_CreateAction(this, NULL, "Escape", "Esc", this, &CustTextView::_SlotOnEscape);
  // This shortcut context makes the keys act only while focus is in the view or its children, so
  // several views in one window do not clash.
  for (QAction* p : {_pActCopy, pAll, pFind, pClear, pTop, pBottom, pNext, pPrev, pEscape}) {
    p->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(p);
  }

  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, &CustTextView::_OnContextMenuRequest);
  // The queued connection lets AddLine run on any thread: the emit only posts an event, and
  // _OnUpdateGUI runs on the view's thread.
  connect(this, &CustTextView::SignalRequestGUIUpdate, this, &CustTextView::_OnUpdateGUI,
          Qt::QueuedConnection);
  connect(_pArea, &CustTextArea::SignalTextUpdated, this, &CustTextView::_OnTextUpdated);
}

void CustTextView::AddLine(const char* sText) {
  _pArea->AddLine(sText, sText ? (unsigned)strlen(sText) : 0);
  emit SignalRequestGUIUpdate();
}

void CustTextView::_OnUpdateGUI() {
  // The minimum size is the text's extent in cells plus the margins; for example, 120 characters
  // at 8 pixels give 970 pixels. Growing the area to the viewport lets its background fill a view
  // whose text is short.
  QSize Cell = _pArea->GetCellSize();
  QSize Min(_pArea->GetLongestLine() * Cell.width() + 2 * TEXTAREA_MARGIN,
            _pArea->GetNumLines() * Cell.height() + 2 * TEXTAREA_MARGIN);
  _pArea->setMinimumSize(Min);
  _pArea->resize(Min.expandedTo(viewport()->size()));
  // With auto-scroll on, every refresh jumps to the newest line, even after the user has scrolled
  // up.
  if (_AutoScroll) {
    _OnScrollToBottom();
  }
  // Each AddLine queues its own refresh, but only the first refresh after a change finds the flag
  // set. So SignalTextUpdated fires once per batch of changes.
  if (_pArea->TakeUpdated()) {
    emit _pArea->SignalTextUpdated();
  }
  _pArea->update();
}

void CustTextView::_OnTextUpdated() {
  emit SignalTextUpdated();
}

void CustTextView::_OnCopy() {
  TEXTVIEW_POS From, To;
  _pArea->GetSelection(&From, &To);
  std::string s = TEXTVIEW_GetText(_pArea->GetLines(), From, To);
  if (s.empty()) {
    return;
  }
  // With Latin-1, each byte becomes one character unchanged; with the local code page, multibyte
  // text is decoded.
  QApplication::clipboard()->setText(_CopyLocal8Bit
                                         ? QString::fromLocal8Bit(s.data(), (int)s.size())
                                         : QString::fromLatin1(s.data(), (int)s.size()));
}

void CustTextView::_OnSelectAll() {
  std::vector<std::string> a = _pArea->GetLines();
  if (a.empty()) {
    return;
  }
  // The end sits one past the last character of the last line.
  _pArea->SetSelection({0, 0}, {(int)a.size() - 1, (int)a.back().size()});
}

void CustTextView::_OnScrollToTop() {
  verticalScrollBar()->setValue(verticalScrollBar()->minimum());
}

void CustTextView::_OnScrollToBottom() {
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void CustTextView::_SlotOnClearAll() {
  _pArea->Clear();
  _MatchShown = false;
  _MatchPos = {0, 0};
  // This is called directly rather than through the queued signal, so the area shrinks and
  // repaints at once.
  _OnUpdateGUI();
}

void CustTextView::_SlotOnActFind() {
  TEXTVIEW_POS From, To;
  _pArea->GetSelection(&From, &To);
  std::string s = TEXTVIEW_GetText(_pArea->GetLines(), From, To);
  if (!s.empty()) {
    // Only the selection's first line fills the field, capped at TEXTVIEW_FIND_MAX bytes. For a
    // single line, npos exceeds the cap and the cap applies.
    size_t End = s.find_first_of("\r\n"); // one line of it
    s = s.substr(0, End < TEXTVIEW_FIND_MAX ? End : TEXTVIEW_FIND_MAX);
    _pFindEdit->setText(QString::fromLocal8Bit(s.data(), (int)s.size()));
  }
  _pFindBar->show();
  // The bar is shown first because _PlaceFindBar sizes the margin from its visibility.
  _PlaceFindBar();
  _pFindEdit->setFocus();
  _pFindEdit->selectAll();
}

void CustTextView::_SlotOnActFindNext() {
  _Find(1);
}

void CustTextView::_SlotOnActFindPrev() {
  _Find(0);
}

bool CustTextView::IsFindFieldMarked() const {
  // The mark is read back from the field's palette: the same yellow that _Find sets when a search
  // fails.
  return _pFindEdit->palette().color(QPalette::Base) == QColor(244, 208, 63);
}

void CustTextView::_Find(int Forward) {
  // The field text is encoded like the stored bytes and cut to TEXTVIEW_FIND_MAX bytes, matching
  // the length that TEXTVIEW_Find counts.
  QByteArray Find = _pFindEdit->text().toLocal8Bit().left(TEXTVIEW_FIND_MAX);
  if (Find.isEmpty()) {
    return;
  }
  TEXTVIEW_POS Pos = _MatchPos;
  // The search starts from the last hit, and a shown hit is stepped past. A failure leaves
  // _MatchPos unchanged, so a later search starts from the same place.
  if (TEXTVIEW_Find(_pArea->GetLines(), Find.constData(), Forward, _MatchShown, &Pos) != 0) {
    QPalette Palette = _pFindEdit->palette();
    Palette.setColor(QPalette::Base, QColor(244, 208, 63));
    _pFindEdit->setPalette(Palette);
    _MatchShown = false;
    _pArea->SetMatch(_MatchPos, 0);
    return;
  }
  _pFindEdit->setPalette(QPalette());
  _MatchPos = Pos;
  _MatchShown = true;
  // The hit is both selected, so Copy takes it, and highlighted.
  _pArea->SetSelection(Pos, {Pos.Line, Pos.Col + (int)Find.size()});
  _pArea->SetMatch(Pos, (int)Find.size());
  QSize Cell = _pArea->GetCellSize();
  // This keeps the hit's first cell, at its vertical middle, inside the viewport with margins of
  // one cell plus 5 pixels.
  ensureVisible(TEXTAREA_MARGIN + Pos.Col * Cell.width(),
                TEXTAREA_MARGIN + Pos.Line * Cell.height() + Cell.height() / 2, 5 + Cell.width(),
                5 + Cell.height());
}

void CustTextView::_SlotOnActFindExit() {
  _pFindBar->hide();
  // Hiding the bar and placing it again gives the reserved margin back to the viewport.
  _PlaceFindBar();
  _MatchShown = false;
  _pArea->SetMatch(_MatchPos, 0);
}

void CustTextView::_SlotOnEscape() {
  // The first Escape with the bar open only closes the bar. A second one, with the bar hidden,
  // also clears the selection and restarts the search at the top.
  _MatchShown = false;
  _pArea->SetMatch(_MatchPos, 0);
  if (!_pFindBar->isVisible()) {
    _pArea->ClearSelection();
    _MatchPos = {0, 0};
  }
  _pFindBar->hide();
  _PlaceFindBar();
  setFocus();
}

void CustTextView::_OnContextMenuRequest(const QPoint& Pos) {
  // Copy is enabled afresh each time the menu opens, and only while a selection exists.
  _pActCopy->setEnabled(_pArea->HasSelection());
  _pMenu->popup(mapToGlobal(Pos));
}

void CustTextView::_PlaceFindBar() {
  // A hidden bar gives a margin of 0, so the viewport fills the view.
  int h = _pFindBar->isVisible() ? _pFindBar->sizeHint().height() : 0;
  setViewportMargins(0, 0, 0, h);
  if (h) {
    _pFindBar->setGeometry(0, height() - h, width(), h);
  }
}

void CustTextView::resizeEvent(QResizeEvent* pEvent) {
  // The base class runs first; the bar is then placed again for the new width and height.
  QScrollArea::resizeEvent(pEvent);
  _PlaceFindBar();
}

/*********************************************************************
 * Dock title bar
 */
CustDockWidgetTitleBar::CustDockWidgetTitleBar(QDockWidget* pDock)
    : QWidget(pDock), _pDock(pDock) {
  // Without this attribute a plain QWidget subclass would not paint the style sheet's background
  // colour.
  setAttribute(Qt::WA_StyledBackground);
  QHBoxLayout* pLayout = new QHBoxLayout(this);
  pLayout->setContentsMargins(4, 0, 0, 0);
  pLayout->setSpacing(0);
  _pTitle = new QLabel(pDock->windowTitle(), this);
  pLayout->addWidget(_pTitle);
  pLayout->addStretch(1);
  _pButtonBar = new QToolBar(this);
  _pButtonBar->setIconSize(QSize(12, 12));
  QAction* pFloat = _pButtonBar->addAction(style()->standardIcon(QStyle::SP_TitleBarNormalButton),
                                           QStringLiteral("Float"));
  QAction* pClose = _pButtonBar->addAction(style()->standardIcon(QStyle::SP_TitleBarCloseButton),
                                           QStringLiteral("Close"));
  pLayout->addWidget(_pButtonBar);
  connect(pFloat, &QAction::triggered, this, &CustDockWidgetTitleBar::_SlotOnBtnFloat);
  connect(pClose, &QAction::triggered, this, &CustDockWidgetTitleBar::_SlotOnBtnClose);
  connect(pDock, &QDockWidget::topLevelChanged, this, &CustDockWidgetTitleBar::_SlotOnFloatChange);
  connect(pDock, &QDockWidget::windowTitleChanged, _pTitle, &QLabel::setText);
  // This replaces the dock's own title bar. The call that follows sets the look for the current
  // state, since topLevelChanged reports only changes.
  pDock->setTitleBarWidget(this);
  _SlotOnFloatChange(pDock->isFloating());
}

void CustDockWidgetTitleBar::_SlotOnBtnFloat() {
  _pDock->setFloating(!_pDock->isFloating());
}

void CustDockWidgetTitleBar::_SlotOnBtnClose() {
  _pDock->close();
}

void CustDockWidgetTitleBar::_SlotOnFloatChange(bool Floating) {
  // While floating, the label is hidden and the bar turns white; while docked, the label shows and
  // the bar is grey.
  _pTitle->setVisible(!Floating);
  setStyleSheet(QStringLiteral("QToolButton{padding: -1px;} QToolBar{border: none;} "
                               "CustDockWidgetTitleBar{background-color: %1;}")
                    .arg(Floating ? QStringLiteral("white") : QStringLiteral("rgb(200, 200, 200)")));
}
