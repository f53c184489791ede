/*
 * DIALOG_CustMsgBox: Ondara's one message box. A standard icon, a message
 * whose web links are clickable, up to two buttons, an optional check box,
 * an optional countdown shown in the title, and Ctrl+C copying the whole
 * box as text. The caller's record lives until the box has closed and
 * carries the outcome back.
 */
#ifndef DIALOG_CUST_MSG_BOX_H
#define DIALOG_CUST_MSG_BOX_H

#include "dialog_logic.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

class DIALOG_CustMsgBox : public QDialog {
  Q_OBJECT
public:
  /* Builds and shows the box (deleted on close); run it with exec(). */
  DIALOG_CustMsgBox(QWidget* pParent, DIALOG_MSG_BOX_REC* pPara);
  ~DIALOG_CustMsgBox() override;

public slots:
  void _SlotOnBtn0();
  void _SlotOnBtn1();
  void _SlotOnTimer();
  void _SlotOnCopy();

protected:
  void closeEvent(QCloseEvent* pEvent) override;

public:
  void reject() override;

private:
  void _SetTitle(const char* sTitle);
  int _MaxWidth() const;
  void _FitScreen();

  QCheckBox* _pCheckBox = nullptr;
  QTimer* _pTimer = nullptr;
  DIALOG_MSG_BOX_REC* _pPara;
  char* _sHtml = nullptr;
  QPushButton* _pBtn0 = nullptr;
  QPushButton* _pBtn1 = nullptr;
  QLabel* _pLabel = nullptr;
};

/* Runs the box for the bridge's request on the GUI thread and gives the
 * bridge's answer: the button (0 or 1), the default result when the
 * countdown closed it, the request's close result when the user closed it. */
int DIALOG_ShowCustMsgBox(QWidget* pParent, const CUST_MSG_BOX_PARA* pPara);

#endif
