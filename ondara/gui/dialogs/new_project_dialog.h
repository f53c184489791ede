/*
 * NewProjectDialog: a project's connection and sampling settings (USB with
 * an optional serial number or TCP/IP, target device, script file, target
 * interface and speed, HXT or VSR, sampling period, ELF file). Mode 0
 * "Create new project" posts the jobs that create the project; mode 1
 * "Options" edits the caller's copy of the settings and creates nothing
 * (the caller then posts "Update project settings" with that copy).
 */
#ifndef DIALOG_NEW_PROJECT_DIALOG_H
#define DIALOG_NEW_PROJECT_DIALOG_H

#include "dialog_logic.h"
#include "widgets.h"

#include <QComboBox>
#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

enum { NEWPRJ_MODE_CREATE = 0, NEWPRJ_MODE_OPTIONS = 1 };

class NewProjectDialog : public QDialog {
  Q_OBJECT
public:
  /* pOptions: in options mode the settings to edit (the main window's copy);
   * ignored when creating. */
  NewProjectDialog(QWidget* pParent, int Mode, PROJECT_SETTINGS* pOptions = nullptr);
  void CollectSettings();
  const PROJECT_SETTINGS& GetSettings() const { return _Settings; }
  QLineEdit* GetPeriodField() const { return _pPeriod; }
  QLabel* GetRateLabel() const { return _pRate; }
  QLineEdit* GetELFField() const { return _pELF; }
  QLineEdit* GetScriptField() const { return _pScript; }
  QLineEdit* GetDeviceField() const { return _pDevice; }
  QLineEdit* GetSerialField() const { return _pSerial; }
  QLineEdit* GetIPField() const { return _pIP; }
  QCheckBox* GetSerialCheck() const { return _pCheckUSB; }
  QRadioButton* GetHXTRadio() const { return _pRadioHXT; }
  QRadioButton* GetVSRRadio() const { return _pRadioVSR; }
  QRadioButton* GetUSBRadio() const { return _pRadioUSB; }
  QRadioButton* GetTCPIPRadio() const { return _pRadioTCPIP; }
  QComboBox* GetInterfaceBox() const { return _pInterface; }
  TIFSpeedComboBox* GetSpeedBox() const { return _pSpeed; }
  QGroupBox* GetRateGroup() const { return _pGroupRate; }
  QGroupBox* GetELFGroup() const { return _pGroupELF; }
  QPushButton* GetOKButton() const { return _pBtnOK; }
  QPushButton* GetELFButton() const { return _pBtnELF; }
  QPushButton* GetTargetButton() const { return _pBtnTarget; }

public slots:
  void _SlotOnToggleRadioUSB(bool On);
  void _SlotOnToggleCheckUSB(int State);
  void _SlotOnToggleRadioTCPIP(bool On);
  void _SlotOnReleaseBtnTarget();
  void _SlotOnReleaseBtnScript();
  void _SlotOnChangedCmbBxInterface(int Index);
  void _SlotOnChangedCmbBxSpeed();
  void _SlotOnToggleRadioHXT(bool On);
  void _SlotOnToggleRadioVSR(bool On);
  void _SlotOnTextChangedLineSampRate(const QString& sText);
  void _SlotOnReleaseBtnElfFile();
  void _SlotOnReleaseBtnOK();
  void _SlotOnReleaseBtnCancel();

private:
  QGroupBox *_pGroupConn, *_pGroupDevice, *_pGroupScript, *_pGroupIf, *_pGroupSource, *_pGroupRate,
      *_pGroupELF, *_pGroupButtons;
  QRadioButton* _pRadioUSB;
  QCheckBox* _pCheckUSB;
  QLineEdit* _pSerial;
  QWidget *_pCheckPlace, *_pSerialPlace;
  QRadioButton* _pRadioTCPIP;
  QWidget* _pIPPlace;
  QLineEdit* _pIP;
  QLineEdit* _pDevice;
  QPushButton* _pBtnTarget;
  QLineEdit* _pScript;
  QPushButton* _pBtnScript;
  QComboBox* _pInterface;
  TIFSpeedComboBox* _pSpeed;
  QLabel* _pKHz;
  QRadioButton *_pRadioHXT, *_pRadioVSR;
  QLineEdit* _pPeriod;
  QLabel* _pRate;
  QLineEdit* _pELF;
  QPushButton* _pBtnELF;
  QPushButton *_pBtnOK, *_pBtnCancel;
  PROJECT_SETTINGS _Settings;
  int _Mode;
  PROJECT_SETTINGS* _pOptions;
};

#endif
