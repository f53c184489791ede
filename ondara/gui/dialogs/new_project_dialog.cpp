/*
 * NewProjectDialog.
 */
#include "new_project_dialog.h"

#include "device_dialog.h"
#include "gui_bridge.h"
#include "widgets.h"
#include "util/util.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <string.h>

/*********************************************************************
 * Dialog
 */
static QPushButton* _CreateDotsButton(QWidget* pParent) {
  // The button is square: its width is set to its height. It is not auto-default, because in a
  // dialog an auto-default button that has the focus would take the Return key.
  QPushButton* p = new QPushButton("...", pParent);
  p->setFixedWidth(p->sizeHint().height());
  p->setAutoDefault(false);
  return p;
}

// The placeholder shares a grid cell with pLike and has its fixed size. It is shown while pLike is
// hidden, so the grid keeps its columns and the dialog keeps its width.
static QWidget* _CreatePlaceholder(QWidget* pParent, const QWidget* pLike) {
  QWidget* p = new QWidget(pParent);
  p->setFixedSize(pLike->sizeHint());
  return p;
}

// The caller's record is kept only in options mode. The copy is zeroed first: in create mode it
// stays zero, so the fields begin with their defaults. In options mode it is filled from the
// caller's record, or from PRJ_GetAllSettings when there is none.
NewProjectDialog::NewProjectDialog(QWidget* pParent, int Mode, PROJECT_SETTINGS* pOptions)
    : QDialog(pParent), _Mode(Mode), _pOptions(Mode == NEWPRJ_MODE_OPTIONS ? pOptions : nullptr) {
  memset(&_Settings, 0, sizeof(_Settings));
  if (Mode == NEWPRJ_MODE_OPTIONS) {
    setWindowTitle("Options");
    if (_pOptions) {
      _Settings = *_pOptions;
    } else {
      PRJ_GetAllSettings(&_Settings);
    }
  } else {
    setWindowTitle("Create new project");
  }
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  QVBoxLayout* pMain = new QVBoxLayout(this);
  // With a fixed size the dialog follows its content, so it shrinks when the rate and ELF groups
  // are hidden.
  pMain->setSizeConstraint(QLayout::SetFixedSize);
  // Connection
  _pGroupConn = new QGroupBox("Connection to Trovik", this);
  QGridLayout* pConn = new QGridLayout(_pGroupConn);
  _pRadioUSB = GUIUTIL_CreateRadioButton(_pGroupConn, "USB", 1);
  _pCheckUSB = GUIUTIL_CreateCheckBox(_pGroupConn, "Serial No.");
  _pCheckUSB->setFixedSize(_pCheckUSB->sizeHint());
  _pCheckPlace = _CreatePlaceholder(_pGroupConn, _pCheckUSB);
  _pSerial = GUIUTIL_CreateLineEdit(_pGroupConn, NULL, 0);
  _pSerial->setFixedSize(_pSerial->sizeHint());
  _pSerialPlace = _CreatePlaceholder(_pGroupConn, _pSerial);
  _pRadioTCPIP = GUIUTIL_CreateRadioButton(_pGroupConn, "TCP/IP", 0);
  _pIP = GUIUTIL_CreateLineEdit(_pGroupConn, NULL, 0);
  _pIP->setFixedSize(_pIP->sizeHint());
  _pIPPlace = _CreatePlaceholder(_pGroupConn, _pIP);
  pConn->addWidget(_pRadioUSB, 0, 0);
  pConn->addWidget(_pCheckUSB, 0, 1);
  pConn->addWidget(_pCheckPlace, 0, 1);
  pConn->addWidget(_pSerial, 0, 2);
  pConn->addWidget(_pSerialPlace, 0, 2);
  pConn->addWidget(_pRadioTCPIP, 1, 0, 1, 2);
  pConn->addWidget(_pIP, 1, 2);
  pConn->addWidget(_pIPPlace, 1, 2);
  // The serial and IP fields start hidden and their placeholders shown; the connection radio
  // buttons set at the end decide the final state.
  _pSerial->hide();
  _pCheckPlace->hide();
  _pIP->hide();
  connect(_pCheckUSB, &QCheckBox::stateChanged, this, &NewProjectDialog::_SlotOnToggleCheckUSB);
  connect(_pRadioUSB, &QRadioButton::toggled, this, &NewProjectDialog::_SlotOnToggleRadioUSB);
  connect(_pRadioTCPIP, &QRadioButton::toggled, this, &NewProjectDialog::_SlotOnToggleRadioTCPIP);
  // Device and script
  _pGroupDevice = new QGroupBox("Specify Target Device", this);
  QHBoxLayout* pDev = new QHBoxLayout(_pGroupDevice);
  _pDevice = GUIUTIL_CreateLineEdit(_pGroupDevice, NULL, 0);
  _pBtnTarget = _CreateDotsButton(_pGroupDevice);
  pDev->addWidget(_pDevice);
  pDev->addWidget(_pBtnTarget);
  connect(_pBtnTarget, &QPushButton::released, this, &NewProjectDialog::_SlotOnReleaseBtnTarget);
  _pGroupScript = new QGroupBox("Script file (optional)", this);
  QHBoxLayout* pScript = new QHBoxLayout(_pGroupScript);
  _pScript = GUIUTIL_CreateLineEdit(_pGroupScript, NULL, 0);
  _pBtnScript = _CreateDotsButton(_pGroupScript);
  pScript->addWidget(_pScript);
  pScript->addWidget(_pBtnScript);
  connect(_pBtnScript, &QPushButton::released, this, &NewProjectDialog::_SlotOnReleaseBtnScript);
  // Interface and speed
  // "&&": a single '&' marks a shortcut and showed as "Interface _Speed".
  _pGroupIf = new QGroupBox("Target Interface && Speed", this);
  QHBoxLayout* pIf = new QHBoxLayout(_pGroupIf);
  _pInterface = new QComboBox(_pGroupIf);
  for (int i = 0; i < NEWPRJ_NUM_INTERFACES; i++) {
    _pInterface->addItem(NEWPRJ_aInterface[i].sText);
  }
  _pSpeed = new TIFSpeedComboBox(_pGroupIf);
  _pKHz = GUIUTIL_CreateLabel(_pGroupIf, "kHz");
  pIf->addWidget(_pInterface);
  pIf->addWidget(_pSpeed);
  pIf->addWidget(_pKHz);
  connect(_pInterface, &QComboBox::currentIndexChanged, this,
          &NewProjectDialog::_SlotOnChangedCmbBxInterface);
  connect(_pSpeed, &TIFSpeedComboBox::SignalSpeedChanged, this,
          &NewProjectDialog::_SlotOnChangedCmbBxSpeed);
  // Sampling source and rate
  _pGroupSource = new QGroupBox("Sampling Source", this);
  QHBoxLayout* pSrc = new QHBoxLayout(_pGroupSource);
  _pRadioHXT = GUIUTIL_CreateRadioButton(_pGroupSource, "HXT (synchronous)", 0);
  _pRadioVSR = GUIUTIL_CreateRadioButton(_pGroupSource, "VSR (asynchronous)", 0);
  _pRadioVSR->setChecked(true);
  pSrc->addWidget(_pRadioHXT);
  pSrc->addWidget(_pRadioVSR);
  connect(_pRadioHXT, &QRadioButton::toggled, this, &NewProjectDialog::_SlotOnToggleRadioHXT);
  connect(_pRadioVSR, &QRadioButton::toggled, this, &NewProjectDialog::_SlotOnToggleRadioVSR);
  _pGroupRate = new QGroupBox("Sampling Rate", this);
  QHBoxLayout* pRate = new QHBoxLayout(_pGroupRate);
  _pPeriod = GUIUTIL_CreateLineEdit(_pGroupRate, NULL, 0);
  // The default period of 100 us fits the default label text of 10 kHz set below.
  _pPeriod->setText("100");
  // Room for the widest rate a whole period gives (1 us): the dialog keeps
  // its width while the period is typed.
  _pRate = GUIUTIL_CreateLabel(_pGroupRate, NEWPRJ_FormatRateLabel("1").c_str());
  _pRate->setMinimumWidth(_pRate->sizeHint().width());
  _pRate->setText("us, Sample Rate: 10 kHz");
  pRate->addWidget(GUIUTIL_CreateLabel(_pGroupRate, "Sample every "));
  pRate->addWidget(_pPeriod);
  pRate->addWidget(_pRate);
  // Every keystroke updates the copy's period and the label.
  connect(_pPeriod, &QLineEdit::textChanged, this,
          &NewProjectDialog::_SlotOnTextChangedLineSampRate);
  // ELF file and buttons
  _pGroupELF = new QGroupBox("Elf File", this);
  QHBoxLayout* pELF = new QHBoxLayout(_pGroupELF);
  _pELF = GUIUTIL_CreateLineEdit(_pGroupELF, NULL, 0);
  _pBtnELF = _CreateDotsButton(_pGroupELF);
  pELF->addWidget(_pELF);
  pELF->addWidget(_pBtnELF);
  connect(_pBtnELF, &QPushButton::released, this, &NewProjectDialog::_SlotOnReleaseBtnElfFile);
  _pGroupButtons = new QGroupBox(this);
  QHBoxLayout* pBtn = new QHBoxLayout(_pGroupButtons);
  _pBtnOK = GUIUTIL_CreatePushButton(_pGroupButtons, "OK");
  _pBtnCancel = GUIUTIL_CreatePushButton(_pGroupButtons, "Cancel");
  pBtn->addWidget(_pBtnOK);
  pBtn->addWidget(_pBtnCancel);
  connect(_pBtnOK, &QPushButton::released, this, &NewProjectDialog::_SlotOnReleaseBtnOK);
  connect(_pBtnCancel, &QPushButton::released, this, &NewProjectDialog::_SlotOnReleaseBtnCancel);
  for (QGroupBox* g : {_pGroupConn, _pGroupDevice, _pGroupScript, _pGroupIf, _pGroupSource,
                       _pGroupRate, _pGroupELF, _pGroupButtons}) {
    pMain->addWidget(g);
  }
  // Initial values from the settings copy
  PRJ_CORE* c = &_Settings.Core;
  // A copy without a speed, as in create mode, shows 4000 kHz.
  _pSpeed->SetSpeedKHz(c->Speed > 0 ? (U32)c->Speed : 4000u);
  _pInterface->setCurrentIndex(NEWPRJ_GetInterfaceIndex(c->Interface));
  if (c->acDevice[0]) {
    _pDevice->setText(GUIUTIL_FromLocal8Bit(c->acDevice));
  }
  if (c->acELFFile[0]) {
    _pELF->setText(GUIUTIL_FromLocal8Bit(c->acELFFile));
  }
  if (c->acIP[0]) {
    _pIP->setText(GUIUTIL_FromLocal8Bit(c->acIP));
  }
  if (c->acScriptFile[0]) {
    _pScript->setText(GUIUTIL_FromLocal8Bit(c->acScriptFile));
  }
  // A serial number of 0 leaves the field empty.
  if (c->SerialNo) {
    _pSerial->setText(QString::number(c->SerialNo));
  }
  // Checking HXT runs its toggled slot, which hides the rate and ELF groups. VSR is already
  // checked from above, so the else branch emits no toggle.
  if (c->IsHXTSession) {
    _pRadioHXT->setChecked(true);
  } else {
    _pRadioVSR->setChecked(true);
  }
  if (c->Speed > 0) {
    _pSpeed->SetSpeedKHz((U32)c->Speed);
  }
  // A period of 0 keeps the default text of "100". Setting the text runs the rate slot, which
  // stores the period in the copy.
  if (c->SamplingPeriod) {
    _pPeriod->setText(QString::number(c->SamplingPeriod));
  }
  // The toggled slots then set ConnectionKind and which fields and placeholders show.
  if (c->ConnectionKind == PRJ_CONN_IP) {
    _pRadioTCPIP->setChecked(true);
  } else {
    _pRadioUSB->setChecked(true);
  }
  // Modal from the start: exec() cannot make a dialog modal that is already shown.
  setModal(true);
  show();
}

// With USB chosen, the check box shows, and the serial field shows only while the box is checked,
// with its placeholder otherwise. With USB not chosen, the placeholders hold the row's width.
void NewProjectDialog::_SlotOnToggleRadioUSB(bool On) {
  if (On) {
    _Settings.Core.ConnectionKind = PRJ_CONN_USB;
    _pCheckUSB->show();
    _pCheckPlace->hide();
    _pSerial->setVisible(_pCheckUSB->isChecked());
    _pSerialPlace->setVisible(!_pCheckUSB->isChecked());
  } else {
    _pCheckUSB->hide();
    _pSerial->hide();
    _pCheckPlace->show();
    _pSerialPlace->show();
  }
}

// A partly checked state changes nothing; only checked and unchecked switch the field.
void NewProjectDialog::_SlotOnToggleCheckUSB(int State) {
  if (State == Qt::Checked) {
    _pSerial->show();
    _pSerialPlace->hide();
  } else if (State == Qt::Unchecked) {
    _pSerial->hide();
    _pSerialPlace->show();
  }
}

void NewProjectDialog::_SlotOnToggleRadioTCPIP(bool On) {
  if (On) {
    _Settings.Core.ConnectionKind = PRJ_CONN_IP;
    _pIP->show();
    _pIPPlace->hide();
    // The IP field takes the focus so the address can be typed at once.
    _pIP->setFocus();
  } else {
    _pIP->hide();
    _pIPPlace->show();
  }
}

void NewProjectDialog::_SlotOnReleaseBtnTarget() {
  // An empty result leaves the field and the copy as they were. The chosen name is stored through
  // the local 8-bit conversion and shown back from it, so the field shows what the record holds,
  // cut to its size.
  QString s = DEVSEL_ChooseDevice(this, _pDevice->text());
  if (!s.isEmpty()) {
    GUIUTIL_ToLocal8Bit(_Settings.Core.acDevice, s, sizeof(_Settings.Core.acDevice));
    _pDevice->setText(GUIUTIL_FromLocal8Bit(_Settings.Core.acDevice));
  }
}

void NewProjectDialog::_SlotOnReleaseBtnScript() {
  char ac[APP_PATH_SIZE];
  // The start folder is the stored data folder, or the module directory when it cannot be read or
  // is empty.
  if (SETTINGS_GetDataFolder(ac, sizeof(ac)) != 0 || ac[0] == 0) {
    SYS_GetModuleDir(ac, sizeof(ac));
  }
  GUIUTIL_GetOpenFileName(this, ac, sizeof(ac), "Open script file", ac,
                         "Trovik script files (*.TrovikScript *.pex *.pc);;All files (*.*)", NULL);
  // Only a non-empty result is stored as the next start folder. The field and the copy take ac as
  // the file dialog left it.
  if (ac[0]) {
    SETTINGS_SetDataFolder(ac);
  }
  _pScript->setText(GUIUTIL_FromLocal8Bit(ac));
  UTIL_CopyString(_Settings.Core.acScriptFile, ac, sizeof(_Settings.Core.acScriptFile));
}

void NewProjectDialog::_SlotOnChangedCmbBxInterface(int Index) {
  _Settings.Core.Interface = NEWPRJ_GetInterfaceValue(Index);
}

void NewProjectDialog::_SlotOnChangedCmbBxSpeed() {
  _Settings.Core.Speed = _pSpeed->GetSpeedKHz();
}

// In HXT mode the rate and ELF groups are hidden, as OK then asks only for the device. VSR needs
// no slot of its own for this: the two radio buttons exclude each other, so HXT's toggled(false)
// shows the groups again.
void NewProjectDialog::_SlotOnToggleRadioHXT(bool On) {
  _Settings.Core.IsHXTSession = On ? 1 : 0;
  _pGroupRate->setVisible(!On);
  _pGroupELF->setVisible(!On);
}

void NewProjectDialog::_SlotOnToggleRadioVSR(bool On) {
  _Settings.Core.IsHXTSession = On ? 0 : 1;
}

// The same text gives both the stored period and the label. The label is built as Latin-1 text.
void NewProjectDialog::_SlotOnTextChangedLineSampRate(const QString& sText) {
  std::string s = sText.toLocal8Bit().toStdString();
  _Settings.Core.SamplingPeriod = NEWPRJ_ParsePeriod(s.c_str());
  _pRate->setText(QString::fromLatin1(NEWPRJ_FormatRateLabel(s.c_str()).c_str()));
}

void NewProjectDialog::_SlotOnReleaseBtnElfFile() {
  char ac[APP_PATH_SIZE];
  // When the folder cannot be read, the file dialog starts from an empty path.
  if (SETTINGS_GetELFFolder(ac, sizeof(ac)) != 0) {
    ac[0] = 0;
  }
  GUIUTIL_GetOpenFileName(this, ac, sizeof(ac), "Open output file", ac,
                         "Output files (*.elf *.out *.obj *.axf);;All files (*.*)", NULL);
  if (ac[0]) {
    SETTINGS_SetELFFolder(ac);
  }
  _pELF->setText(GUIUTIL_FromLocal8Bit(ac));
  UTIL_CopyString(_Settings.Core.acELFFile, ac, sizeof(_Settings.Core.acELFFile));
}

// All fields are read again here, so the copy matches the dialog whatever the slots stored before.
// An empty or unparsable serial field leaves SerialNo as it was. IsExistingSession is always
// cleared.
void NewProjectDialog::CollectSettings() {
  PRJ_CORE* c = &_Settings.Core;
  GUIUTIL_ToLocal8Bit(c->acDevice, _pDevice->text(), sizeof(c->acDevice));
  GUIUTIL_ToLocal8Bit(c->acELFFile, _pELF->text(), sizeof(c->acELFFile));
  GUIUTIL_ToLocal8Bit(c->acScriptFile, _pScript->text(), sizeof(c->acScriptFile));
  GUIUTIL_ToLocal8Bit(c->acIP, _pIP->text(), sizeof(c->acIP));
  if (!_pSerial->text().isEmpty()) {
    U32 v;
    if (NEWPRJ_ParseSerialNo(_pSerial->text().toLocal8Bit().constData(), &v) == 0) {
      c->SerialNo = v;
    }
  }
  c->IsExistingSession = 0;
  c->ConnectionKind = _pRadioTCPIP->isChecked() ? PRJ_CONN_IP : PRJ_CONN_USB;
  c->IsHXTSession = _pRadioHXT->isChecked() ? 1 : 0;
  c->Interface = NEWPRJ_GetInterfaceValue(_pInterface->currentIndex());
  c->Speed = _pSpeed->GetSpeedKHz();
  c->SamplingPeriod = NEWPRJ_ParsePeriod(_pPeriod->text().toLocal8Bit().constData());
}

// The checks run in order: the mode's required field, then the path lengths, the serial number and
// the period. The first one that fails warns and returns, so the dialog stays open and nothing is
// collected. HXT needs a device; VSR needs an ELF file.
void NewProjectDialog::_SlotOnReleaseBtnOK() {
  if (_pRadioHXT->isChecked()) {
    if (_pDevice->text().isEmpty()) {
      APP_ShowWarning("In HXT mode specifying the target device is mandatory.");
      return;
    }
  } else if (_pELF->text().isEmpty()) {
    APP_ShowWarning("No ELF file selected.");
    return;
  }
  // A typed path is refused as the file dialogs refuse a chosen one: cut to
  // its field it would name another file.
  const struct {
    QLineEdit* pField;
    unsigned Size;
  } aPath[] = {{_pScript, sizeof(_Settings.Core.acScriptFile)},
               {_pELF, sizeof(_Settings.Core.acELFFile)}};
  for (const auto& p : aPath) {
    size_t Len = (size_t)p.pField->text().toLocal8Bit().size();
    // The field must also hold the terminating zero, so for a field of Size bytes the longest path
    // accepted has Size - 1 bytes.
    if (Len >= p.Size) {
      GUI_RefusePathTooLong(NULL, p.Size, Len);
      return;
    }
  }
  U32 Serial;
  if (!_pSerial->text().isEmpty() &&
      NEWPRJ_ParseSerialNo(_pSerial->text().toLocal8Bit().constData(), &Serial) != 0) {
    APP_ShowWarning("The serial number does not fit 32 bits (at most 4294967295).");
    return;
  }
  // A project file with a period of 0 is refused when it is opened: the
  // dialog writes none.
  if (NEWPRJ_ParsePeriod(_pPeriod->text().toLocal8Bit().constData()) == 0) {
    APP_ShowWarning("The sampling period must be 1 microsecond or more. A fraction is dropped: "
                    "12.7 samples every 12 microseconds.");
    return;
  }
  CollectSettings();
  // In options mode only the caller's record is written.
  if (_Mode == NEWPRJ_MODE_OPTIONS) {
    // The caller posts "Update project settings" with its copy: the edits go
    // there, and no project is created.
    if (_pOptions) {
      *_pOptions = _Settings;
    }
  } else {
    // The project is created first, and only then is the settings copy applied to it.
    APP_CreateProject(NULL);
    APP_InitProjSettings(&_Settings);
  }
  accept();
}

void NewProjectDialog::_SlotOnReleaseBtnCancel() {
  reject();
}
