/*
 * Scenario "program": the whole program from a fresh configuration, as a
 * user clicks through it: the welcome dialog, "Create new project", the
 * new-project dialog with the device chosen in the device dialog (filtered
 * by typing, its rows checked against the stand-in's own list) and the ELF
 * file chosen in Qt's file dialog, the symbol selection (filter, five
 * variables checked), the main window with five rows in the graph colours,
 * a rising trigger on saw at 500, F5, two shots, F9, Export Data, Export
 * Raw, Ctrl+S (asks for a name) and File > Exit. The harness then checks the
 * files the program wrote.
 *
 * Scenario "reopen": the program started with that project: the same
 * variables, colours and trigger; a change, then Exit: the save prompt,
 * closed without an answer, keeps the window; "No" ends the program.
 */
#include "live_driver.h"
#include "live_support.h"

#include "device_dialog.h"
#include "main_window.h"
#include "new_project_dialog.h"
#include "symbol_selection.h"
#include "welcome_dialog.h"

#include "../../../../sim/trovik_arm/device_list.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>

#include <dlfcn.h>
#include <string.h>

using namespace live;

namespace {

// In selection order, so their colours are red, blue, green, yellow, cyan.
const char* const _asVariable[] = {"ramp", "counter", "sample.value", "history[3]", "saw"};
const U32 _aColour[] = {0xFFFF0000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFFFF00u, 0xFF00FFFFu};
const int _NUM_VARIABLES = 5;

QImage _Grab(QWidget* p) {
  return p->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QString _Work(const char* sName) {
  return QDir(WorkDir()).filePath(sName);
}

// Types a path into Qt's own file dialog and accepts it with Enter.
void _AnswerFileDialog(const QString& sTitle, const QString& sPath, const QString& sShot) {
  OnDialog("QFileDialog", [sTitle, sPath, sShot](QDialog* pDialog) {
    Shot(pDialog, sShot);
    Check(pDialog->windowTitle() == sTitle, "file dialog title " + pDialog->windowTitle());
    QLineEdit* pName = pDialog->findChild<QLineEdit*>("fileNameEdit");
    QDialogButtonBox* pButtons = pDialog->findChild<QDialogButtonBox*>("buttonBox");
    QPushButton* pAccept =
        pButtons ? pButtons->button(pButtons->standardButtons() & QDialogButtonBox::Open
                                        ? QDialogButtonBox::Open
                                        : QDialogButtonBox::Save)
                 : nullptr;
    if (!Check(pName && pAccept, "the file dialog's name field and its accept button")) {
      pDialog->reject();
      return;
    }
    // The dialog follows what is typed by selecting each existing prefix
    // (/work, /work/wt, ...) in its list, and drops the previous one only
    // while the name field has the focus; typed into a dialog that was not
    // yet active, the folders stayed selected and OK opened the first of
    // them instead of taking the file.
    Activate(pDialog);
    pName->setFocus();
    if (!WaitUntil([pName]() { return pName->hasFocus(); }, 60000,
                   "the file dialog's name field to take the focus")) {
      pDialog->reject();
      return;
    }
    pName->clear();
    QTest::keyClicks(pName, sPath);
    // The name field's completer may offer a choice meanwhile: a Return
    // would take that one.
    if (pName->completer() && pName->completer()->popup()->isVisible()) {
      pName->completer()->popup()->hide();
    }
    auto* pFileDialog = qobject_cast<QFileDialog*>(pDialog);
    QFileInfo Want(sPath);
    bool Ready = WaitUntil(
        [pFileDialog, pAccept, Want]() {
          QStringList as = pFileDialog->selectedFiles();
          return pAccept->isEnabled() && as.size() == 1 &&
                 QFileInfo(as[0]).absoluteFilePath() == Want.absoluteFilePath();
        },
        60000, "the file dialog to select only " + sPath);
    if (Ready) {
      QTest::mouseClick(pAccept, Qt::LeftButton);
    }
    if (!Ready || !WaitUntil([pDialog]() { return !pDialog->isVisible(); }, 60000,
                             "the file dialog to take " + sPath)) {
      Note("the file dialog selects " + pFileDialog->selectedFiles().join(", "));
      Shot(pDialog, sShot + "-stuck");
      pDialog->reject();
    }
  });
}

// The stand-in library's own device names, read with its record layout.
QStringList _StandInDevices() {
  QStringList as;
  void* h = dlopen(TROVIK_DIR "/libTrovikARM.so", RTLD_NOW);
  auto pfGetInfo = h ? (int (*)(int, void*))dlsym(h, "TROVIKARM_DEVICE_GetInfo") : nullptr;
  if (!Check(pfGetInfo != nullptr, "the stand-in's TROVIKARM_DEVICE_GetInfo")) {
    return as;
  }
  const auto& L = sim::trovik::kHostLayout;
  int n = pfGetInfo(-1, nullptr);
  for (int i = 0; i < n; i++) {
    alignas(8) unsigned char acRec[sim::trovik::kDeviceRecordSize] = {};
    U32 Size = sim::trovik::kDeviceRecordSize;
    memcpy(acRec, &Size, 4);
    const char* sName = nullptr;
    if (pfGetInfo(i, acRec) == 0) {
      memcpy(&sName, acRec + L.name, sizeof(sName));
    }
    as << QString::fromLatin1(sName ? sName : "");
  }
  return as;
}

void _ChooseDevice(QDialog* pDialog) {
  auto* p = qobject_cast<CDeviceSelectionDialog*>(pDialog);
  Shot(p, "device-dialog");
  Check(p->windowTitle() == "Target Device Settings", "device dialog title " + p->windowTitle());
  QAbstractItemModel* pModel = p->GetTable()->model();
  QStringList asRows;
  for (int r = 0; r < pModel->rowCount(); r++) {
    asRows << pModel->index(r, 1).data().toString();
  }
  QStringList asStandIn = _StandInDevices();
  asRows.sort();
  asStandIn.sort();
  Check(asRows == asStandIn && asRows.size() >= 39,
        QString("the device dialog's %1 rows are the stand-in's %2 devices")
            .arg(asRows.size())
            .arg(asStandIn.size()));
  QLineEdit* pFilter = qobject_cast<QLineEdit*>(p->GetFilterHeader()->GetEditor(1));
  if (!Check(pFilter != nullptr, "a filter field over the device names")) {
    p->reject();
    return;
  }
  QTest::mouseClick(pFilter, Qt::LeftButton);
  QTest::keyClicks(pFilter, "QM4F-1024");
  WaitUntil([pModel]() { return pModel->rowCount() == 1; }, 60000, "one device left by the filter");
  QModelIndex Index = pModel->index(0, 1);
  Check(Index.data().toString() == "QM4F-1024", "the filtered row " + Index.data().toString());
  QTest::mouseClick(p->GetTable()->viewport(), Qt::LeftButton, {},
                    p->GetTable()->visualRect(Index).center());
  Shot(p, "device-filtered");
  QTest::mouseClick(p->GetOKButton(), Qt::LeftButton);
}

void _SelectSymbols(QDialog* pDialog) {
  auto* p = qobject_cast<SymbolSelection*>(pDialog);
  Shot(p, "symbol-selection");
  Check(p->windowTitle() == "Select Symbols", "symbol selection title " + p->windowTitle());
  for (const char* sName : _asVariable) {
    CheckSymbol(p, sName);
    if (sName == _asVariable[0])
      Shot(p, "symbol-filtered");
    ClearSymbolFilter(p);
  }
  QStringList asPending;
  for (SYMBOL_NODE* pNode : p->GetPending())
    asPending << pNode->sFullName;
  Check(asPending.size() == _NUM_VARIABLES, "pending " + asPending.join(","));
  Shot(p, "symbols-checked");
  QTest::mouseClick(p->GetOKButton(), Qt::LeftButton);
}

void _FillNewProject(QDialog* pDialog) {
  auto* p = qobject_cast<NewProjectDialog*>(pDialog);
  Shot(p, "new-project");
  Check(p->windowTitle() == "Create new project", "new-project title " + p->windowTitle());
  OnDialog("CDeviceSelectionDialog", &_ChooseDevice);
  QTest::mouseClick(p->GetTargetButton(), Qt::LeftButton);
  Check(p->GetDeviceField()->text() == "QM4F-1024", "device " + p->GetDeviceField()->text());
  QString sELF = QString::fromLocal8Bit(getenv("ONDARA_LIVE_ELF"));
  _AnswerFileDialog("Open output file", sELF, "elf-file-dialog");
  QTest::mouseClick(p->GetELFButton(), Qt::LeftButton);
  Check(p->GetELFField()->text() == sELF, "ELF file " + p->GetELFField()->text());
  Check(p->GetVSRRadio()->isChecked(), "VSR sampling");
  p->GetPeriodField()->selectAll();
  QTest::keyClicks(p->GetPeriodField(), "1000");
  Shot(p, "new-project-filled");
  OnDialog("SymbolSelection", &_SelectSymbols);
  QTest::mouseClick(p->GetOKButton(), Qt::LeftButton);
}

void _Welcome(QDialog* pDialog) {
  auto* p = qobject_cast<WelcomeDialog*>(pDialog);
  Shot(p, "welcome");
  Check(p->windowTitle() == "Welcome to Ondara", "welcome title " + p->windowTitle());
  QTest::mouseClick(p->GetNewRadio(), Qt::LeftButton);
  Check(p->GetNewRadio()->isChecked(), "Create new project chosen");
  Shot(p, "welcome-create-new");
  OnDialog("NewProjectDialog", &_FillNewProject);
  QTest::mouseClick(p->GetStartButton(), Qt::LeftButton);
}

// Five rows, each variable in its colour. A project opened again lists its
// variables in the order of the rebuilt tree, so the order is checked only
// where the selection made it.
bool _FiveRowsInColour(MainWindow* w, bool InSelectionOrder) {
  QTableWidget* pTable = w->GetWatchArea()->GetTable();
  if (!WaitUntil([pTable]() { return pTable->rowCount() == _NUM_VARIABLES + 1; }, 60000,
                 "five rows in the watch table")) {
    return false;
  }
  QStringList asOrder;
  bool Ok = true;
  for (int i = 0; i < _NUM_VARIABLES; i++) {
    SYMBOL_NODE* pNode = Selected(i);
    if (!Check(pNode != nullptr, QString("a variable %1").arg(i))) {
      return false;
    }
    asOrder << pNode->sFullName;
    int k = 0;
    while (k < _NUM_VARIABLES && strcmp(pNode->sFullName, _asVariable[k]) != 0)
      k++;
    Ok &= Check(k < _NUM_VARIABLES && (!InSelectionOrder || k == i) &&
                    pNode->pVar->Color == _aColour[k],
                QString("variable %1: %2 in colour %3")
                    .arg(i)
                    .arg(pNode->sFullName)
                    .arg(pNode->pVar->Color, 8, 16));
    int Row = TableRow(pTable, pNode->sFullName);
    Ok &= Check(Row >= 0, QString("a row for ") + pNode->sFullName);
    // The row's colour button, which has no text, says whose colour it is.
    QPushButton* pButton = Row >= 0 ? w->GetWatchArea()->GetColorButton(Row) : nullptr;
    Ok &= Check(pButton && pButton->accessibleName() == pNode->sFullName &&
                    pButton->toolTip().contains(pNode->sFullName),
                QString("the colour button of %1 is named %2")
                    .arg(pNode->sFullName)
                    .arg(pButton ? pButton->accessibleName() : QString("(none)")));
  }
  Note("variables: " + asOrder.join(", "));
  return Ok;
}

void _WaitForFile(const QString& sPath) {
  WaitUntil([sPath]() { return QFileInfo(sPath).size() > 0; }, 60000, "the file " + sPath);
}

void _Program() {
  MainWindow* w = Window();
  OnDialog("WelcomeDialog", &_Welcome);
  if (!WaitUntil([]() { return PRJ_IsOpen() && APP_GetNumSelected() == _NUM_VARIABLES; }, 300000,
                 "a new project with five variables")) {
    return;
  }
  if (!_FiveRowsInColour(w, true)) {
    return;
  }
  Activate(w);
  CheckInsideScreen(w);
  Shot(w, "main-five-rows");
  Check(w->windowTitle().startsWith(APP_GetFullTitle()), "main window title " + w->windowTitle());

  // Rising edge on saw at 500.
  TriggerWidget* pTrig = w->GetTriggerBar();
  ClickAction(pTrig->GetEdgeAction(0));
  QTest::keyClicks(pTrig->GetVariableBox(), "saw");
  Check(pTrig->GetVariableBox()->currentText() == "saw",
        "trigger variable " + pTrig->GetVariableBox()->currentText());
  QTest::mouseClick(pTrig->GetThreshold(), Qt::LeftButton);
  QTest::keyClicks(pTrig->GetThreshold(), "500");
  Shot(w, "trigger-saw-500");

  QTest::keyClick(w, Qt::Key_F5);
  // The trigger waits for saw to pass 500: up to a whole sawtooth.
  if (!WaitUntil([]() { return APP_IsSampling() && APP_GetNumSamples() > 300; }, 300000,
                 "triggered samples after F5")) {
    return;
  }
  GraphWidget* pGraph = w->GetGraphArea()->GetGraph();
  int Paints = pGraph->GetNumPaints();
  WaitUntil([&]() { return pGraph->GetNumPaints() > Paints + 2; }, 30000, "repaints");
  QImage A = Shot(pGraph, "graph-a");
  WaitUntil([&]() { return _Grab(pGraph) != A; }, 60000, "the graph area to change while sampling");
  QImage B = Shot(pGraph, "graph-b");
  Check(A != B, "the graph area changed while sampling");
  Shot(w, "sampling");
  QTest::keyClick(w, Qt::Key_F9);
  WaitUntil([]() { return !APP_IsSampling(); }, 60000, "the stop after F9");
  QAction* pExport = w->GetMenuBar()->GetAction(MENU_EXPORT_DATA);
  WaitUntil([pExport]() { return pExport->isEnabled(); }, 30000, "the menu after the stop");
  Shot(w, "stopped");

  // Exports from the File menu and the save by its key ask for their files
  // through Qt's file dialog.
  _AnswerFileDialog("Export Data", _Work("run.csv"), "export-data-dialog");
  ChooseFromMenu(w, MENU_EXPORT_DATA, "menu-export-data");
  _WaitForFile(_Work("run.csv"));
  ExpectBox("OK"); // the order of the raw fields
  _AnswerFileDialog("Export Data", _Work("run.oraw"), "export-raw-dialog");
  ChooseFromMenu(w, MENU_EXPORT_RAW, "menu-export-raw");
  _WaitForFile(_Work("run.oraw"));
  WaitForAnsweredBoxes(60000);
  Check(AnsweredBoxTexts().size() == 1 &&
            AnsweredBoxTexts()[0].startsWith("Raw data exported in the order:"),
        "the raw export's note");
  _AnswerFileDialog("Save project as", _Work("x.ondara"), "save-project-dialog");
  Activate(w);
  QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
  _WaitForFile(_Work("x.ondara"));
  WaitUntil([w]() { return w->windowTitle().endsWith("x.ondara]"); }, 60000,
            "the saved project's name in the title");
  Shot(w, "saved");
  ChooseFromMenu(w, MENU_EXIT, "menu-exit");
  WaitUntil([]() { return WORKER_HasEnded(); }, 60000, "the end after File > Exit");
}

void _Reopen() {
  MainWindow* w = Window();
  if (!OpenedByArgument(w)) {
    return;
  }
  if (!_FiveRowsInColour(w, false)) {
    return;
  }
  PRJ_TRIGGER t;
  GUI_Lock();
  PRJ_GetTrigger(&t);
  QString sTrigger = QString::fromLocal8Bit(t.acSymbol);
  GUI_Unlock();
  Check(sTrigger == "saw" && t.Level == 500 && t.On && t.Rise && !t.Fall,
        QString("trigger %1 at %2, on %3 rise %4 fall %5")
            .arg(sTrigger)
            .arg(t.Level)
            .arg(t.On)
            .arg(t.Rise)
            .arg(t.Fall));
  TriggerWidget* pTrig = w->GetTriggerBar();
  Check(pTrig->GetVariableBox()->currentText() == "saw" && pTrig->GetEdgeAction(0)->isChecked(),
        "the trigger bar shows the rising edge on saw");
  Shot(w, "reopened");

  // A change, then Exit: the prompt closed without an answer keeps the
  // window; "No" ends the program.
  ClickAction(pTrig->GetEdgeAction(1));
  WaitUntil([w]() { return w->windowTitle().endsWith(" *]"); }, 30000, "the modified mark");
  ExpectBox("");
  Activate(w);
  QTest::keyClick(w, Qt::Key_X, Qt::AltModifier);
  WaitForAnsweredBoxes(60000);
  Check(w->isVisible() && !WORKER_HasEnded(), "the window stays after the prompt was closed");
  Shot(w, "close-refused");
  ExpectBox("No");
  Activate(w);
  QTest::keyClick(w, Qt::Key_X, Qt::AltModifier);
  WaitForAnsweredBoxes(60000);
  Check(AnsweredBoxTexts().size() == 2 &&
            AnsweredBoxTexts()[1].contains("The Ondara project has been modified"),
        "the save prompt twice");
  WaitUntil([]() { return WORKER_HasEnded(); }, 60000, "the end after No");
}

Scenario _ProgramScenario("program", &_Program);
Scenario _ReopenScenario("reopen", &_Reopen);

} // namespace
