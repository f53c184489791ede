/*
 * The target-device chooser.
 */
#include "device_dialog.h"

#include "widgets.h"

#include "util/util.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpacerItem>

// Builds and runs the target-device chooser. DEVSEL_TABLES::Build turns the probe library's device
// records into a device table plus deduplicated manufacturer and core tables. CDeviceDataModel
// shows them as a flat five-column table whose index internal id is the device's position in
// aDevice, and CDeviceDataProxyModel sorts and filters that table for the view. The proxy reads
// each column's filter text from the dialog's UtilFilterHeader, and every filter change makes it
// refilter and recentre the current row. The dialog writes its outcome to _Result on accept or
// reject, and DEVSEL_ChooseDevice reads it after exec() and before it deletes the dialog and frees
// the device list.
enum { _COL_MAKER, _COL_DEVICE, _COL_CORE, _COL_NUM_CORES, _COL_FLASH };
// Header texts, indexed by the column numbers above.
static const char* const _asHeader[DEVSEL_NUM_COLUMNS] = {"Manufacturer", "Device", "Core",
                                                          "NumCores", "Flash Size"};

// Clears and refills all three tables and copies every string out of the records, so the record
// array is not needed after Build returns. Manufacturers and cores are deduplicated by linear
// search, in order of first appearance. For example, makers A, B, A give asManufacturer {A, B} and
// Manufacturer indices 0, 1, 0. The core table is keyed by core id, so each id keeps the name it
// had when first seen.
void DEVSEL_TABLES::Build(const DEVSEL_DEVICE_REC* paDevice, unsigned NumDevices) {
  aDevice.clear();
  asManufacturer.clear();
  asCore.clear();
  std::vector<U32> aCoreId;
  for (unsigned i = 0; i < NumDevices; i++) {
    const DEVSEL_DEVICE_REC* p = &paDevice[i];
    Device d;
    d.sName = p->acName;
    d.Core = p->Core;
    d.sFlash = p->acFlashSize;
    d.FlashBytes = p->FlashBytes;
    size_t m = 0;
    while (m < asManufacturer.size() && asManufacturer[m] != p->acManufacturer) {
      m++;
    }
    if (m == asManufacturer.size()) {
      asManufacturer.push_back(p->acManufacturer);
    }
    d.Manufacturer = (int)m;
    char acCore[128];
    UTIL_GetCoreName(p->Core, acCore, sizeof(acCore));
    d.sCoreName = acCore;
    size_t c = 0;
    while (c < aCoreId.size() && aCoreId[c] != p->Core) {
      c++;
    }
    if (c == aCoreId.size()) {
      aCoreId.push_back(p->Core);
      asCore.push_back(acCore);
    }
    aDevice.push_back(d);
  }
}

/*********************************************************************
 * Model
 */
CDeviceDataModel::CDeviceDataModel(QObject* pParent, const DEVSEL_TABLES* pTables)
    : QAbstractItemModel(pParent), _pTables(pTables) {
  setObjectName("DeviceDataModel");
}

// Replaces the rows with the identity list 0 to NumRows-1 inside a model reset, so the proxy and
// the view drop every cached index; SetRows(0) empties the table.
void CDeviceDataModel::SetRows(int NumRows) {
  beginResetModel();
  _aRow.clear();
  for (int i = 0; i < NumRows; i++) {
    _aRow.push_back(i);
  }
  endResetModel();
}

QModelIndex CDeviceDataModel::index(int Row, int Column, const QModelIndex& Parent) const {
  if (Parent.isValid() || Row < 0 || Row >= (int)_aRow.size() || Column < 0 ||
      Column >= DEVSEL_NUM_COLUMNS) {
    return QModelIndex();
  }
  // The internal id carries the aDevice position, which data() and _GetCurrentDevice read back.
  return createIndex(Row, Column, (quintptr)_aRow[(size_t)Row]);
}

// Flat table: no item has a parent, and rowCount gives no children under a valid index.
QModelIndex CDeviceDataModel::parent(const QModelIndex&) const {
  return QModelIndex();
}

int CDeviceDataModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : (int)_aRow.size();
}

int CDeviceDataModel::columnCount(const QModelIndex&) const {
  return DEVSEL_NUM_COLUMNS;
}

// No cell is editable, so CTableView's mouse handler shows the arrow cursor over every cell.
Qt::ItemFlags CDeviceDataModel::flags(const QModelIndex&) const {
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

QVariant CDeviceDataModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= (int)_aRow.size()) {
    return QVariant();
  }
  // The device is found through the internal id rather than the row; an id beyond aDevice yields
  // no data.
  size_t i = (size_t)Index.internalId();
  if (i >= _pTables->aDevice.size()) {
    return QVariant();
  }
  const DEVSEL_TABLES::Device& d = _pTables->aDevice[i];
  if (Role == Qt::TextAlignmentRole) {
    return int(Qt::AlignLeft | Qt::AlignVCenter);
  }
  // Only the flash column answers Qt::UserRole, with the byte count that DEVSEL_CompareCells
  // compares in place of the formatted text.
  if (Role == Qt::UserRole && Index.column() == _COL_FLASH) {
    return (uint)d.FlashBytes;
  }
  // Display and tool-tip roles return the same text; every other role is empty.
  if (Role != Qt::DisplayRole && Role != Qt::ToolTipRole) {
    return QVariant();
  }
  switch (Index.column()) {
  case _COL_MAKER:
    return QString::fromLocal8Bit(_pTables->asManufacturer[(size_t)d.Manufacturer].c_str());
  case _COL_DEVICE:
    return QString::fromLocal8Bit(d.sName.c_str());
  case _COL_CORE:
    return QString::fromLocal8Bit(d.sCoreName.c_str());
  // The core-count column shows "1" for every device.
  case _COL_NUM_CORES:
    return QString("1");
  default:
    return QString::fromLocal8Bit(d.sFlash.c_str());
  }
}

QVariant CDeviceDataModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Section < 0 || Section >= DEVSEL_NUM_COLUMNS) {
    return QVariant();
  }
  if (Role == Qt::DisplayRole) {
    return QString(_asHeader[Section]);
  }
  if (Role == Qt::TextAlignmentRole) {
    return int(Qt::AlignLeft | Qt::AlignVCenter);
  }
  // Clicking a header sorts ascending first.
  if (Role == Qt::InitialSortOrderRole) {
    return int(Qt::AscendingOrder);
  }
  return QVariant();
}

/*********************************************************************
 * Proxy
 */
CDeviceDataProxyModel::CDeviceDataProxyModel(CDeviceSelectionDialog* pDialog)
    : QSortFilterProxyModel(pDialog), _pDialog(pDialog) {}

// Keeps the column and order that were in force before the column changed, so _Less can break ties
// on them. Sorting the same column again in the other order keeps the earlier previous column.
void CDeviceDataProxyModel::sort(int Column, Qt::SortOrder Order) {
  if (Column != _SortColumn) {
    _PrevColumn = _SortColumn;
    _PrevOrder = _SortOrder;
  }
  _SortColumn = Column;
  _SortOrder = Order;
  QSortFilterProxyModel::sort(Column, Order);
}

void CDeviceDataProxyModel::OnColFilterChanged() {
  // Runs filterAcceptsRow again for every row, then keeps the current device in view if it is
  // still shown.
  invalidate();
  _pDialog->ScrollToCurrent();
}

bool CDeviceDataProxyModel::filterAcceptsRow(int SourceRow, const QModelIndex& SourceParent) const {
  // The dialog assigns its header only after the proxy has its source model, so filtering before
  // then accepts every row.
  UtilFilterHeader* pHeader = _pDialog->GetFilterHeader();
  if (pHeader == nullptr) {
    return true;
  }
  // A row must pass the filter of every column that has one; a column whose filter value is
  // invalid is skipped. The display text is matched, so the flash column is filtered by its
  // formatted size.
  for (int c = 0; c < DEVSEL_NUM_COLUMNS; c++) {
    QVariant v = pHeader->GetFilterValue(c);
    if (!v.isValid()) {
      continue;
    }
    QModelIndex i = sourceModel()->index(SourceRow, c, SourceParent);
    std::string sCell = sourceModel()->data(i, Qt::DisplayRole).toString().toStdString();
    if (!DEVSEL_MatchFilter(sCell, v.toString().toStdString())) {
      return false;
    }
  }
  return true;
}

// Compares on Column and, on a tie, once more on the previously sorted column. That second call
// has Column equal to _PrevColumn, so it ends without further recursion. The result on the
// previous column is negated when that column was last sorted descending. For example, after
// sorting by Manufacturer and then by Core, two devices with the same core are ordered by
// manufacturer.
bool CDeviceDataProxyModel::_Less(int Column, int LeftRow, int RightRow) const {
  QAbstractItemModel* m = sourceModel();
  QModelIndex L = m->index(LeftRow, Column), R = m->index(RightRow, Column);
  int d = DEVSEL_CompareCells(
      Column, m->data(L).toString().toStdString(), m->data(R).toString().toStdString(),
      m->data(L, Qt::UserRole).toULongLong(), m->data(R, Qt::UserRole).toULongLong());
  if (Column == _PrevColumn && _PrevOrder == Qt::DescendingOrder) {
    d = -d;
  }
  if (d != 0) {
    return d < 0;
  }
  if (Column == _PrevColumn) {
    // Also equal on the previous column, so the pair counts as equal.
    return false;
  }
  return _Less(_PrevColumn, LeftRow, RightRow);
}

bool CDeviceDataProxyModel::lessThan(const QModelIndex& Left, const QModelIndex& Right) const {
  // Only the source rows are passed on; _Less looks up the cells itself by row and column.
  return _Less(Left.column(), Left.row(), Right.row());
}

/*********************************************************************
 * Table view
 */
void CTableView::mouseMoveEvent(QMouseEvent* pEvent) {
  // Mouse tracking is switched on in the constructor, so this runs on every move, not only while a
  // button is held.
  QModelIndex i = indexAt(pEvent->position().toPoint());
  bool Editable = i.isValid() && (model()->flags(i) & Qt::ItemIsEditable);
  viewport()->setCursor(Editable ? Qt::IBeamCursor : Qt::ArrowCursor);
  QTableView::mouseMoveEvent(pEvent);
}

/*********************************************************************
 * Dialog
 */
static void _ApplyAppFont(QWidget* pDialog) {
  // Sets the application font on the dialog and on each child that exists when this is called. The
  // dialog's style sheet gives the table a gray grid.
  QFont f = QApplication::font();
  pDialog->setFont(f);
  for (QWidget* p : pDialog->findChildren<QWidget*>()) {
    p->setFont(f);
  }
  pDialog->setStyleSheet("gridline-color: gray;");
}

// The table sits in a frameless frame across both columns of grid row 1, a sunken line fills row
// 3, and the OK and Cancel row, pushed right by a spacer, fills row 4. Rows 0 and 2 stay empty.
void CDeviceSelectionDialog::_SetupUi() {
  setObjectName("DeviceSelectionDialog");
  setWindowIcon(APP_GetNamedIcon(":/Resources/Icons/plug-connect.png"));
  QGridLayout* pLayout = new QGridLayout(this);
  pLayout->setSpacing(7);
  pLayout->setContentsMargins(7, 2, 7, 9);
  QFrame* pFrame = new QFrame(this);
  pFrame->setFrameShape(QFrame::NoFrame);
  QGridLayout* pFrameLayout = new QGridLayout(pFrame);
  pFrameLayout->setContentsMargins(0, 0, 0, 0);
  pFrameLayout->setSpacing(0);
  _pTable = new CTableView(pFrame);
  _pTable->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  _pTable->setContextMenuPolicy(Qt::CustomContextMenu);
  _pTable->setAutoFillBackground(true);
  _pTable->setFrameShape(QFrame::Box);
  // Tab moves the focus out of the table instead of from cell to cell.
  _pTable->setTabKeyNavigation(false);
  _pTable->setSelectionMode(QAbstractItemView::SingleSelection);
  _pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  _pTable->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _pTable->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  _pTable->verticalHeader()->setVisible(false);
  pFrameLayout->addWidget(_pTable, 0, 0);
  pLayout->addWidget(pFrame, 1, 0, 1, 2);
  QFrame* pLine = new QFrame(this);
  pLine->setFrameShape(QFrame::HLine);
  pLine->setFrameShadow(QFrame::Sunken);
  pLayout->addWidget(pLine, 3, 0, 1, 2);
  QHBoxLayout* pButtons = new QHBoxLayout;
  pButtons->setContentsMargins(0, 0, 0, 0);
  pButtons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  _pBtnOK = new QPushButton("OK", this);
  _pBtnCancel = new QPushButton("Cancel", this);
  pButtons->addWidget(_pBtnOK);
  pButtons->addWidget(_pBtnCancel);
  pLayout->addLayout(pButtons, 4, 0, 1, 2);
  setWindowTitle("Target Device Settings");
}

CDeviceSelectionDialog::CDeviceSelectionDialog(QWidget* pParent, const DEVSEL_DEVICE_REC* paDevice,
                                               unsigned NumDevices, const QString& sCurrent)
    : QDialog(pParent) {
  // Starts in the rejected state (not accepted, core (U32)-1, index -1, empty name), which is what
  // GetResult gives if neither accept nor reject runs.
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  _Result = {0, (U32)-1, -1, QString()};
  _SetupUi();
  _ApplyAppFont(this);
  // The model reads _Tables through a pointer, so it shows whatever Build puts there once SetRows
  // announces the rows.
  _pModel = new CDeviceDataModel(_pTable, &_Tables);
  _pProxy = new CDeviceDataProxyModel(this);
  _pProxy->setSourceModel(_pModel);
  _pTable->setModel(_pProxy);
  _pTable->setSortingEnabled(true);
  _pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Replaces the table's default horizontal header with the filter header, whose change signal
  // drives the proxy's refiltering.
  _pHeader = new UtilFilterHeader(0xFF, Qt::Horizontal, _pTable);
  _pHeader->SetNumColumns(DEVSEL_NUM_COLUMNS);
  connect(_pHeader, &UtilFilterHeader::SignalFilterChanged, _pProxy,
          &CDeviceDataProxyModel::OnColFilterChanged);
  _pTable->setHorizontalHeader(_pHeader);
  _pHeader->setSectionsMovable(true);
  _pHeader->setSectionsClickable(true);
  _pHeader->setSortIndicatorShown(true);
  _pHeader->setSortIndicator(0, Qt::AscendingOrder);
  _pHeader->setStretchLastSection(true);
  // With no default or auto-default button, a Return that reaches the dialog presses nothing; the
  // dialog is accepted through OK or by activating a row.
  _pBtnOK->setDefault(false);
  _pBtnOK->setAutoDefault(false);
  _pBtnCancel->setDefault(false);
  _pBtnCancel->setAutoDefault(false);
  _pTable->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
  // Connected to pressed, so OK and Cancel act when the mouse button goes down, not on release.
  connect(_pBtnOK, &QPushButton::pressed, this, &CDeviceSelectionDialog::accept);
  connect(_pBtnCancel, &QPushButton::pressed, this, &CDeviceSelectionDialog::reject);
  connect(_pTable, &QAbstractItemView::activated, this,
          &CDeviceSelectionDialog::OnTableCellActivated);
  // Build runs while the model reports zero rows; the real row count is announced only after the
  // tables are complete.
  _pModel->SetRows(0);
  // A null device array counts as zero devices, whatever NumDevices says.
  _Tables.Build(paDevice, paDevice ? NumDevices : 0);
  QStringList Makers, Cores;
  for (const std::string& s : _Tables.asManufacturer) {
    Makers << QString::fromLocal8Bit(s.c_str());
  }
  for (const std::string& s : _Tables.asCore) {
    Cores << QString::fromLocal8Bit(s.c_str());
  }
  // The manufacturer and core columns get drop-down filters that list their distinct values.
  _pHeader->SetComboFilter(_COL_MAKER, Makers, QString(), {}, {});
  _pHeader->SetComboFilter(_COL_CORE, Cores, QString(), {}, {});
  if (!_Tables.aDevice.empty()) {
    _pModel->SetRows((int)_Tables.aDevice.size());
  }
  // Initial order: manufacturer ascending, with "Unspecified" first.
  _pProxy->sort(0, Qt::AscendingOrder);
  int Current = -1;
  // With no current name, source device 0 is chosen, which after sorting need not be the top row.
  // Otherwise the first device whose name equals sCurrent exactly (case-sensitive, local 8-bit) is
  // chosen; with no match there is no current row.
  if (sCurrent.isEmpty()) {
    Current = _Tables.aDevice.empty() ? -1 : 0;
  } else {
    std::string s = sCurrent.toLocal8Bit().toStdString();
    for (size_t i = 0; i < _Tables.aDevice.size(); i++) {
      if (_Tables.aDevice[i].sName == s) {
        Current = (int)i;
        break;
      }
    }
  }
  if (Current >= 0) {
    // The current index must be a proxy index, so the device's source index is mapped first.
    QModelIndex i = _pProxy->mapFromSource(_pModel->index(Current, 0));
    _pTable->setCurrentIndex(i);
    ScrollToCurrent();
  }
}

CDeviceSelectionDialog::~CDeviceSelectionDialog() {
  // Hiding the dialog takes the focus from a filter editor, whose end of
  // editing would refilter through a dialog already half destroyed.
  disconnect(_pHeader, nullptr, _pProxy, nullptr);
}

int CDeviceSelectionDialog::_GetCurrentDevice() const {
  QModelIndex i = _pTable->currentIndex();
  if (!i.isValid()) {
    return -1;
  }
  // Gives the aDevice position from the source index's internal id, or -1 when no row is current.
  return (int)_pProxy->mapToSource(i).internalId();
}

void CDeviceSelectionDialog::ScrollToCurrent() {
  QModelIndex i = _pTable->currentIndex();
  if (i.isValid()) {
    _pTable->scrollTo(i, QAbstractItemView::PositionAtCenter);
  }
}

// A row is activated by double-click or Enter in the table, and the dialog is accepted with that
// row current.
void CDeviceSelectionDialog::OnTableCellActivated() {
  accept();
}

void CDeviceSelectionDialog::OnLabelSelectedDeviceClicked() {
  ScrollToCurrent();
}

// Accepting with no current row still sets IsAccepted, but with index -1, core (U32)-1 and an
// empty name; DEVSEL_ChooseDevice turns that into an empty result.
void CDeviceSelectionDialog::accept() {
  int i = _GetCurrentDevice();
  _Result.IsAccepted = 1;
  _Result.DeviceIndex = i;
  if (i >= 0 && (size_t)i < _Tables.aDevice.size()) {
    _Result.Core = _Tables.aDevice[(size_t)i].Core;
    _Result.sName = QString::fromLocal8Bit(_Tables.aDevice[(size_t)i].sName.c_str());
  } else {
    _Result.Core = (U32)-1;
    _Result.sName.clear();
  }
  QDialog::accept();
}

void CDeviceSelectionDialog::reject() {
  // Resets the whole result, so a rejected dialog reports nothing chosen.
  _Result = {0, (U32)-1, -1, QString()};
  QDialog::reject();
}

// Width is every column at its current width plus the vertical scroll bar. Height is 20 times the
// first row's height, plus the header and the OK button: 22-pixel rows, a 24-pixel header and a
// 30-pixel button give 440 + 24 + 30 = 494.
QSize CDeviceSelectionDialog::sizeHint() const {
  int w = 0;
  for (int c = 0; c < DEVSEL_NUM_COLUMNS; c++) {
    w += _pTable->columnWidth(c);
  }
  w += _pTable->verticalScrollBar()->width();
  int h = 20 * _pTable->rowHeight(0) + _pTable->horizontalHeader()->height() + _pBtnOK->height();
  return QSize(qMax(w, 0), h);
}

void CDeviceSelectionDialog::keyPressEvent(QKeyEvent* pEvent) {
  // Escape inside a filter editor or drop-down only moves the focus back to the table; a second
  // Escape then reaches QDialog and rejects the dialog.
  QWidget* pFocus = focusWidget();
  if (pEvent->key() == Qt::Key_Escape && pFocus &&
      (qobject_cast<QLineEdit*>(pFocus) || qobject_cast<QComboBox*>(pFocus))) {
    _pTable->setFocus(Qt::OtherFocusReason);
    return;
  }
  QDialog::keyPressEvent(pEvent);
}

void CDeviceSelectionDialog::showEvent(QShowEvent* pEvent) {
  QDialog::showEvent(pEvent);
  // Columns are sized to their contents only once the dialog is shown; Device and Core are then
  // widened by half, so 120 pixels become 180.
  _pTable->resizeColumnsToContents();
  for (int c : {_COL_DEVICE, _COL_CORE}) {
    _pTable->setColumnWidth(c, (int)(_pTable->columnWidth(c) * 1.5));
  }
  // Typing starts in the device-name filter.
  _pHeader->SetFilterFocus(_COL_DEVICE);
  resize(sizeHint());
  // Centres the dialog on its parent's geometry; without a parent the window keeps the position it
  // was shown at.
  if (parentWidget()) {
    QRect r = geometry();
    r.moveCenter(parentWidget()->geometry().center());
    move(r.topLeft());
  }
  ScrollToCurrent();
}

// Reads the result before deleting the dialog and frees the device array afterwards. A missing
// list still shows an empty dialog. The result is empty unless the dialog was accepted with a
// named device.
QString DEVSEL_ChooseDevice(QWidget* pParent, const QString& sCurrent) {
  int n = 0;
  DEVSEL_DEVICE_REC* paDevice = DEVSEL_ReadDeviceList(NULL, &n);
  CDeviceSelectionDialog* pDialog =
      new CDeviceSelectionDialog(pParent, paDevice, (unsigned)n, sCurrent);
  pDialog->exec();
  DEVSEL_RESULT r = pDialog->GetResult();
  delete pDialog;
  SYS_MEM_Free(paDevice);
  return (r.IsAccepted && !r.sName.isEmpty()) ? r.sName : QString();
}
