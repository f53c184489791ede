/*
 * WelcomeDialog: shown at start-up unless the user chose otherwise. Open a
 * recent project or another project file, or create a new one, and
 * optionally make that choice the permanent start action. Opening runs as
 * a worker job; the dialog closes when the job reports success. Results:
 * 0 opened, 1 created, 3 cancelled.
 */
#ifndef DIALOG_WELCOME_DIALOG_H
#define DIALOG_WELCOME_DIALOG_H

#include "dialog_logic.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class CustComboBox;
class QGridLayout;
class QPushButton;
class QRadioButton;

class WelcomeDialog : public QDialog {
  Q_OBJECT
public:
  /* papRecent: up to Count project paths, ending at the first NULL or empty one. */
  WelcomeDialog(QWidget* pParent, const char* const* papRecent, int Count);
  CustComboBox* GetRecentBox() const { return _pRecent; }
  QPushButton* GetOtherButton() const { return _pBtnOther; }
  QPushButton* GetStartButton() const { return _pBtnStart; }
  QRadioButton* GetRecentRadio() const { return _pRadioRecent; }
  QRadioButton* GetNewRadio() const { return _pRadioNew; }
  QCheckBox* GetCheckBox() const { return _pCheck; }
  QGridLayout* GetLayout() const { return _pLayout; }
  /* Open jobs posted and not yet reported (tests). */
  static int GetNumOpenJobsInFlight();

signals:
  void _SignalFinAsyncOpenProjFile();

public slots:
  void _SlotOnBtnStart();
  void _SlotOnRBtn();
  void _SlotOnBtnOther();
  void _SlotOnRejected();
  void _SlotOnChkBox();
  void _SlotOnFinAsyncOpenProjFile();

private:
  void _OpenProject(const char* sPath);
  void _CloseWith(int Result);
  static int _OnOpenDone(void* pTicket);

  CustComboBox* _pRecent;
  std::vector<std::string> _asRecent; // the recent project paths shown, by data word
  QPushButton* _pBtnOther;
  QRadioButton* _pRadioRecent;
  QRadioButton* _pRadioNew;
  QCheckBox* _pCheck;
  QPushButton* _pBtnStart;
  QGridLayout* _pLayout;
  int _OpenResult = -1;
};

#endif
