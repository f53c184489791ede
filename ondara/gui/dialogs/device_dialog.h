/*
 * The target-device chooser: a modal "Target Device Settings" dialog with a
 * sortable table of the probe library's known devices (manufacturer,
 * device, core, number of cores, flash size), a filter editor under every
 * column and OK / Cancel. The caller reads the chosen device's name.
 */
#ifndef DIALOG_DEVICE_DIALOG_H
#define DIALOG_DEVICE_DIALOG_H

#include "dialog_logic.h"
#include "filter_header.h"

#include <QAbstractItemModel>
#include <QDialog>
#include <QSortFilterProxyModel>
#include <QString>
#include <QTableView>

#include <string>
#include <vector>

class QPushButton;
class CDeviceSelectionDialog;

typedef struct {
  int IsAccepted;
  U32 Core;
  int DeviceIndex;
  QString sName;
} DEVSEL_RESULT;

/* The dialog's tables, built once from the device array. */
struct DEVSEL_TABLES {
  struct Device {
    std::string sName;
    int Manufacturer; /* index into asManufacturer */
    U32 Core;
    std::string sCoreName;
    std::string sFlash;
    U32 FlashBytes;
  };
  std::vector<Device> aDevice;
  std::vector<std::string> asManufacturer; /* distinct, in order of first appearance */
  std::vector<std::string> asCore;         /* one name per distinct core id */
  void Build(const DEVSEL_DEVICE_REC* paDevice, unsigned NumDevices);
};

class CDeviceDataModel : public QAbstractItemModel {
public:
  CDeviceDataModel(QObject* pParent, const DEVSEL_TABLES* pTables);
  void SetRows(int NumRows);
  QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& Index) const override;
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;

private:
  const DEVSEL_TABLES* _pTables;
  std::vector<int> _aRow;
};

class CDeviceDataProxyModel : public QSortFilterProxyModel {
  Q_OBJECT
public:
  CDeviceDataProxyModel(CDeviceSelectionDialog* pDialog);
  void sort(int Column, Qt::SortOrder Order = Qt::AscendingOrder) override;

public slots:
  void OnColFilterChanged();

protected:
  bool filterAcceptsRow(int SourceRow, const QModelIndex& SourceParent) const override;
  bool lessThan(const QModelIndex& Left, const QModelIndex& Right) const override;

private:
  bool _Less(int Column, int LeftRow, int RightRow) const;

  CDeviceSelectionDialog* _pDialog;
  int _SortColumn = 0;
  Qt::SortOrder _SortOrder = Qt::AscendingOrder;
  int _PrevColumn = 0;
  Qt::SortOrder _PrevOrder = Qt::AscendingOrder;
};

class CTableView : public QTableView {
public:
  explicit CTableView(QWidget* pParent) : QTableView(pParent) { setMouseTracking(true); }

protected:
  void mouseMoveEvent(QMouseEvent* pEvent) override;
};

class CDeviceSelectionDialog : public QDialog {
  Q_OBJECT
public:
  CDeviceSelectionDialog(QWidget* pParent, const DEVSEL_DEVICE_REC* paDevice, unsigned NumDevices,
                         const QString& sCurrent);
  ~CDeviceSelectionDialog() override;
  DEVSEL_RESULT GetResult() const { return _Result; }
  UtilFilterHeader* GetFilterHeader() const { return _pHeader; }
  CTableView* GetTable() const { return _pTable; }
  QPushButton* GetOKButton() const { return _pBtnOK; }
  QPushButton* GetCancelButton() const { return _pBtnCancel; }
  CDeviceDataProxyModel* GetProxy() const { return _pProxy; }
  QSize sizeHint() const override;
  /* Scrolls the current device, if shown, to the middle of the table. */
  void ScrollToCurrent();

public slots:
  void OnTableCellActivated();
  void OnLabelSelectedDeviceClicked();
  void accept() override;
  void reject() override;

protected:
  void keyPressEvent(QKeyEvent* pEvent) override;
  void showEvent(QShowEvent* pEvent) override;

private:
  void _SetupUi();
  int _GetCurrentDevice() const;

  DEVSEL_TABLES _Tables;
  UtilFilterHeader* _pHeader = nullptr;
  CTableView* _pTable = nullptr;
  QPushButton* _pBtnOK = nullptr;
  QPushButton* _pBtnCancel = nullptr;
  CDeviceDataProxyModel* _pProxy = nullptr;
  CDeviceDataModel* _pModel = nullptr;
  DEVSEL_RESULT _Result;
};

/* The target button's whole run: reads the probe library's list, runs the
 * dialog over it and gives the chosen name (empty: none chosen). */
QString DEVSEL_ChooseDevice(QWidget* pParent, const QString& sCurrent);

#endif
