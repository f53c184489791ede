// The sheet and the status window on the offscreen platform; any Qt
// warning fails the run.
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gui_widgets.h"
#include "qt_warnings.h"
#include "ini.h"

namespace fs = std::filesystem;

struct Box {
  std::string text, caption;
  U32 style;
};
static std::vector<Box> _aBox;
static int _BoxAnswer = 0;
static int _RecordBox(void*, const char* t, const char* c, U32 s) {
  _aBox.push_back({t ? t : "", c ? c : "", s});
  return _BoxAnswer ? _BoxAnswer : SYS_MessageBoxGetDefaultAnswer(s);
}

static std::string _ReadFile(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

template <typename T> static T* _Find(QWidget* pRoot, const QString& sText) {
  for (T* p : pRoot->findChildren<T*>()) {
    if (p->text() == sText)
      return p;
  }
  return nullptr;
}

class GuiWindowTest : public QObject {
  Q_OBJECT
  std::string root;

  std::string SettingsFile() {
    char ac[SYS_MAX_PATH];
    INI_GetFileName(ac, sizeof(ac));
    return ac;
  }
  void ResetAgentState() {
    AGENT_WORD* w = &AGENT_State.Connected;
    for (size_t i = 0; i < STATUS_NUM_WORDS; i++)
      AGENT_Set(w[i], 0);
  }

private slots:
  void initTestCase() {
    // QTest puts its own handler in place when it starts.
    qInstallMessageHandler(FailOnQtWarnings);
    char tmpl[] = "/tmp/rdiagent-gui-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    fs::create_directories(root + "/config");
    SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, (root + "/HKCU.reg").c_str());
    SYS_MessageBoxSetHook(_RecordBox, nullptr);
    SETTINGS_BindFile();
  }
  void cleanupTestCase() { fs::remove_all(root); }
  void init() {
    fs::remove(SettingsFile());
    // The engine keeps the text it read last: it reads the file (now none)
    // again, or a case found the settings the one before applied.
    INI_Lock();
    if (INI_GetState()->LoadState == INI_STATE_LOADED)
      INI_GetState()->LoadState = INI_STATE_RELOAD;
    INI_Unlock();
    _aBox.clear();
    _BoxAnswer = 0;
    ResetAgentState();
  }

  void sheetPagesTextsAndApply() {
    ConfigSheet Sheet(nullptr);
    QCOMPARE(Sheet.windowTitle(), QString("%1 Configuration").arg(AGENT_GetTitle()));
    QStringList Tabs;
    for (int i = 0; i < Sheet.Tabs()->count(); i++)
      Tabs << Sheet.Tabs()->tabText(i);
    QCOMPARE(Tabs, QStringList({"General", "Init", "JTAG", "CPU", "Log"}));
    QVERIFY(!Sheet.ApplyButton()->isEnabled());
    // Apply follows the difference from the loaded copy, both ways.
    auto* pMulti = _Find<QCheckBox>(&Sheet, "&JTAG scan chain with multiple devices");
    QVERIFY(pMulti);
    pMulti->click();
    QVERIFY(Sheet.ApplyButton()->isEnabled());
    pMulti->click();
    QVERIFY(!Sheet.ApplyButton()->isEnabled());
    // Position 3 sets IR len 12.
    pMulti->click();
    auto* pPosition = Sheet.findChild<QComboBox*>("position");
    QCOMPARE(pPosition->count(), 8);
    pPosition->setCurrentIndex(3);
    emit pPosition->activated(3);
    QCOMPARE(Sheet.Model().Working().IRLen, 12);
    QCOMPARE(Sheet.findChild<QLineEdit*>("irlen")->text(), QString("12"));
    // Nothing is written before Apply; Apply writes, OK closes.
    QVERIFY(!fs::exists(SettingsFile()));
    Sheet.ApplyButton()->click();
    QVERIFY(!Sheet.ApplyButton()->isEnabled());
    SETTINGS_Load();
    QCOMPARE(SETTINGS_Loaded.Position, 3);
    QCOMPARE(SETTINGS_Loaded.IRLen, 12);
    QVERIFY(_aBox.empty());
  }

  void sheetShowsStoredValues() {
    SETTINGS_Load();
    SETTINGS_Loaded.Speed = 4500;
    SETTINGS_Loaded.UseAutoSpeed = 0;
    SETTINGS_Loaded.ResetType = 7;
    QCOMPARE(SETTINGS_Save(), 0);
    ConfigSheet Sheet(nullptr);
    auto* pSpeed = Sheet.findChild<QComboBox*>("speed");
    QCOMPARE(pSpeed->currentText(), QString("4500"));
    QVERIFY(pSpeed->isEnabled());
    auto* pReset = Sheet.findChild<QComboBox*>("reset");
    QCOMPARE(pReset->currentText(), QString("Hardware, halt after reset (normal)"));
    QVERIFY(!Sheet.ApplyButton()->isEnabled());
  }

  void sheetEnablingRulesOnTheWidgets() {
    ConfigSheet Sheet(nullptr);
    auto* pUSB = _Find<QRadioButton>(&Sheet, "&USB");
    auto* pTCP = _Find<QRadioButton>(&Sheet, "&TCP/IP");
    auto* pSerial = _Find<QCheckBox>(&Sheet, "&Serial No.");
    auto* pInfo = _Find<QPushButton>(&Sheet, "Info");
    pUSB->click();
    QVERIFY(pSerial->isVisibleTo(&Sheet));
    QVERIFY(!pInfo->isVisibleTo(&Sheet));
    pTCP->click();
    QVERIFY(!pSerial->isVisibleTo(&Sheet));
    QVERIFY(pInfo->isVisibleTo(&Sheet));
    auto* pSetup = _Find<QCheckBox>(&Sheet, "&Execute macro file after every reset");
    QVERIFY(!pSetup->isEnabled());
    _Find<QCheckBox>(&Sheet, "&Use macro file")->click();
    QVERIFY(pSetup->isEnabled());
  }

  void sheetMissingSetupFileBlocksApply() {
    ConfigSheet Sheet(nullptr);
    Sheet.Model().Working().UseSetupFile = 1;
    UTIL_CopyString(Sheet.Model().Working().acSetupFile, (root + "/no.setup").c_str(), 260);
    Sheet.Refill();
    Sheet.accept();
    QCOMPARE(Sheet.result(), 0);
    QCOMPARE((int)_aBox.size(), 1);
    QCOMPARE(QString::fromStdString(_aBox[0].text),
             QString("File %1/no.setup does not exist. Please specify a valid setup file\nor "
                     "browse for the file.")
                 .arg(root.c_str()));
    QCOMPARE(QString::fromStdString(_aBox[0].caption), QString("Error"));
    QVERIFY(_aBox[0].style & SYS_MB_TOPMOST);
    QVERIFY(!fs::exists(SettingsFile()));
  }

  // A refused save: the box says why, as the settings file's engine has it,
  // and Apply stays possible.
  void sheetFailedSaveShowsBoxAndKeepsApply() {
    struct Refusal {
      const char* sName;
      std::function<void()> Make; // after the sheet opened
      const char* sWhy;
    };
    SYS_FILE_SAVE_LOCK pHeld = nullptr;
    const Refusal aRefusal[] = {
        {"the settings file a folder",
         [&] { fs::create_directories(SettingsFile() + "/blocked"); }, "Could not "},
        {"the settings file unreadable (UTF-16)",
         [&] {
           std::ofstream(SettingsFile(), std::ios::binary)
               << std::string("\xFF\xFE[\0J\0T\0A\0G\0]\0", 12);
         },
         "UTF-16"},
        {"the save lock held too long",
         [&] {
           std::ofstream(SettingsFile()) << "[JTAG]\r\n";
           pHeld = SYS_FILE_LockSave(SettingsFile().c_str(), 0);
           QVERIFY(pHeld != nullptr);
           INI_SetSaveHook(nullptr, 100);
         },
         "Another program has been saving it"},
    };
    for (const Refusal& r : aRefusal) {
      _aBox.clear();
      ConfigSheet Sheet(nullptr);
      r.Make();
      _Find<QCheckBox>(&Sheet, "&JTAG scan chain with multiple devices")->click();
      Sheet.ApplyButton()->click();
      SYS_FILE_UnlockSave(pHeld);
      pHeld = nullptr;
      INI_SetSaveHook(nullptr, INI_SAVE_LOCK_MS);
      QVERIFY2(Sheet.ApplyButton()->isEnabled(), r.sName);
      QVERIFY2(_aBox.size() == 1, r.sName);
      const std::string& Text = _aBox[0].text;
      QVERIFY2(Text.rfind("Could not save the settings to " + SettingsFile() + ".\n\n", 0) == 0,
               (std::string(r.sName) + ": " + Text).c_str());
      QVERIFY2(Text.find(r.sWhy, Text.find("\n\n")) != std::string::npos,
               (std::string(r.sName) + ": " + Text).c_str());
      fs::remove_all(SettingsFile());
    }
  }

  void sheetResetConfigAndRestartBox() {
    SETTINGS_Load();
    SETTINGS_Loaded.Speed = 4500;
    QCOMPARE(SETTINGS_Save(), 0);
    ConfigSheet Sheet(nullptr);
    _BoxAnswer = SYS_IDNO;
    _Find<QPushButton>(&Sheet, "&Reset Config")->click();
    QCOMPARE(Sheet.Model().Working().Speed, 4500);
    _BoxAnswer = SYS_IDYES;
    _Find<QPushButton>(&Sheet, "&Reset Config")->click();
    QCOMPARE(Sheet.Model().Working().Speed, 1000);
    QCOMPARE((int)_aBox.size(), 2);
    QVERIFY(_aBox[0].text.rfind("This will reset the entire configuration.", 0) == 0);
    // While connected, Apply asks for a restart.
    _aBox.clear();
    _BoxAnswer = 0;
    AGENT_Set(AGENT_State.Connected, 1);
    Sheet.ApplyButton()->click();
    AGENT_Set(AGENT_State.Connected, 0);
    QCOMPARE((int)_aBox.size(), 1);
    QCOMPARE(QString::fromStdString(_aBox[0].text),
             QString("Setup changes require restart of debugger.\nPlease restart the debugger!"));
  }

  void sheetCancelDiscards() {
    {
      ConfigSheet Sheet(nullptr);
      _Find<QCheckBox>(&Sheet, "&JTAG scan chain with multiple devices")->click();
      Sheet.reject();
    }
    QVERIFY(!fs::exists(SettingsFile()));
  }

  // The enabling rules as the pages show them: which fields are shown or
  // take input for each choice of the working copy.
  void sheetEnablingRulesTable() {
    struct {
      const char* what;
      void (*set)(AGENT_SETTINGS&);
      // serial box, serial field, host field and Info shown; setup file, speed
      // list, chain, reset delay, ARM log and RDI log fields enabled
      bool serialBox, serialField, host, setup, speed, chain, delay, armLog, rdiLog;
    } cases[] = {
        {"USB", [](AGENT_SETTINGS& s) { s.ConnectMode = 1; }, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"USB with serial", [](AGENT_SETTINGS& s) { s.ConnectMode = 1, s.UseSerialNo = 1; }, 1, 1,
         0, 0, 0, 0, 0, 0, 0},
        {"TCP/IP", [](AGENT_SETTINGS& s) { s.ConnectMode = 2, s.UseSerialNo = 1; }, 0, 0, 1, 0, 0,
         0, 0, 0, 0},
        {"setup file", [](AGENT_SETTINGS& s) { s.UseSetupFile = 1; }, 1, 0, 0, 1, 0, 0, 0, 0, 0},
        {"fixed speed", [](AGENT_SETTINGS& s) { CONFIG_SetSpeedMode(&s, CONFIG_SPEED_FIXED); }, 1,
         0, 0, 0, 1, 0, 0, 0, 0},
        {"adaptive", [](AGENT_SETTINGS& s) { CONFIG_SetSpeedMode(&s, CONFIG_SPEED_ADAPTIVE); }, 1,
         0, 0, 0, 0, 0, 0, 0, 0},
        {"chain", [](AGENT_SETTINGS& s) { s.MultipleTargets = 1; }, 1, 0, 0, 0, 0, 1, 0, 0, 0},
        {"reset type 0", [](AGENT_SETTINGS& s) { s.ResetType = 0; }, 1, 0, 0, 0, 0, 0, 1, 0, 0},
        {"reset type 1", [](AGENT_SETTINGS& s) { s.ResetType = 1; }, 1, 0, 0, 0, 0, 0, 1, 0, 0},
        {"reset type 4", [](AGENT_SETTINGS& s) { s.ResetType = 4; }, 1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"ARM log", [](AGENT_SETTINGS& s) { s.TrovikARM_Enable = 1; }, 1, 0, 0, 0, 0, 0, 0, 1, 0},
        {"RDI log", [](AGENT_SETTINGS& s) { s.TrovikRDI_Enable = 1; }, 1, 0, 0, 0, 0, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
      ConfigSheet Sheet(nullptr);
      AGENT_SETTINGS& w = Sheet.Model().Working();
      w.ConnectMode = 1;
      w.UseSerialNo = w.UseSetupFile = w.MultipleTargets = 0;
      w.TrovikARM_Enable = w.TrovikRDI_Enable = 0;
      w.ResetType = 3;
      CONFIG_SetSpeedMode(&w, CONFIG_SPEED_AUTO);
      c.set(w);
      Sheet.Refill();
      auto* pSerialBox = _Find<QCheckBox>(&Sheet, "&Serial No.");
      QLineEdit* pSerial = nullptr;
      QLineEdit* pHost = nullptr;
      for (QLineEdit* p : pSerialBox->parentWidget()->findChildren<QLineEdit*>())
        (p->maxLength() == 11 ? pSerial : pHost) = p;
      const QList<QLineEdit*> aLog = Sheet.Tabs()->widget(4)->findChildren<QLineEdit*>();
      QLabel* pDelay = _Find<QLabel>(&Sheet, "&Delay after reset");
      const char* what = c.what;
      QVERIFY2(pSerial && pHost && aLog.size() == 2 && pDelay, what);
      QVERIFY2(!pSerialBox->isHidden() == c.serialBox, what);
      QVERIFY2(!pSerial->isHidden() == c.serialField, what);
      QVERIFY2(!pHost->isHidden() == c.host, what);
      QVERIFY2(!_Find<QPushButton>(&Sheet, "Info")->isHidden() == c.host, what);
      QVERIFY2(Sheet.Tabs()->widget(1)->findChild<QLineEdit*>()->isEnabled() == c.setup, what);
      QVERIFY2(_Find<QCheckBox>(&Sheet, "&Execute macro file after every reset")->isEnabled() ==
                   c.setup,
               what);
      QVERIFY2(Sheet.findChild<QComboBox*>("speed")->isEnabled() == c.speed, what);
      QVERIFY2(Sheet.findChild<QLineEdit*>("irlen")->isEnabled() == c.chain, what);
      QVERIFY2(Sheet.findChild<QComboBox*>("position")->isEnabled() == c.chain, what);
      QVERIFY2(pDelay->buddy()->isEnabled() == c.delay, what);
      QVERIFY2(aLog[0]->isEnabled() == c.armLog, what);
      QVERIFY2(aLog[1]->isEnabled() == c.rdiLog, what);
    }
  }

  // A strategy picked from the CPU page's list stores its reset type, shows
  // its description and takes a delay only for types 0 and 1.
  void sheetResetStrategyChoice() {
    const int aType[] = {3, 0, 4, 5, 1, 2, 8, 9}; // by row of the list
    ConfigSheet Sheet(nullptr);
    auto* pReset = Sheet.findChild<QComboBox*>("reset");
    QCOMPARE(pReset->count(), 8);
    QLabel* pDelay = _Find<QLabel>(&Sheet, "&Delay after reset");
    for (int Row = 7; Row >= 0; Row--) {
      pReset->setCurrentIndex(Row);
      emit pReset->activated(Row);
      const int Type = aType[Row];
      QCOMPARE(Sheet.Model().Working().ResetType, Type);
      QCOMPARE(pReset->currentIndex(), Row);
      QVERIFY(_Find<QLabel>(&Sheet, CONFIG_GetResetDescription(Type)));
      QCOMPARE(pDelay->buddy()->isEnabled(), Type == 0 || Type == 1);
    }
  }

  // Typed into the sheet's number fields, only a decimal number within the
  // field's range reaches the working copy; other text leaves the value and
  // Apply as they were.
  // A line the load could not take whole shows the default; typing away
  // from it and back to the default is a value set by the user: Apply stays
  // enabled and writes it over the damaged line, every other line kept.
  void sheetDamagedLineRepairedWithItsDefault() {
    fs::create_directories(fs::path(SettingsFile()).parent_path());
    const std::string before = "[JTAG]\nSpeed = fast\nUseAutoSpeed = 0\n  UseAdaptive = 0\n";
    {
      std::ofstream(SettingsFile(), std::ios::binary) << before;
    }
    ConfigSheet Sheet(nullptr);
    QVERIFY(!Sheet.ApplyButton()->isEnabled());
    QLineEdit* pEdit = Sheet.findChild<QComboBox*>("speed")->lineEdit();
    QCOMPARE(pEdit->text(), QString("1000"));
    QVERIFY(pEdit->isEnabled());
    pEdit->selectAll();
    pEdit->insert("4");
    QVERIFY(Sheet.ApplyButton()->isEnabled());
    pEdit->selectAll();
    pEdit->insert("1000");
    QCOMPARE(Sheet.Model().Working().Speed, 1000);
    QVERIFY(Sheet.ApplyButton()->isEnabled());
    Sheet.ApplyButton()->click();
    QVERIFY(!Sheet.ApplyButton()->isEnabled());
    // The keys the file lacks come with it, each a line of its own in the
    // file's line end.
    const std::string saved = _ReadFile(SettingsFile());
    QVERIFY2(saved.find("\nSpeed = 1000\nUseAutoSpeed = 0\n  UseAdaptive = 0\n") !=
                 std::string::npos,
             saved.c_str());
    QVERIFY2(saved.find("fast") == std::string::npos, saved.c_str());
    QVERIFY2(saved.find('\r') == std::string::npos, saved.c_str());
    QVERIFY(_aBox.empty());
  }

  void sheetNumberFieldsTakeOnlyValidText() {
    SETTINGS_Load();
    SETTINGS_Loaded.MultipleTargets = 1;
    SETTINGS_Loaded.UseAutoSpeed = 0;
    SETTINGS_Loaded.IRLen = 4;
    QCOMPARE(SETTINGS_Save(), 0);
    struct {
      const char* field;
      const char* text;
      int value; // the field's value afterwards; Speed is 1000 and IRLen 4 before
    } cases[] = {
        {"speed", "4500", 4500},  {"speed", "45x", 1000},     {"speed", "99999999999", 1000},
        {"speed", "-4000", 1000}, {"speed", "0x100", 1000},   {"speed", "", 1000},
        {"irlen", "12", 12},      {"irlen", "4294967300", 4}, {"irlen", "256", 4},
        {"irlen", "1 2", 4},      {"irlen", "+4", 4},
    };
    for (const auto& c : cases) {
      const std::string what = std::string(c.field) + " '" + c.text + "'";
      ConfigSheet Sheet(nullptr);
      QVERIFY(!Sheet.ApplyButton()->isEnabled());
      const bool speed = std::string(c.field) == "speed";
      QLineEdit* pEdit = speed ? Sheet.findChild<QComboBox*>("speed")->lineEdit()
                               : Sheet.findChild<QLineEdit*>("irlen");
      QVERIFY2(pEdit->isEnabled(), what.c_str());
      // The whole text at once, as pasted over the field's text.
      pEdit->selectAll();
      pEdit->insert(c.text);
      const AGENT_SETTINGS& w = Sheet.Model().Working();
      QVERIFY2((speed ? w.Speed : w.IRLen) == c.value, what.c_str());
      const bool changed = c.value != (speed ? 1000 : 4);
      QVERIFY2(Sheet.ApplyButton()->isEnabled() == changed, what.c_str());
    }
  }

  // OK saves the working copy and closes; OK or Apply with nothing changed
  // writes nothing: the file keeps its bytes and its time.
  void sheetOkAppliesAndUnchangedLeavesTheFile() {
    SETTINGS_Load();
    QCOMPARE(SETTINGS_Save(), 0);
    const std::string bytes = _ReadFile(SettingsFile());
    const auto time = fs::last_write_time(SettingsFile());
    {
      ConfigSheet Sheet(nullptr);
      Sheet.ApplyButton()->click();
      Sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      QCOMPARE(Sheet.result(), (int)QDialog::Accepted);
    }
    QCOMPARE(_ReadFile(SettingsFile()), bytes);
    QVERIFY(fs::last_write_time(SettingsFile()) == time);
    {
      ConfigSheet Sheet(nullptr);
      _Find<QCheckBox>(&Sheet, "&JTAG scan chain with multiple devices")->click();
      Sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      QCOMPARE(Sheet.result(), (int)QDialog::Accepted);
    }
    SETTINGS_Loaded.MultipleTargets = 0;
    SETTINGS_Load();
    QCOMPARE(SETTINGS_Loaded.MultipleTargets, 1);
    QVERIFY(_aBox.empty());
  }

  // A path typed into a path field that its setting cannot hold is kept
  // whole in the field and refused at OK as the file dialogs refuse one; the
  // sheet stays and nothing is saved. One of 259 characters is saved whole.
  void sheetTypedPathsThatDoNotFit() {
    struct {
      const char* name;
      int page, index;
      char (AGENT_SETTINGS::*saved)[260];
    } fields[] = {{"setup file", 1, 0, &AGENT_SETTINGS::acSetupFile},
                  {"TrovikARM log", 4, 0, &AGENT_SETTINGS::acTrovikARM_LogFile},
                  {"TrovikRDI log", 4, 1, &AGENT_SETTINGS::acTrovikRDI_LogFile}};
    for (auto& f : fields) {
      for (size_t len : {size_t(289), size_t(259)}) {
        init();
        std::string path = root + "/" + std::string(len - root.size() - 1, 'p');
        std::ofstream(path) << "";
        SETTINGS_Load();
        SETTINGS_Loaded.UseSetupFile = 1;
        UTIL_CopyString(SETTINGS_Loaded.acSetupFile, (root + "/old.setup").c_str(), 260);
        std::ofstream(root + "/old.setup") << "";
        SETTINGS_Loaded.TrovikARM_Enable = 1;
        SETTINGS_Loaded.TrovikRDI_Enable = 1;
        QCOMPARE(SETTINGS_Save(), 0);
        const std::string bytes = _ReadFile(SettingsFile());
        ConfigSheet Sheet(nullptr);
        Sheet.Tabs()->setCurrentIndex(f.page);
        QLineEdit* pField = Sheet.Tabs()->widget(f.page)->findChildren<QLineEdit*>()[f.index];
        QVERIFY2(pField->isEnabled(), f.name);
        pField->selectAll();
        QTest::keyClicks(pField, QString::fromStdString(path));
        Sheet.Tabs()->setCurrentIndex(0); // the pages refill
        QCOMPARE(pField->text(), QString::fromStdString(path));
        _aBox.clear();
        Sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        if (len == 289) {
          QCOMPARE((int)_aBox.size(), 1);
          QCOMPARE(QString::fromStdString(_aBox[0].text),
                   QString("The path is longer than the 259 characters a path can have.\nThe "
                           "chosen path has 289 characters."));
          QVERIFY2(Sheet.result() != QDialog::Accepted, f.name);
          QVERIFY2(_ReadFile(SettingsFile()) == bytes, f.name);
        } else {
          QVERIFY2(_aBox.empty(), f.name);
          QCOMPARE(Sheet.result(), (int)QDialog::Accepted);
          SETTINGS_Load();
          QCOMPARE(QString(SETTINGS_Loaded.*f.saved), QString::fromStdString(path));
        }
      }
    }
  }

  // "Yes" puts every default into the working copy and the pages, and
  // nothing reaches the file before Apply.
  void sheetResetConfigPutsEveryDefault() {
    SETTINGS_Load();
    SETTINGS_Loaded.Speed = 4500;
    SETTINGS_Loaded.UseAutoSpeed = 0;
    SETTINGS_Loaded.ConnectMode = 2;
    SETTINGS_Loaded.MultipleTargets = 1;
    SETTINGS_Loaded.ResetType = 1;
    SETTINGS_Loaded.ResetDelay = 250;
    UTIL_CopyString(SETTINGS_Loaded.acHostName, "bench", sizeof(SETTINGS_Loaded.acHostName));
    QCOMPARE(SETTINGS_Save(), 0);
    const std::string bytes = _ReadFile(SettingsFile());
    ConfigSheet Sheet(nullptr);
    _BoxAnswer = SYS_IDYES;
    _Find<QPushButton>(&Sheet, "&Reset Config")->click();
    AGENT_SETTINGS Defaults{};
    SETTINGS_SetDefaults(&Defaults);
    QCOMPARE(CONFIG_Differs(&Sheet.Model().Working(), &Defaults), 0);
    QVERIFY(Sheet.ApplyButton()->isEnabled());
    QVERIFY(_Find<QRadioButton>(&Sheet, "&USB")->isChecked());
    QVERIFY(!_Find<QCheckBox>(&Sheet, "&JTAG scan chain with multiple devices")->isChecked());
    QVERIFY(!Sheet.findChild<QComboBox*>("speed")->isEnabled());
    QCOMPARE(_ReadFile(SettingsFile()), bytes);
    Sheet.ApplyButton()->click();
    SETTINGS_Load();
    QCOMPARE(CONFIG_Differs(&SETTINGS_Loaded, &Defaults), 0);
  }

  // A second request while a sheet is open raises that sheet and returns.
  void sheetSecondRequestRaisesTheFirst() {
    bool SecondReturned = false;
    ConfigSheet* pFirst = nullptr;
    QWidget Other;
    QTimer::singleShot(0, [&] {
      pFirst = CONFIG_GetOpenSheet();
      QVERIFY(pFirst);
      // Another window in front; the second request brings the sheet back.
      Other.show();
      Other.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&Other));
      QVERIFY(CONFIG_Show(nullptr, 0));
      QVERIFY(QTest::qWaitForWindowActive(pFirst));
      SecondReturned = true;
      QCOMPARE(CONFIG_GetOpenSheet(), pFirst);
      pFirst->reject();
    });
    QVERIFY(CONFIG_Show(nullptr, 0));
    QVERIFY(SecondReturned);
    QVERIFY(CONFIG_GetOpenSheet() == nullptr);
  }

  // The debugger's sheet is open when the status window's "&Configuration"
  // is clicked: the open sheet comes forward and no second one opens.
  void statusWindowConfigurationRaisesTheOpenSheet() {
    AGENT_Set(AGENT_State.Connected, 0);
    StatusWindow W;
    W.ShowWindow();
    bool Clicked = false;
    QTimer::singleShot(0, [&] {
      ConfigSheet* pFirst = CONFIG_GetOpenSheet();
      QVERIFY(pFirst);
      W.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&W));
      _Find<QPushButton>(&W, "&Configuration")->click();
      Clicked = true;
      QVERIFY(QTest::qWaitForWindowActive(pFirst));
      int Sheets = 0;
      for (QWidget* p : QApplication::topLevelWidgets())
        Sheets += qobject_cast<ConfigSheet*>(p) != nullptr;
      QCOMPARE(Sheets, 1);
      pFirst->reject();
    });
    QVERIFY(CONFIG_Show(nullptr, 0));
    QVERIFY(Clicked);
    W.End();
  }

  void aboutBox() {
    AboutBox Box(nullptr, AGENT_GetTitle(), "using TrovikARM.dll V6.12a", "text");
    QCOMPARE(Box.windowTitle(), QString("About"));
    QCOMPARE(Box.size(), QSize(288, 287));
    QVERIFY(_Find<QLabel>(&Box, "Compiled 15:46:34 on May 29 2024"));
    QVERIFY(_Find<QLabel>(&Box, "using TrovikARM.dll V6.12a"));
  }

  void statusWindowFieldsAndBar() {
    StatusWindow W;
    QCOMPARE(W.windowTitle(), QString("%1 Status").arg(AGENT_GetTitle()));
    QCOMPARE(W.minimumSize(), QSize(556, 370));
    QCOMPARE(W.size(), QSize(556, 370));
    QStringList Tabs;
    for (int i = 0; i < W.Tabs()->count(); i++)
      Tabs << W.Tabs()->tabText(i);
    QCOMPARE(Tabs, QStringList({"General", "Break/Watch", "Log"}));
    QVERIFY(_Find<QLabel>(&W, "Debugger not started"));
    QCOMPARE(W.TrayIconId(), STATUS_ICON_NOT_CONNECTED);
    QVERIFY(!_Find<QLabel>(&W, "Not available on ARM7 cores!")->parentWidget()->isHidden());
    AGENT_Set(AGENT_State.Connected, 1);
    AGENT_Set(AGENT_State.ScanLen, 5);
    AGENT_Set(AGENT_State.CoreId, 0x0792603F);
    AGENT_Set(AGENT_State.VTarget, 3996);
    AGENT_Set(AGENT_State.DownloadCount, 2048);
    AGENT_Set(AGENT_State.NumDevices, 2);
    AGENT_Set(AGENT_State.TotalIRLen, 8);
    AGENT_Set(AGENT_State.IRBitsBefore, 4);
    AGENT_Set(AGENT_State.DRBitsBefore, 1);
    AGENT_Set(AGENT_State.Speed, 4000);
    W.Tick();
    QVERIFY(_Find<QLabel>(&W, "ARM9, Core Id: 0x0792603F"));
    QVERIFY(_Find<QLabel>(&W, "4.00 V"));
    QVERIFY(_Find<QLabel>(&W, "4000 kHz"));
    QVERIFY(_Find<QLabel>(&W, "2 KB downloaded"));
    QVERIFY(_Find<QLabel>(&W, "2 JTAG devices, IRLen=8"));
    QVERIFY(_Find<QLabel>(&W, "IRPre=4, DRPre=1"));
    QCOMPARE(W.TrayIconId(), STATUS_ICON_CONNECTED);
    QVERIFY(_Find<QLabel>(&W, "Not available on ARM7 cores!")->parentWidget()->isHidden());
    AGENT_Set(AGENT_State.OpenFailed, 1);
    W.Tick();
    QCOMPARE(W.TrayIconId(), STATUS_ICON_ERROR);
    // Override and a vector box set the override mask.
    AGENT_Set(AGENT_State.Connected, 0);
    AGENT_Set(AGENT_State.VCHostMask, 0x01);
    W.Tick();
    _Find<QCheckBox>(&W, "Override")->click();
    QCOMPARE(AGENT_Get(AGENT_State.VCOverrideOn), 1u);
    QCOMPARE(AGENT_Get(AGENT_State.VCOverrideMask), 0x01u);
    QVERIFY(_Find<QCheckBox>(&W, "S")->isEnabled());
    _Find<QCheckBox>(&W, "S")->click();
    QCOMPARE(AGENT_Get(AGENT_State.VCOverrideMask), 0x05u);
  }

  void statusWindowLog() {
    StatusWindow W;
    STATUS_ClearLog();
    STATUS_Printf("line %d", 1);
    W.Tick();
    auto* pLog = W.findChild<QPlainTextEdit*>();
    QCOMPARE(pLog->toPlainText(), QString("line 1\n"));
    // Drawn monospaced: a narrow and a wide letter take the same advance.
    // (Whether the font calls itself fixed-pitch depends on the fonts a
    // machine has.)
    QFontMetricsF Metrics(pLog->font());
    QCOMPARE(Metrics.horizontalAdvance(QLatin1Char('i')),
             Metrics.horizontalAdvance(QLatin1Char('W')));
    _Find<QPushButton>(&W, "&Clear log")->click();
    QCOMPARE(pLog->toPlainText(), QString());
  }

  // Nothing but "Start minimized" writes the options: the stay-on-top box,
  // the tray menu's item, the timer, minimising, closing and the window's
  // end leave the registry store as it was.
  void statusWindowOnlyStartMinimizedWrites() {
    std::string reg = root + "/HKCU.reg";
    // Loading writes a missing value with its default: settle them first.
    STATUS_OPTIONS Loaded{};
    STATUS_LoadOptions(AGENT_GetRegKey(), &Loaded);
    struct {
      const char* what;
      std::function<void(StatusWindow&)> act;
    } cases[] = {
        {"stay-on-top box",
         [](StatusWindow& W) { _Find<QCheckBox>(&W, "Always on &Top")->click(); }},
        {"tray menu item", [](StatusWindow& W) { W.TrayMenu()->actions()[2]->trigger(); }},
        {"timer", [](StatusWindow& W) { W.Tick(); }},
        {"minimise", [](StatusWindow& W) { W.showMinimized(); }},
        {"close", [](StatusWindow& W) { W.close(); }},
        {"end", [](StatusWindow& W) { W.End(); }},
    };
    for (const auto& c : cases) {
      const std::string before = _ReadFile(reg);
      {
        StatusWindow W;
        c.act(W);
        QCoreApplication::processEvents();
      }
      QVERIFY2(_ReadFile(reg) == before, c.what);
    }
    // Each change of "Start minimized" is written, both ways.
    StatusWindow W;
    auto* pStartMin = _Find<QCheckBox>(&W, "Start &minimized");
    for (int On : {!pStartMin->isChecked(), pStartMin->isChecked()}) {
      const std::string before = _ReadFile(reg);
      pStartMin->click();
      QVERIFY(_ReadFile(reg) != before);
      STATUS_OPTIONS Stored{};
      STATUS_LoadOptions(AGENT_GetRegKey(), &Stored);
      QCOMPARE(Stored.StartMinimized, On);
    }
  }

  // Only "Start minimized" writes the options; without a tray the window is
  // minimised, never hidden where it could not come back.
  void statusWindowOptionsAndNoTray() {
    std::string reg = root + "/HKCU.reg";
    {
      StatusWindow W;
      QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
      QVERIFY(W.Tray() == nullptr);
      QCOMPARE(W.Options().StartMinimized, 1);
      QVERIFY(W.isMinimized());
      std::string before = _ReadFile(reg);
      _Find<QCheckBox>(&W, "Always on &Top")->click();
      QCOMPARE(W.Options().StayOnTop, 0);
      QCOMPARE(_ReadFile(reg), before);
      _Find<QCheckBox>(&W, "Start &minimized")->click();
      QVERIFY(_ReadFile(reg) != before);
      W.close();
      QVERIFY(!W.IsHiddenInTray());
    }
    StatusWindow W2;
    QCOMPARE(W2.Options().StartMinimized, 0);
    // Saving writes all four values, the changed StayOnTop among them.
    QCOMPARE(W2.Options().StayOnTop, 0);
    QVERIFY(W2.isVisible());
    QCOMPARE(W2.TimerInterval(), 40);
    QStringList Menu;
    for (QAction* a : W2.TrayMenu()->actions())
      Menu << a->text();
    QCOMPARE(Menu, QStringList({"&Open", "", "&Always on Top"}));
    QCOMPARE(W2.TrayMenu()->defaultAction()->text(), QString("&Open"));
    QVERIFY(!W2.TrayMenu()->actions()[2]->isChecked());
  }
};

int main(int argc, char** argv) {
  qInstallMessageHandler(FailOnQtWarnings);
  // A runtime folder of the run's own, so Qt has no reason to warn.
  char tmpl[] = "/tmp/rdiagent-xdg-XXXXXX";
  std::string runtime = mkdtemp(tmpl);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  QApplication App(argc, argv);
  GuiWindowTest t;
  int r = QTest::qExec(&t, argc, argv);
  fs::remove_all(runtime);
  return r;
}

#include "gui_window_test.moc"
