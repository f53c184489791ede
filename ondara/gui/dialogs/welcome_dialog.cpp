/*
 * WelcomeDialog.
 */
#include "welcome_dialog.h"

#include "widgets.h"
#include "new_project_dialog.h"
#include "util/util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include <atomic>

#define _PROJECT_FILTER "All files (*.*);;Ondara project files (*.ondara)"

/* One open job's result and its way back. The worker writes the result and
 * calls back into this ticket, never into the dialog, which the user may
 * have closed (and its owner deleted) while the job ran; the GUI thread
 * hands the result on only when the dialog still exists. */
struct _OPEN_TICKET {
  QPointer<WelcomeDialog> pDialog;
  int Result = -1;
};
static std::atomic<int> _NumInFlight{0};

int WelcomeDialog::GetNumOpenJobsInFlight() {
  return _NumInFlight.load();
}

int WelcomeDialog::_OnOpenDone(void* p) {
  _OPEN_TICKET* pTicket = (_OPEN_TICKET*)p;
  int r = pTicket->Result;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [pTicket] {
        if (WelcomeDialog* pDialog = pTicket->pDialog) {
          pDialog->_OpenResult = pTicket->Result;
          emit pDialog->_SignalFinAsyncOpenProjFile();
        }
        delete pTicket;
        _NumInFlight--;
      },
      Qt::QueuedConnection);
  return r;
}

WelcomeDialog::WelcomeDialog(QWidget* pParent, const char* const* papRecent, int Count)
    : QDialog(pParent) {
  QLabel* pLabel = GUIUTIL_CreateLabel(this, "Please select one of the following start options:");
  _pRadioRecent = GUIUTIL_CreateRadioButton(this, "Open recent project:", 1);
  connect(_pRadioRecent, &QRadioButton::toggled, this, &WelcomeDialog::_SlotOnRBtn);
  _pRecent = new CustComboBox(this);
  // An item's data word is the index of its path in the dialog's own copy:
  // a 32-bit word cannot hold the path's address on a 64-bit host.
  for (int i = 0; papRecent && i < Count && papRecent[i] && papRecent[i][0]; i++) {
    char acName[APP_PATH_SIZE], acExt[APP_PATH_SIZE], acText[2 * APP_PATH_SIZE];
    SYS_PATH_Split(papRecent[i], NULL, 0, NULL, 0, acName, sizeof(acName), acExt, sizeof(acExt));
    UTIL_snprintf(acText, sizeof(acText), "%s%s", acName, acExt);
    if (_pRecent->AddItem(acText, (U32)_asRecent.size()) != 0) {
      break;
    }
    _asRecent.push_back(papRecent[i]);
    _pRecent->setItemData(_pRecent->count() - 1, GUIUTIL_FromLocal8Bit(papRecent[i]),
                          Qt::ToolTipRole);
  }
  _pBtnOther = GUIUTIL_CreateFixedPushButton(this, "Other...");
  _pBtnOther->setAutoDefault(false);
  connect(_pBtnOther, &QPushButton::released, this, &WelcomeDialog::_SlotOnBtnOther);
  _pRadioNew = GUIUTIL_CreateRadioButton(this, "Create new project", 0);
  connect(_pRadioNew, &QRadioButton::toggled, this, &WelcomeDialog::_SlotOnRBtn);
  _pCheck = GUIUTIL_CreateCheckBox(this, "Do not show this message again.");
  connect(_pCheck, &QCheckBox::stateChanged, this, &WelcomeDialog::_SlotOnChkBox);
  _pBtnStart = GUIUTIL_CreateFixedPushButton(this, "Start Ondara");
  _pBtnStart->setDefault(true);
  connect(_pBtnStart, &QPushButton::released, this, &WelcomeDialog::_SlotOnBtnStart);
  _pLayout = new QGridLayout(this);
  _pLayout->addWidget(pLabel, 0, 0, 1, 2);
  _pLayout->addWidget(_pRadioRecent, 1, 0);
  if (_pRecent->count()) {
    _pLayout->addWidget(_pRecent, 1, 1);
    _pLayout->addWidget(_pBtnOther, 1, 2);
  } else {
    _pLayout->addWidget(_pBtnOther, 1, 1);
  }
  _pLayout->addWidget(_pRadioNew, 2, 0);
  _pLayout->addWidget(_pCheck, 3, 0);
  _pLayout->addWidget(_pBtnStart, 3, 1);
  connect(this, &WelcomeDialog::_SignalFinAsyncOpenProjFile, this,
          &WelcomeDialog::_SlotOnFinAsyncOpenProjFile, Qt::QueuedConnection);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  _SlotOnRBtn();
  setModal(true);
  char acTitle[128];
  UTIL_snprintf(acTitle, sizeof(acTitle), "Welcome to %s", APP_GetProductName());
  setWindowTitle(acTitle);
  setFixedSize(sizeHint());
  connect(this, &QDialog::rejected, this, &WelcomeDialog::_SlotOnRejected);
  show();
}

void WelcomeDialog::_SlotOnRBtn() {
  bool Recent = _pRadioRecent->isChecked();
  _pBtnOther->setVisible(Recent);
  _pRecent->setVisible(Recent && _pRecent->count() > 0);
  setFixedSize(minimumSizeHint());
}

void WelcomeDialog::_OpenProject(const char* sPath) {
  _OPEN_TICKET* pTicket = new _OPEN_TICKET;
  pTicket->pDialog = this;
  _NumInFlight++;
  if (APP_OpenProjFile(pTicket, sPath, &pTicket->Result, _OnOpenDone) != 0) {
    delete pTicket; // never posted: nothing will call back
    _NumInFlight--;
  }
}

// The file dialog refuses a path longer than a path may have.
void WelcomeDialog::_SlotOnBtnOther() {
  char ac[APP_PATH_SIZE];
  if (GUIUTIL_GetOpenFileName(this, ac, sizeof(ac), "Open Ondara project file", "", _PROJECT_FILTER,
                             NULL) == 0) {
    _OpenProject(ac);
  }
}

void WelcomeDialog::_SlotOnBtnStart() {
  if (_pRadioRecent->isChecked()) {
    // One character more than a path may have, as the open job's path: a
    // recent entry too long reaches the open, which refuses it with its
    // reason, instead of being cut to another file.
    char ac[APP_PATH_SIZE + 1];
    if (_pRecent->count()) {
      const U32* pIndex = _pRecent->GetCurItemData();
      if (pIndex == NULL || *pIndex >= _asRecent.size()) {
        return; // no entry chosen
      }
      UTIL_CopyString(ac, _asRecent[*pIndex].c_str(), sizeof(ac));
    } else {
      SYS_GetModuleDir(ac, sizeof(ac));
      if (GUIUTIL_GetOpenFileName(this, ac, APP_PATH_SIZE, "Open Ondara project file", ac,
                                 _PROJECT_FILTER, "Ondara project files (*.ondara)") != 0) {
        _CloseWith(WELCOME_CANCELLED);
        return;
      }
    }
    _OpenProject(ac);
    return;
  }
  NewProjectDialog* pNew = new NewProjectDialog(this, NEWPRJ_MODE_CREATE);
  int r = pNew->exec();
  delete pNew;
  if (r == QDialog::Accepted) {
    _CloseWith(WELCOME_CREATED);
  }
}

void WelcomeDialog::_SlotOnFinAsyncOpenProjFile() {
  if (_OpenResult == 0) {
    _CloseWith(WELCOME_OPENED);
  }
}

void WelcomeDialog::_SlotOnChkBox() {
  APP_SetAppStartAction(WELCOME_GetStartOption(_pCheck->isChecked(), _pRadioRecent->isChecked()));
}

void WelcomeDialog::_SlotOnRejected() {
  done(WELCOME_CANCELLED);
}

// Closed first, the result set afterwards: the close goes through reject(),
// whose handler gives 3, and 0 is also what QDialog calls "rejected".
void WelcomeDialog::_CloseWith(int Result) {
  close();
  setResult(Result);
}
