/*
 * Further widgets of the kit: CustTextView, a scrolling read-only view of a
 * growing list of text lines (a log view) with find, copy and select-all;
 * CustTextArea, the painted line area inside it; CustDockWidgetTitleBar, a
 * compact title bar for a dock widget with float and close buttons.
 *
 * Lines may be added from any thread (CustTextView::AddLine); everything
 * else runs on the GUI thread. The area's lock guards its lines and its
 * selection.
 */
#ifndef GUI_TEXT_VIEW_H
#define GUI_TEXT_VIEW_H

#include "sys/sys.h"
#include "text_view_logic.h"

#include <QScrollArea>
#include <QWidget>

#include <atomic>
#include <string>
#include <vector>

class QAction;
class QDockWidget;
class QLabel;
class QLineEdit;
class QMenu;
class QToolBar;

#define TEXTAREA_MARGIN 5            /* pixels around the text */
#define TEXTAREA_DEFAULT_LINES 10000 /* lines kept before the oldest go */
#define TEXTAREA_ERROR_SIZE 512      /* bytes of a formatted error message */

typedef void (*TEXTAREA_LINE_FUNC)(const char* sText, unsigned Len);
typedef void (*TEXTAREA_ERROR_FUNC)(const char* sMessage);

class CustTextArea : public QWidget {
  Q_OBJECT
public:
  CustTextArea(QWidget* pParent, int MaxLines);
  ~CustTextArea() override;

  void Lock() { SYS_MUTEX_Lock(_hLock, SYS_INFINITE); }
  void Unlock() { SYS_MUTEX_Unlock(_hLock); }

  /* Any thread. When the ring is full the oldest line goes. */
  void AddLine(const char* sText, unsigned Len);
  /* Empties the ring and the selection; the line callback gets the last line first. */
  void Clear();
  /* Copies of the lines, oldest first. */
  std::vector<std::string> GetLines();
  int GetNumLines();
  int GetLongestLine();

  bool HasSelection();
  void GetSelection(TEXTVIEW_POS* pFrom, TEXTVIEW_POS* pTo);
  void SetSelection(TEXTVIEW_POS From, TEXTVIEW_POS To);
  void ClearSelection();
  /* The match drawn highlighted (length 0: none). */
  void SetMatch(TEXTVIEW_POS Pos, int Len);

  QSize GetCellSize() const { return QSize(_CellWidth, _CellHeight); }
  /* The text cell under a point of the area (clamped to the text). */
  TEXTVIEW_POS PosAt(QPoint Pt);

  void SetLineCallback(TEXTAREA_LINE_FUNC pf) { _pfLine = pf; }
  void SetErrorCallback(TEXTAREA_ERROR_FUNC pf) { _pfError = pf; }
  void ReportError(const char* sFormat, ...);

  /* Set by AddLine and Clear, taken by the view when it refreshes. */
  bool TakeUpdated() { return _Updated.exchange(false); }

signals:
  void SignalTextUpdated();

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void mousePressEvent(QMouseEvent* pEvent) override;
  void mouseMoveEvent(QMouseEvent* pEvent) override;

private:
  const std::string& _Line(int i) const { return _aRing[(_First + i) % _aRing.size()]; }
  SYS_MUTEX _hLock;
  std::vector<std::string> _aRing; // grows to _MaxLines, then wraps
  int _MaxLines;
  int _First = 0, _Count = 0;
  TEXTVIEW_POS _SelFrom = {0, 0}, _SelTo = {0, 0};
  TEXTVIEW_POS _Match = {0, 0};
  int _MatchLen = 0;
  int _CellWidth, _CellHeight;
  TEXTAREA_LINE_FUNC _pfLine = nullptr;
  TEXTAREA_ERROR_FUNC _pfError = nullptr;
  std::atomic<bool> _Updated{false};
};

class CustTextView : public QScrollArea {
  Q_OBJECT
public:
  explicit CustTextView(QWidget* pParent, int MaxLines = TEXTAREA_DEFAULT_LINES);

  /* Any thread: the line is stored and the view refreshes on the GUI thread. */
  void AddLine(const char* sText);
  CustTextArea* GetArea() const { return _pArea; }
  QLineEdit* GetFindEdit() const { return _pFindEdit; }
  QWidget* GetFindBar() const { return _pFindBar; }
  QMenu* GetMenu() const { return _pMenu; }
  QAction* GetCopyAction() const { return _pActCopy; }
  void SetAutoScroll(bool OnOff) { _AutoScroll = OnOff; }
  /* Clipboard text in the local 8-bit code page (else Latin-1). */
  void SetCopyLocal8Bit(bool OnOff) { _CopyLocal8Bit = OnOff; }
  bool IsMatchShown() const { return _MatchShown; }
  TEXTVIEW_POS GetMatch() const { return _MatchPos; }
  /* The find field's look: true while the last search found nothing. */
  bool IsFindFieldMarked() const;

signals:
  void SignalRequestGUIUpdate();
  void SignalTextUpdated();

public slots:
  void _OnContextMenuRequest(const QPoint& Pos);
  void _OnUpdateGUI();
  void _OnTextUpdated();
  void _OnCopy();
  void _OnSelectAll();
  void _OnScrollToTop();
  void _OnScrollToBottom();
  void _SlotOnActFind();
  void _SlotOnClearAll();
  void _SlotOnActFindPrev();
  void _SlotOnActFindNext();
  void _SlotOnActFindExit();
  void _SlotOnEscape();

protected:
  void resizeEvent(QResizeEvent* pEvent) override;

private:
  void _Find(int Forward);
  void _PlaceFindBar();
  CustTextArea* _pArea;
  QWidget* _pFindBar;
  QLineEdit* _pFindEdit;
  QMenu* _pMenu;
  QAction* _pActCopy;
  TEXTVIEW_POS _MatchPos = {0, 0};
  bool _MatchShown = false;
  bool _AutoScroll = true;
  bool _CopyLocal8Bit = true;
};

class CustDockWidgetTitleBar : public QWidget {
  Q_OBJECT
public:
  explicit CustDockWidgetTitleBar(QDockWidget* pDock);
  QLabel* GetTitle() const { return _pTitle; }
  QToolBar* GetButtonBar() const { return _pButtonBar; }

public slots:
  void _SlotOnBtnFloat();
  void _SlotOnBtnClose();
  void _SlotOnFloatChange(bool Floating);

private:
  QDockWidget* _pDock;
  QLabel* _pTitle; // shown only while docked: a floating dock has the window's title
  QToolBar* _pButtonBar;
};

#endif
