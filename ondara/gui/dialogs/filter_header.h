/*
 * UtilFilterHeader: a horizontal table header with a row of filter editors
 * (line edits or editable combo boxes) under its labels, kept under their
 * columns while they are resized, moved, hidden or scrolled, and a context
 * menu to show or hide columns and the filter row. It filters nothing
 * itself: it signals a change and hands out each column's filter text.
 */
#ifndef DIALOG_FILTER_HEADER_H
#define DIALOG_FILTER_HEADER_H

#include <QHeaderView>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <vector>

class QAction;

#define UFH_FLAG_SHOW_FILTER (1u << 0)  /* the filter row starts visible */
#define UFH_FLAG_MENU_FILTER (1u << 1)  /* the menu ends with the "Filter" toggle */
#define UFH_FLAG_MENU_COLUMNS (1u << 2) /* the menu lists the columns to show or hide */
#define UFH_FLAG_CONTEXT_MENU (1u << 3) /* a right click opens the menu */
#define UFH_FLAG_LIVE_FILTER (1u << 4)  /* line edits report every keystroke */

class UtilFilterHeader : public QHeaderView {
  Q_OBJECT
public:
  UtilFilterHeader(unsigned Flags, Qt::Orientation Orientation, QWidget* pView);
  ~UtilFilterHeader() override;
  void SetNumColumns(int n);
  void SetComboFilter(int Column, const QStringList& Items, const QString& Current,
                      const QList<QIcon>& Icons, const QList<QVariant>& Data);
  /* The column's filter text; invalid for a column without an editor. */
  QVariant GetFilterValue(int Column) const;
  void SetFilterFocus(int Column);
  QWidget* GetEditor(int Column) const;
  int GetLastVisibleSection() const { return _LastVisible; }
  int GetNumVisibleColumns() const { return _NumVisible; }
  /* Shows or hides a column as its menu entry does (hiding the last
   * visible one is refused); false when refused. */
  bool SetColumnShown(int Column, bool Show);
  QAction* GetFilterAction() const { return _pFilterAction; }
  QSize sizeHint() const override;

signals:
  void SignalFilterChanged();

public slots:
  void updateGeometries() override;
  void OnEditorChanged();
  void OnSectionMoved(int Logical, int OldVisual, int NewVisual);
  void AdjustPositions();
  void OnContextMenu(const QPoint& Pos);
  void OnToggleFilter(bool Show);
  void OnToggleColumn(bool Show);

private:
  struct Editor {
    int Kind;                  /* 0 line edit, 1 combo box */
    QPointer<QWidget> pWidget; /* the view owns it too: whichever goes first */
  };
  int _ExtraHeight() const;
  void _ConnectLineEdit(QWidget* pEdit);

  bool _ShowFilter, _MenuFilter, _MenuColumns, _ContextMenu, _LiveFilter;
  int _Spacing = 4;
  int _NumColumns = 0;
  int _NumVisible = 0;
  int _LastVisible = -1;
  QWidget* _pView;
  QAction* _pFilterAction;
  std::vector<Editor> _aEditor;
};

#endif
