/*
 * The configuration sheet and the About box.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include <atomic>

#include "gui_widgets.h"

// Set through compare_exchange_strong in CONFIG_Show, so only one caller at a time goes on to open
// the probe and build a sheet. It is cleared only after that sheet is destroyed and the probe is
// closed again.
static std::atomic<bool> _SheetOpen{false};
// Points at the sheet on CONFIG_Show's stack while its exec runs. It is null before the sheet
// exists and after CONFIG_Show clears it, and QPointer also turns it null if the dialog object is
// destroyed.
static QPointer<ConfigSheet> _pOpenSheet;

/*********************************************************************
 * About box
 */
AboutBox::AboutBox(QWidget* pParent, const QString& sFirst, const QString& sSecond,
                   const QString& sText)
    : QDialog(pParent) {
  // The box has a fixed size and holds, top to bottom: a picture, the first given line, the
  // compile text, the second line, the body text read-only, and one OK button that accepts.
  setWindowTitle("About");
  setFixedSize(288, 287);
  auto* pLayout = new QVBoxLayout(this);
  auto* pPicture = new QLabel(this);
  pPicture->setPixmap(GUI_GetBitmap(15));
  pLayout->addWidget(pPicture, 0, Qt::AlignHCenter);
  pLayout->addWidget(new QLabel(sFirst, this));
  pLayout->addWidget(new QLabel(ABOUT_sCompiled, this));
  pLayout->addWidget(new QLabel(sSecond, this));
  auto* pText = new QPlainTextEdit(sText, this);
  pText->setReadOnly(true);
  pLayout->addWidget(pText);
  auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  pLayout->addWidget(pButtons);
  // Moves the box so its own centre sits on the parent's centre. With no parent, the window system
  // chooses the place.
  if (pParent)
    move(pParent->geometry().center() - rect().center());
}

/*********************************************************************
 * Sheet
 */
static QLineEdit* _Field(QWidget* pParent, int MaxLen) {
  auto* p = new QLineEdit(pParent);
  // MaxLen counts a terminating zero as a C buffer size would, so _Field(p, 12) allows 11
  // characters. QLineEdit counts characters here, not bytes.
  p->setMaxLength(MaxLen - 1);
  return p;
}

/* A path field holds what is typed, pasted or chosen whole: cut to its
 * setting it would name another file, so Apply refuses it instead. */
static QLineEdit* _PathField(QWidget* pParent) {
  // Unlike _Field, no maximum length is set, so a longer path stays whole in the field and
  // ApplyNow can refuse it.
  return new QLineEdit(pParent);
}

// ApplyNow and Refill compare every path field against the one constant CONFIG_PATH_SIZE. This
// assertion ties that constant to the real size of each of the three buffers, so a size change
// breaks the build instead of those checks.
static_assert(sizeof(AGENT_SETTINGS::acSetupFile) == CONFIG_PATH_SIZE &&
                  sizeof(AGENT_SETTINGS::acTrovikARM_LogFile) == CONFIG_PATH_SIZE &&
                  sizeof(AGENT_SETTINGS::acTrovikRDI_LogFile) == CONFIG_PATH_SIZE,
              "the sheet's path fields");

// Counts bytes in the local 8-bit encoding, which is what gets copied into the settings buffers. A
// non-ASCII character may take more than one byte, so this can exceed the field's character count.
static size_t _PathLength(const QLineEdit* pField) {
  return (size_t)pField->text().toLocal8Bit().size();
}

ConfigSheet::ConfigSheet(QWidget* pParent) : QDialog(pParent) {
  char acTitle[128];
  CONFIG_GetSheetTitle(acTitle, sizeof(acTitle));
  setWindowTitle(acTitle);
  setWindowIcon(GUI_GetIcon(STATUS_ICON_WINDOW));
  // The model is opened before any page is built, because Refill and the bindings read and change
  // _Model.Working().
  _Model.Open();
  auto* pLayout = new QVBoxLayout(this);
  _pTabs = new QTabWidget(this);
  _pTabs->addTab(_CreateGeneralPage(), "General");
  _pTabs->addTab(_CreateInitPage(), "Init");
  _pTabs->addTab(_CreateJTAGPage(), "JTAG");
  _pTabs->addTab(_CreateCPUPage(), "CPU");
  _pTabs->addTab(_CreateLogPage(), "Log");
  pLayout->addWidget(_pTabs);
  auto* pButtons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  // Kept so that _MarkChanged can enable Apply exactly when _Model.CanApply() says so.
  _pApply = pButtons->button(QDialogButtonBox::Apply);
  // OK goes to ConfigSheet::accept, which applies first and closes only on success. Cancel rejects
  // without applying.
  connect(pButtons, &QDialogButtonBox::accepted, this, &ConfigSheet::accept);
  connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(_pApply, &QPushButton::clicked, this, [this] { ApplyNow(); });
  pLayout->addWidget(pButtons);
  // Each page refills from the working copy when it becomes active.
  connect(_pTabs, &QTabWidget::currentChanged, this, [this] { Refill(); });
  // The first fill runs only after all five pages exist, since Refill touches widgets on every
  // page.
  Refill();
}

void ConfigSheet::_MarkChanged() {
  _pApply->setEnabled(_Model.CanApply());
}

void ConfigSheet::_Changed(std::function<void(AGENT_SETTINGS&)> f) {
  // Refill's setChecked, setCurrentIndex and setEditText raise signals that land here. Dropping
  // them while _Filling is set means only user actions change the model.
  if (_Filling)
    return;
  _Model.Change(f);
  // Refilling after each change keeps enabled and visible states in step with the new values. For
  // example, checking "use macro file" enables the setup path field and its browse button.
  Refill();
}

bool ConfigSheet::ApplyNow() {
  char ac[600];
  // A path field whose text is CONFIG_PATH_SIZE bytes or more was never copied into the working
  // copy by _BIND_PATH. The model still holds the older path, so applying now would save a file
  // other than the one shown; Apply stops here instead.
  for (QLineEdit* pPath : {_pSetupFile, _pARMLogFile, _pRDILogFile}) {
    size_t Len = _PathLength(pPath);
    if (Len >= CONFIG_PATH_SIZE) {
      // The message receives the largest allowed length, CONFIG_PATH_SIZE - 1, followed by the
      // field's actual byte length.
      UTIL_snprintf(ac, sizeof(ac), CONFIG_TEXT_PATH_TOO_LONG, CONFIG_PATH_SIZE - 1, (unsigned)Len);
      SYS_MessageBox(this, ac, "Error", SYS_MB_OK | SYS_MB_ICONWARNING | SYS_MB_TOPMOST);
      // Returning false keeps the sheet open, because accept closes it only on true.
      return false;
    }
  }
  switch (_Model.Apply()) {
  case CONFIG_APPLY_NO_SETUP_FILE:
    // The missing file is named from the working copy, the same text that passed the length check
    // above.
    UTIL_snprintf(ac, sizeof(ac), CONFIG_TEXT_SETUP_MISSING, _Model.Working().acSetupFile);
    SYS_MessageBox(this, ac, "Error", SYS_MB_OK | SYS_MB_ICONWARNING | SYS_MB_TOPMOST);
    return false;
  case CONFIG_APPLY_SAVE_FAILED: {
    char acFile[SYS_MAX_PATH];
    // The settings file is named by GUI_Link, which matches the read-only field on the General
    // page.
    GUI_Link().GetSettingsFileName(acFile, sizeof(acFile));
    // Why, as the settings file's engine said it: the lock held too long,
    // the file unreadable, the folder not writable.
    std::string Why = _Model.SaveFailure();
    char acBox[600 + 512];
    UTIL_snprintf(ac, sizeof(ac), CONFIG_TEXT_SAVE_FAILED, acFile);
    // The reason is appended after a blank line only when one was given. An empty reason uses
    // plain "%s", so the box has no trailing blank lines.
    UTIL_snprintf(acBox, sizeof(acBox), Why.empty() ? "%s" : "%s\n\n%s", ac, Why.c_str());
    AGENT_WarnBox(this, acBox, "Error", SYS_MB_OK);
    // After the failed save, Apply's enabled state is taken again from _Model.CanApply().
    _MarkChanged();
    return false;
  }
  case CONFIG_APPLY_SAVED_RESTART:
    // The settings were saved but need a restart to take effect. After this warning the code goes
    // on to the success path below.
    AGENT_WarnBox(this, CONFIG_TEXT_RESTART, "", SYS_MB_OK);
    break;
  // Any other result counts as success.
  default:
    break;
  }
  // The fields show what the agent holds now.
  Refill();
  _MarkChanged();
  return true;
}

void ConfigSheet::accept() {
  // OK and the Enter key both go through ApplyNow. On failure its message has already been shown
  // and the sheet stays open.
  if (ApplyNow())
    QDialog::accept();
}

void ConfigSheet::Refill() {
  // While this flag is set, every binding's handler returns at once, so writing values into
  // widgets does not change the model.
  _Filling = true;
  const AGENT_SETTINGS& s = _Model.Working();
  CONFIG_ENABLES e;
  // CONFIG_GetEnables derives, from the working copy, which widgets are shown or enabled. Every
  // setVisible and setEnabled call below takes its value from it.
  CONFIG_GetEnables(&s, &e);
  // General
  _pActive->setVisible(GUI_Link().IsConnected() != 0);
  _pUSB->setChecked(s.ConnectMode == 1);
  _pTCP->setChecked(s.ConnectMode == 2);
  _pUseSerial->setChecked(s.UseSerialNo != 0);
  _pUseSerial->setVisible(e.SerialBoxShown);
  _pUseSerial->setEnabled(e.SerialBoxShown);
  _pSerial->setVisible(e.SerialFieldShown);
  // A field that has focus keeps what the user is typing. Writing the model's value back would
  // move the cursor and replace text the model may not have taken, such as a partly typed number.
  if (!_pSerial->hasFocus())
    _pSerial->setText(QString::number(s.USBSerialNo));
  _pHost->setVisible(e.HostFieldShown);
  _pInfo->setVisible(e.HostFieldShown);
  if (!_pHost->hasFocus())
    _pHost->setText(s.acHostName);
  char acFile[SYS_MAX_PATH];
  GUI_Link().GetSettingsFileName(acFile, sizeof(acFile));
  _pConfigFile->setText(acFile);
  // Init
  _pUseSetup->setChecked(s.UseSetupFile != 0);
  _pSetupFile->setEnabled(e.SetupEnabled);
  _pSetupBrowse->setEnabled(e.SetupEnabled);
  _pSetupAfterReset->setEnabled(e.SetupEnabled);
  _pSetupAfterReset->setChecked(s.SetupAfterEveryReset != 0);
  // A path that is too long is also left alone. The model still has the older path, and showing
  // that path would hide the text that ApplyNow must refuse.
  if (!_pSetupFile->hasFocus() && _PathLength(_pSetupFile) < CONFIG_PATH_SIZE)
    _pSetupFile->setText(s.acSetupFile);
  // JTAG
  CONFIG_SPEED_MODE Mode = CONFIG_GetSpeedMode(&s);
  _pAuto->setChecked(Mode == CONFIG_SPEED_AUTO);
  _pAdaptive->setChecked(Mode == CONFIG_SPEED_ADAPTIVE);
  _pFixed->setChecked(Mode == CONFIG_SPEED_FIXED);
  _pSpeed->setEnabled(e.SpeedListEnabled);
  if (!_pSpeed->hasFocus()) {
    // A speed listed in CONFIG_aSpeed selects its row. Any other speed (row below 0) is shown as
    // edit text in the editable box.
    int Row = CONFIG_GetSpeedRow(s.Speed);
    if (Row >= 0)
      _pSpeed->setCurrentIndex(Row);
    else
      _pSpeed->setEditText(QString::number(s.Speed));
  }
  _pMulti->setChecked(s.MultipleTargets != 0);
  _pChain->setEnabled(e.ChainEnabled);
  // Positions 0 to 7 match the eight rows built in _CreateJTAGPage. Any other value gives index
  // -1, which leaves no row selected.
  _pPosition->setCurrentIndex(s.Position >= 0 && s.Position <= 7 ? s.Position : -1);
  if (!_pIRLen->hasFocus())
    _pIRLen->setText(QString::number(s.IRLen));
  // CPU
  _pLittle->setChecked(!s.IsBigEndian);
  _pBig->setChecked(s.IsBigEndian != 0);
  // CONFIG_GetResetRow maps the stored ResetType back to its row in CONFIG_aResetStrategy, the
  // same order the combo box was filled in.
  _pReset->setCurrentIndex(CONFIG_GetResetRow(s.ResetType));
  _pResetText->setText(CONFIG_GetResetDescription(s.ResetType));
  _pResetDelay->setEnabled(e.ResetDelayEnabled);
  if (!_pResetDelay->hasFocus())
    _pResetDelay->setText(QString::number(s.ResetDelay));
  // Log
  _pARMLog->setChecked(s.TrovikARM_Enable != 0);
  _pARMLogFile->setEnabled(e.ARMLogEnabled);
  _pARMBrowse->setEnabled(e.ARMLogEnabled);
  if (!_pARMLogFile->hasFocus() && _PathLength(_pARMLogFile) < CONFIG_PATH_SIZE)
    _pARMLogFile->setText(s.acTrovikARM_LogFile);
  _pRDILog->setChecked(s.TrovikRDI_Enable != 0);
  _pRDILogFile->setEnabled(e.RDILogEnabled);
  _pRDIBrowse->setEnabled(e.RDILogEnabled);
  if (!_pRDILogFile->hasFocus() && _PathLength(_pRDILogFile) < CONFIG_PATH_SIZE)
    _pRDILogFile->setText(s.acTrovikRDI_LogFile);
  // _Filling is cleared before _MarkChanged, so Apply reflects the model after every fill.
  _Filling = false;
  _MarkChanged();
}

// A text field bound to a text of the working copy.
#define _BIND_TEXT(pEdit, Field)                                                                   \
  connect(pEdit, &QLineEdit::textEdited, this, [this](const QString& t) {                          \
    _Changed([&](AGENT_SETTINGS& s) {                                                              \
      UTIL_CopyString(s.Field, t.toLocal8Bit().constData(), sizeof(s.Field));                      \
    });                                                                                            \
  })
// A path field: only a path that fits reaches the working copy.
#define _BIND_PATH(pEdit, Field)                                                                   \
  connect(pEdit, &QLineEdit::textEdited, this, [this](const QString& t) {                          \
    QByteArray Path = t.toLocal8Bit();                                                             \
    if ((size_t)Path.size() >= sizeof(AGENT_SETTINGS::Field))                                      \
      return;                                                                                      \
    _Changed(                                                                                      \
        [&](AGENT_SETTINGS& s) { UTIL_CopyString(s.Field, Path.constData(), sizeof(s.Field)); });  \
  })
// A number field: only a decimal number in range reaches the working copy.
#define _BIND_NUMBER(pEdit, Kind)                                                                  \
  connect(pEdit, &QLineEdit::textEdited, this, [this](const QString& t) {                          \
    _Changed(                                                                                      \
        [&](AGENT_SETTINGS& s) { CONFIG_SetNumberField(&s, Kind, t.toLatin1().constData()); });    \
  })
// A check box: the field, and the focus into its field when checked.
#define _BIND_CHECK(pBox, Field, pFocus)                                                           \
  connect(pBox, &QCheckBox::toggled, this, [this](bool On) {                                       \
    _Changed([&](AGENT_SETTINGS& s) { s.Field = On; });                                            \
    QWidget* pF = pFocus;                                                                          \
    if (On && !_Filling && pF) {                                                                   \
      pF->setFocus();                                                                              \
      if (auto* pE = qobject_cast<QLineEdit*>(pF))                                                 \
        pE->selectAll();                                                                           \
    }                                                                                              \
  })

// Each page's widgets are kept in members so that Refill can rewrite them. Their signals are bound
// to the working copy through _Changed.
QWidget* ConfigSheet::_CreateGeneralPage() {
  auto* pPage = new QWidget;
  auto* pLayout = new QVBoxLayout(pPage);
  auto* pTop = new QHBoxLayout;
  auto* pPicture = new QLabel(pPage);
  pPicture->setPixmap(GUI_GetBitmap(402));
  pPicture->setFrameShape(QFrame::Box);
  pTop->addWidget(pPicture);
  _pActive = new QLabel(
      "Debug session active. Config changes will not be effective during this debug session.",
      pPage);
  _pActive->setWordWrap(true);
  pTop->addWidget(_pActive, 1);
  pLayout->addLayout(pTop);

  auto* pConn = new QGroupBox("Connection to Trovik", pPage);
  auto* pGrid = new QGridLayout(pConn);
  _pUSB = new QRadioButton("&USB", pConn);
  _pUseSerial = new QCheckBox("&Serial No.", pConn);
  // The serial field accepts up to 11 characters and the host field up to 127, because _Field
  // reserves one place for the terminating zero.
  _pSerial = _Field(pConn, 12);
  _pTCP = new QRadioButton("&TCP/IP", pConn);
  _pHost = _Field(pConn, 128);
  _pInfo = new QPushButton("Info", pConn);
  pGrid->addWidget(_pUSB, 0, 0);
  pGrid->addWidget(_pUseSerial, 0, 1);
  pGrid->addWidget(_pSerial, 0, 2);
  pGrid->addWidget(_pTCP, 1, 0);
  pGrid->addWidget(_pHost, 1, 1, 1, 2);
  pGrid->addWidget(_pInfo, 1, 3);
  pLayout->addWidget(pConn);
  // These use clicked, not toggled, because clicked fires only on user action and never on
  // Refill's setChecked. Picking a mode then focuses and selects the field that goes with it.
  connect(_pUSB, &QRadioButton::clicked, this, [this] {
    _Changed([](AGENT_SETTINGS& s) { s.ConnectMode = 1; });
    _pSerial->setFocus();
    _pSerial->selectAll();
  });
  connect(_pTCP, &QRadioButton::clicked, this, [this] {
    _Changed([](AGENT_SETTINGS& s) { s.ConnectMode = 2; });
    _pHost->setFocus();
    _pHost->selectAll();
  });
  // Checking the box by hand stores UseSerialNo and moves focus into the serial field with its
  // text selected.
  _BIND_CHECK(_pUseSerial, UseSerialNo, _pSerial);
  _BIND_NUMBER(_pSerial, CONFIG_FIELD_USB_SERIAL);
  _BIND_TEXT(_pHost, acHostName);
  connect(_pInfo, &QPushButton::clicked, this, &ConfigSheet::_ShowHostInfo);

  auto* pLoc = new QGroupBox("Location of config file", pPage);
  auto* pLocLayout = new QHBoxLayout(pLoc);
  _pConfigFile = new QLineEdit(pLoc);
  // The field is only a display. Refill fills it from GUI_Link().GetSettingsFileName.
  _pConfigFile->setReadOnly(true);
  pLocLayout->addWidget(_pConfigFile);
  pLayout->addWidget(pLoc);

  auto* pButtons = new QHBoxLayout;
  auto* pDLLConfig = new QPushButton("Trovik DLL &Config", pPage);
  auto* pAbout = new QPushButton("A&bout", pPage);
  auto* pReset = new QPushButton("&Reset Config", pPage);
  pButtons->addWidget(pDLLConfig);
  pButtons->addWidget(pAbout);
  pButtons->addWidget(pReset);
  pLayout->addLayout(pButtons);
  pLayout->addStretch();
  // The lambda captures nothing, because the probe's own configuration dialog is reached through
  // GUI_Link alone.
  connect(pDLLConfig, &QPushButton::clicked, this, [] { GUI_Link().ProbeShowConfig(); });
  connect(pAbout, &QPushButton::clicked, this, &ConfigSheet::_ShowAbout);
  connect(pReset, &QPushButton::clicked, this, &ConfigSheet::_ResetConfig);
  return pPage;
}

void ConfigSheet::_ShowHostInfo() {
  QDialog Box(this);
  // The box is modal and has a fixed size of 400 by 135.
  Box.setFixedSize(400, 135);
  auto* pLayout = new QVBoxLayout(&Box);
  pLayout->addWidget(new QLabel(CONFIG_GetHostInfoText(), &Box));
  auto* pOK = new QDialogButtonBox(QDialogButtonBox::Ok, &Box);
  connect(pOK, &QDialogButtonBox::accepted, &Box, &QDialog::accept);
  pLayout->addWidget(pOK);
  // Mapping (-400, -135) from the Info button places the box's top-left that far above and to the
  // left of the button's top-left, so the box ends just up-left of the button.
  Box.move(_pInfo->mapToGlobal(QPoint(-400, -135)));
  Box.exec();
}

void ConfigSheet::_ShowAbout() {
  char acSecond[64];
  // The probe DLL version, as GUI_Link reports it, is formatted into the 64-byte second line of
  // the About box.
  ABOUT_FormatDLLVersion(GUI_Link().GetProbeDLLVersion(), acSecond, sizeof(acSecond));
  AboutBox Box(this, AGENT_GetTitle(), acSecond,
               QString("%1\nKelvane Trovik ARM JTAG: the RDI agent for Trovik probes.")
                   .arg(UTIL_GetCompanyName()));
  Box.exec();
}

void ConfigSheet::_ResetConfig() {
  int r = SYS_MessageBox(this, CONFIG_TEXT_RESET_ASK, AGENT_GetCaption(),
                         SYS_MB_YESNO | SYS_MB_ICONQUESTION | SYS_MB_TOPMOST | SYS_MB_TASKMODAL);
  // Only Yes resets. No leaves both the model and the fields unchanged.
  if (r == SYS_IDYES) {
    _Model.ResetToDefaults();
    // The defaults replace a path too long as well.
    const AGENT_SETTINGS& s = _Model.Working();
    // The text is set directly because Refill skips a path field that is too long, so a refused
    // path would otherwise stay on screen. setText does not emit textEdited, so _BIND_PATH stays
    // quiet.
    _pSetupFile->setText(s.acSetupFile);
    _pARMLogFile->setText(s.acTrovikARM_LogFile);
    _pRDILogFile->setText(s.acTrovikRDI_LogFile);
    Refill();
  }
}

void ConfigSheet::_Browse(QLineEdit* pField, const QString& sFilter, bool FileMustExist) {
  // The setup file must already exist, so it uses an open dialog. Log files use a save dialog with
  // no overwrite prompt. Both dialogs start from the field's current text.
  QString s = FileMustExist
                  ? QFileDialog::getOpenFileName(this, QString(), pField->text(), sFilter)
                  : QFileDialog::getSaveFileName(this, QString(), pField->text(), sFilter, nullptr,
                                                 QFileDialog::DontConfirmOverwrite);
  // Cancelling the dialog gives an empty string and leaves the field unchanged.
  if (s.isEmpty())
    return;
  pField->setText(s);
  // setText alone does not emit textEdited, which _BIND_PATH listens to. Emitting it by hand sends
  // the chosen path through the same length check into the working copy, exactly as typing would.
  emit pField->textEdited(s);
}

QWidget* ConfigSheet::_CreateInitPage() {
  auto* pPage = new QWidget;
  auto* pLayout = new QVBoxLayout(pPage);
  _pUseSetup = new QCheckBox("&Use macro file", pPage);
  auto* pRow = new QHBoxLayout;
  _pSetupFile = _PathField(pPage);
  _pSetupBrowse = new QPushButton("...", pPage);
  pRow->addWidget(_pSetupFile);
  pRow->addWidget(_pSetupBrowse);
  _pSetupAfterReset = new QCheckBox("&Execute macro file after every reset", pPage);
  pLayout->addWidget(_pUseSetup);
  pLayout->addLayout(pRow);
  pLayout->addWidget(_pSetupAfterReset);
  pLayout->addStretch();
  // Checking "use macro file" moves focus into the setup path field. The after-reset box has no
  // field to focus.
  _BIND_CHECK(_pUseSetup, UseSetupFile, _pSetupFile);
  _BIND_CHECK(_pSetupAfterReset, SetupAfterEveryReset, nullptr);
  _BIND_PATH(_pSetupFile, acSetupFile);
  connect(_pSetupBrowse, &QPushButton::clicked, this,
          [this] { _Browse(_pSetupFile, "RDI setup files (*.setup);;All files (*.*)", true); });
  return pPage;
}

QWidget* ConfigSheet::_CreateJTAGPage() {
  auto* pPage = new QWidget;
  auto* pLayout = new QVBoxLayout(pPage);
  auto* pSpeedGroup = new QGroupBox("JTAG speed", pPage);
  auto* pGrid = new QGridLayout(pSpeedGroup);
  _pAuto = new QRadioButton("Auto selec&tion", pSpeedGroup);
  _pAdaptive = new QRadioButton("Adaptive &clocking", pSpeedGroup);
  _pFixed = new QRadioButton(pSpeedGroup);
  _pSpeed = new QComboBox(pSpeedGroup);
  _pSpeed->setObjectName("speed");
  // The user can type any speed, but NoInsert keeps typed values out of the list. Refill shows an
  // unlisted stored speed as edit text.
  _pSpeed->setEditable(true);
  _pSpeed->setInsertPolicy(QComboBox::NoInsert);
  for (int Speed : CONFIG_aSpeed)
    _pSpeed->addItem(QString::number(Speed));
  auto* pkHz = new QLabel("k&Hz", pSpeedGroup);
  // The buddy link lets the label's Alt+H mnemonic move focus into the speed box.
  pkHz->setBuddy(_pSpeed);
  pGrid->addWidget(_pAuto, 0, 0, 1, 3);
  pGrid->addWidget(_pAdaptive, 1, 0, 1, 3);
  pGrid->addWidget(_pFixed, 2, 0);
  pGrid->addWidget(_pSpeed, 2, 1);
  pGrid->addWidget(pkHz, 2, 2);
  pLayout->addWidget(pSpeedGroup);
  connect(_pAuto, &QRadioButton::clicked, this, [this] {
    // CONFIG_SetSpeedMode adjusts the working copy. Refill later reads the mode back through
    // CONFIG_GetSpeedMode.
    _Changed([](AGENT_SETTINGS& s) { CONFIG_SetSpeedMode(&s, CONFIG_SPEED_AUTO); });
  });
  connect(_pAdaptive, &QRadioButton::clicked, this, [this] {
    _Changed([](AGENT_SETTINGS& s) { CONFIG_SetSpeedMode(&s, CONFIG_SPEED_ADAPTIVE); });
  });
  connect(_pFixed, &QRadioButton::clicked, this, [this] {
    _Changed([](AGENT_SETTINGS& s) { CONFIG_SetSpeedMode(&s, CONFIG_SPEED_FIXED); });
  });
  // currentTextChanged fires on typing, on picking a row, and on Refill's own updates. _Changed
  // drops the last kind while _Filling is set.
  connect(_pSpeed, &QComboBox::currentTextChanged, this, [this](const QString& t) {
    _Changed([&](AGENT_SETTINGS& s) {
      CONFIG_SetNumberField(&s, CONFIG_FIELD_SPEED, t.toLatin1().constData());
    });
  });

  auto* pChainGroup = new QGroupBox(pPage);
  auto* pChainLayout = new QVBoxLayout(pChainGroup);
  _pMulti = new QCheckBox("&JTAG scan chain with multiple devices", pChainGroup);
  pChainLayout->addWidget(_pMulti);
  _pChain = new QWidget(pChainGroup);
  auto* pChainGrid = new QGridLayout(_pChain);
  _pPosition = new QComboBox(_pChain);
  _pPosition->setObjectName("position");
  for (int i = 0; i <= 7; i++)
    _pPosition->addItem(QString::number(i));
  // The IR length field accepts up to 7 characters.
  _pIRLen = _Field(_pChain, 8);
  _pIRLen->setObjectName("irlen");
  auto* pPosLabel = new QLabel("&Position", _pChain);
  pPosLabel->setBuddy(_pPosition);
  auto* pIRLabel = new QLabel("&IR len", _pChain);
  pIRLabel->setBuddy(_pIRLen);
  pChainGrid->addWidget(pPosLabel, 0, 0);
  pChainGrid->addWidget(_pPosition, 0, 1);
  pChainGrid->addWidget(new QLabel("0 is closest to TDO.", _pChain), 0, 2);
  pChainGrid->addWidget(pIRLabel, 1, 0);
  pChainGrid->addWidget(_pIRLen, 1, 1);
  pChainGrid->addWidget(
      new QLabel("Sum of IRLens of devices closer to TDO.\nIRLen of ARM chips is 4.", _pChain), 1,
      2);
  pChainLayout->addWidget(_pChain);
  pLayout->addWidget(pChainGroup);
  _BIND_CHECK(_pMulti, MultipleTargets, nullptr);
  // activated fires only on user selection. Since row i holds position i, the index goes straight
  // to CONFIG_SetPosition.
  connect(_pPosition, &QComboBox::activated, this,
          [this](int i) { _Changed([&](AGENT_SETTINGS& s) { CONFIG_SetPosition(&s, i); }); });
  _BIND_NUMBER(_pIRLen, CONFIG_FIELD_IRLEN);
  auto* pVerify = new QPushButton("&Verify JTAG config", pPage);
  // The verify button is shown but stays disabled, and nothing is connected to its click.
  pVerify->setEnabled(false);
  pLayout->addWidget(pVerify, 0, Qt::AlignLeft);
  pLayout->addStretch();
  return pPage;
}

QWidget* ConfigSheet::_CreateCPUPage() {
  auto* pPage = new QWidget;
  auto* pLayout = new QVBoxLayout(pPage);
  auto* pEndian = new QGroupBox("Endian", pPage);
  auto* pEndianLayout = new QHBoxLayout(pEndian);
  _pLittle = new QRadioButton("&Little endian", pEndian);
  _pBig = new QRadioButton("&Big endian", pEndian);
  pEndianLayout->addWidget(_pLittle);
  pEndianLayout->addWidget(_pBig);
  pLayout->addWidget(pEndian);
  connect(_pLittle, &QRadioButton::clicked, this,
          [this] { _Changed([](AGENT_SETTINGS& s) { s.IsBigEndian = 0; }); });
  connect(_pBig, &QRadioButton::clicked, this,
          [this] { _Changed([](AGENT_SETTINGS& s) { s.IsBigEndian = 1; }); });

  auto* pReset = new QGroupBox("&Reset strategy", pPage);
  auto* pResetLayout = new QVBoxLayout(pReset);
  auto* pIntro = new QLabel(
      "Trovik supports different reset strategies. This is necessary because there is no single "
      "way of resetting and halting an ARM core before it starts to execute instructions.",
      pReset);
  pIntro->setWordWrap(true);
  pResetLayout->addWidget(pIntro);
  _pReset = new QComboBox(pReset);
  _pReset->setObjectName("reset");
  // Rows follow the order of CONFIG_aResetStrategy, so the index from activated picks the matching
  // entry and its ResetType.
  for (const auto& r : CONFIG_aResetStrategy)
    _pReset->addItem(r.sText);
  pResetLayout->addWidget(_pReset);
  _pResetText = new QLabel(pReset);
  _pResetText->setWordWrap(true);
  _pResetText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // The description label gets the layout's stretch and is filled by Refill from
  // CONFIG_GetResetDescription.
  pResetLayout->addWidget(_pResetText, 1);
  auto* pDelayRow = new QHBoxLayout;
  _pResetDelay = _Field(pReset, 12);
  auto* pDelayLabel = new QLabel("&Delay after reset", pReset);
  pDelayLabel->setBuddy(_pResetDelay);
  pDelayRow->addWidget(pDelayLabel);
  pDelayRow->addWidget(_pResetDelay);
  pDelayRow->addWidget(new QLabel("ms", pReset));
  pDelayRow->addStretch();
  pResetLayout->addLayout(pDelayRow);
  pLayout->addWidget(pReset, 1);
  connect(_pReset, &QComboBox::activated, this, [this](int i) {
    _Changed([&](AGENT_SETTINGS& s) { s.ResetType = CONFIG_aResetStrategy[i].ResetType; });
  });
  _BIND_NUMBER(_pResetDelay, CONFIG_FIELD_RESET_DELAY);
  return pPage;
}

QWidget* ConfigSheet::_CreateLogPage() {
  auto* pPage = new QWidget;
  auto* pLayout = new QVBoxLayout(pPage);
  _pARMLog = new QCheckBox("&Enable Trovik ARM logfile", pPage);
  _pARMLogFile = _PathField(pPage);
  _pARMBrowse = new QPushButton("...", pPage);
  _pRDILog = new QCheckBox("Enable Trovik &RDI logfile", pPage);
  _pRDILogFile = _PathField(pPage);
  _pRDIBrowse = new QPushButton("...", pPage);
  // Both log rows are laid out the same way: the check box, then the path field and its browse
  // button on one line.
  for (auto [pBox, pEdit, pButton] : {std::tuple{_pARMLog, _pARMLogFile, _pARMBrowse},
                                      std::tuple{_pRDILog, _pRDILogFile, _pRDIBrowse}}) {
    pLayout->addWidget(pBox);
    auto* pRow = new QHBoxLayout;
    pRow->addWidget(pEdit);
    pRow->addWidget(pButton);
    pLayout->addLayout(pRow);
  }
  pLayout->addStretch();
  // Checking either log box by hand moves focus into its file field with the text selected.
  _BIND_CHECK(_pARMLog, TrovikARM_Enable, _pARMLogFile);
  _BIND_CHECK(_pRDILog, TrovikRDI_Enable, _pRDILogFile);
  _BIND_PATH(_pARMLogFile, acTrovikARM_LogFile);
  _BIND_PATH(_pRDILogFile, acTrovikRDI_LogFile);
  connect(_pARMBrowse, &QPushButton::clicked, this, [this] {
    // Passing false selects the save dialog, so a log file that does not exist yet can be named.
    _Browse(_pARMLogFile, "Trovik ARM log files (*.log);;All files (*.*)", false);
  });
  connect(_pRDIBrowse, &QPushButton::clicked, this,
          [this] { _Browse(_pRDILogFile, "Trovik RDI log files (*.log)", false); });
  return pPage;
}

/*********************************************************************
 * Showing
 */
bool CONFIG_Show(QWidget* pParent, int OpenProbe) {
  bool Expected = false;
  // Only the caller that changes the flag from false to true goes on. Every other caller returns
  // here.
  if (!_SheetOpen.compare_exchange_strong(Expected, true)) {
    // One sheet at a time: a second request brings the open one forward.
    if (_pOpenSheet) {
      // _pOpenSheet stays null until the sheet is built, for example while OpenProbeForSheet still
      // runs. In that case nothing is raised and the request just returns.
      _pOpenSheet->raise();
      _pOpenSheet->activateWindow();
    }
    return true;
  }
  // Whether the probe was opened here is passed to CloseProbeAfterSheet, so the closing matches
  // what this call opened.
  bool Opened = GUI_Link().OpenProbeForSheet(OpenProbe);
  {
    // The sheet lives in its own block, so it is destroyed before the probe is closed and the flag
    // is cleared.
    ConfigSheet Sheet(pParent);
    _pOpenSheet = &Sheet;
    Sheet.exec();
    _pOpenSheet = nullptr;
  }
  GUI_Link().CloseProbeAfterSheet(Opened);
  // The flag is cleared last, so a new request cannot start a second sheet while the probe is
  // still being closed.
  _SheetOpen = false;
  // Returns true both when a sheet was shown and when an already open one was brought forward.
  return true;
}

ConfigSheet* CONFIG_GetOpenSheet(void) {
  // Non-null only while a sheet's exec runs inside CONFIG_Show.
  return _pOpenSheet;
}
