/*
 * Ondara's widget kit: one call per control (create, give it its text,
 * connect its one signal), the conversions between NUL-terminated 8-bit
 * texts and Qt strings, file dialogs that return a C path, the built-in
 * images, and three small widgets: CustComboBox (a data word per item),
 * CustLineEdit (the disabled look on Windows 10) and TIFSpeedComboBox (the
 * target-interface speed with a free-entry custom value).
 *
 * Texts: captions, labels, button texts and filters are Latin-1; paths and
 * CustComboBox item texts are in the local 8-bit code page. Every created
 * widget is owned by its Qt parent. Slots are pointers to members, so a
 * connection is checked when it is compiled; the forms without a receiver
 * connect nothing. GUI thread only.
 */
#ifndef GUI_WIDGETS_H
#define GUI_WIDGETS_H

#include "sys/sys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QToolBar>

class QAction;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLayout;
class QMenu;
class QMenuBar;
class QRegularExpressionValidator;
class QTableWidget;

/*********************************************************************
 * Types
 */
typedef struct {
  const char* sText; /* NULL ends a list early */
  int Value;         /* the caller's own; the kit reads only the text */
} GUIUTIL_COMBO_ENTRY;

typedef struct {
  const char* sTitle;
  int Alignment; /* Qt alignment word; 0 keeps the default */
} GUIUTIL_TABLE_COLUMN;

/*********************************************************************
 * Widget factory
 */
QLabel* GUIUTIL_CreateLabel(QWidget* pParent, const char* sText);
/* Auto-default on. */
QPushButton* GUIUTIL_CreatePushButton(QWidget* pParent, const char* sText);
/* The same, then fixed to its own size hint. */
QPushButton* GUIUTIL_CreateFixedPushButton(QWidget* pParent, const char* sText);
QCheckBox* GUIUTIL_CreateCheckBox(QWidget* pParent, const char* sText);
QRadioButton* GUIUTIL_CreateRadioButton(QWidget* pParent, const char* sText, int Checked);
/* Non-editable; the entries' texts in order (none when Count is 0). */
QComboBox* GUIUTIL_CreateComboBox(QWidget* pParent, const GUIUTIL_COMBO_ENTRY* paEntry,
                                  unsigned Count);
/* Appends the texts without icon or data; an entry without text ends the
 * adding, a NULL array adds nothing. */
void GUIUTIL_AddComboItems(QComboBox* pBox, const GUIUTIL_COMBO_ENTRY* paEntry, unsigned Count);
/* A CustLineEdit at least 150 pixels wide; read-only (with a transparent
 * base) only when ReadOnly is exactly 1. */
QLineEdit* GUIUTIL_CreateLineEdit(QWidget* pParent, const char* sText, int ReadOnly);
QGroupBox* GUIUTIL_CreateGroupBox(QWidget* pParent, const char* sTitle, QLayout* pLayout);
/* The bar's buttons (made for its actions so far) take the focus by Tab, as
 * a tool button does on its own; a tool bar makes them mouse-only. */
void GUIUTIL_TabFocusToolButtons(QToolBar* pBar);
QGridLayout* GUIUTIL_CreateGridLayout(QWidget* pParent);
/* aMargin: left, top, right, bottom. */
QGridLayout* GUIUTIL_CreateGridLayoutEx(QWidget* pParent, const int aMargin[4]);
QWidget* GUIUTIL_CreateWidget(QWidget* pParent, QLayout* pLayout);
/* Added to the menu bar when one is given. */
QMenu* GUIUTIL_CreateMenu(QWidget* pParent, const char* sTitle, QMenuBar* pMenuBar);
/* Shortcut from its text ("Ctrl+C"); added to the menu when one is given. */
QAction* GUIUTIL_CreateAction(QObject* pParent, QMenu* pMenu, const char* sText,
                              const char* sShortcut);
/* No rows, no editing, whole-row single selection, header titles with
 * their alignment, no grid, hidden vertical header, the application font. */
QTableWidget* GUIUTIL_CreateTable(QWidget* pParent, const GUIUTIL_TABLE_COLUMN* paColumn,
                                  int NumColumns, int MinWidth);

/* The forms that connect the control's one signal to a receiver's slot:
 * released() of a push button, the given signal of a check box, toggled()
 * of a radio button, triggered() of an action. */
template <class R, class SLOT>
QPushButton* GUIUTIL_CreatePushButton(QWidget* pParent, const char* sText, R* pReceiver,
                                      SLOT pfSlot) {
  QPushButton* p = GUIUTIL_CreatePushButton(pParent, sText);
  QObject::connect(p, &QPushButton::released, pReceiver, pfSlot);
  return p;
}

template <class R, class SLOT>
QPushButton* GUIUTIL_CreateFixedPushButton(QWidget* pParent, const char* sText, R* pReceiver,
                                           SLOT pfSlot) {
  QPushButton* p = GUIUTIL_CreateFixedPushButton(pParent, sText);
  QObject::connect(p, &QPushButton::released, pReceiver, pfSlot);
  return p;
}

template <class SIGNAL, class R, class SLOT>
QCheckBox* GUIUTIL_CreateCheckBox(QWidget* pParent, const char* sText, SIGNAL pfSignal,
                                  R* pReceiver, SLOT pfSlot) {
  QCheckBox* p = GUIUTIL_CreateCheckBox(pParent, sText);
  QObject::connect(p, pfSignal, pReceiver, pfSlot);
  return p;
}

template <class R, class SLOT>
QRadioButton* GUIUTIL_CreateRadioButton(QWidget* pParent, const char* sText, int Checked,
                                        R* pReceiver, SLOT pfSlot) {
  QRadioButton* p = GUIUTIL_CreateRadioButton(pParent, sText, Checked);
  QObject::connect(p, &QRadioButton::toggled, pReceiver, pfSlot);
  return p;
}

template <class R, class SLOT>
QAction* GUIUTIL_CreateAction(QObject* pParent, QMenu* pMenu, const char* sText,
                              const char* sShortcut, R* pReceiver, SLOT pfSlot) {
  QAction* p = GUIUTIL_CreateAction(pParent, pMenu, sText, sShortcut);
  QObject::connect(p, &QAction::triggered, pReceiver, pfSlot);
  return p;
}

/*********************************************************************
 * Texts, labels, windows
 */
QString GUIUTIL_FromLocal8Bit(const char* sText);
/* The local 8-bit form, cut at Size - 1 bytes and always terminated. */
void GUIUTIL_ToLocal8Bit(char* sDest, QString s, unsigned Size);
/* Rich text; links reachable by mouse and/or keyboard open in the desktop's browser. */
void GUIUTIL_SetRichTextLabel(QLabel* pLabel, int LinksByMouse, int LinksByKeyboard);
int GUIUTIL_GetTextWidth(const QWidget* pWidget, const QString& sText);
/* 0 and the pixmap when a rendering of the icon fits the box (the request
 * is halved until a side would fall below 8 pixels), else -1. */
int GUIUTIL_IconToPixmap(const QIcon& Icon, QPixmap* pPixmap, int Width, int Height);
void GUIUTIL_SetStayOnTop(QWidget* pWidget, int OnOff);
/* A transparent Base role in every colour group. */
void GUIUTIL_SetTransparentBase(QWidget* pWidget);
/* 0 opened, -1 failed. */
int GUIUTIL_OpenUrl(const char* sUrl);
/* Qt's file dialogs. The chosen path (native separators, local 8-bit) goes
 * into sBuffer: 0; cancelled: -1 and an empty buffer. A path that does not
 * fit in Size - 1 characters is not cut: the error box says so and the
 * answer is a cancel. The save form appends the selected filter's extension
 * to a name without one. sStartPath may be sBuffer itself. */
int GUIUTIL_GetOpenFileName(QWidget* pParent, char* sBuffer, unsigned Size, const char* sCaption,
                            const char* sStartPath, const char* sFilter, const char* sSelFilter);
int GUIUTIL_GetSaveFileName(QWidget* pParent, char* sBuffer, unsigned Size, const char* sCaption,
                            const char* sStartPath, const char* sFilter, const char* sSelFilter);
/* Once, after the application object exists: Qt's diagnostics are
 * discarded (passed on only to a handler installed before, such as a test
 * harness's) and widgets use the application font at 8 points. */
void GUIUTIL_InitApplication(void);

/*********************************************************************
 * Built-in images
 */
#define APP_NUM_ICONS 31
/* Image n of the program's set (a null icon outside it). Tool bar: 6 pause,
 * 8 play, 9 play greyed, 13 reset, 14 reset greyed, 15 stop, 16 stop
 * greyed, 27/28 zoom in, 29/30 zoom out; trigger bar: 20/21 both edges,
 * 22/23 falling, 24/25 rising (the odd one of each pair greyed). */
QIcon APP_GetIcon(int n);
/* A built-in image outside the numbered set, by its resource path
 * (":/Resources/Icons/plug-connect.png"). */
QIcon APP_GetNamedIcon(const char* sResource);

/*********************************************************************
 * CustComboBox: a combo box whose items each carry a 32-bit data word.
 */
#define CUST_COMBO_TEXT_SIZE 324 /* 323 characters and the NUL */
#define CUST_COMBO_FIRST_BLOCK 16
#define CUST_COMBO_MAX_ITEMS 128

typedef struct {
  char acText[CUST_COMBO_TEXT_SIZE];
  U32 Data;
} CUST_COMBO_ITEM;
static_assert(sizeof(CUST_COMBO_ITEM) == 328, "one record per item, as stored");

class CustComboBox : public QComboBox {
public:
  explicit CustComboBox(QWidget* pParent);
  ~CustComboBox() override;
  /* 0, or -1 when the box is full (128 items) or out of memory. Adding
   * never emits a selection change. */
  int AddItem(const char* sText, U32 Data);
  /* The current item's data word, NULL when no item is current. */
  U32* GetCurItemData();
  const CUST_COMBO_ITEM* GetRecord(int i) const;
  int GetCapacity() const { return _Capacity; }

private:
  /* 0; -1 beyond the maximum; -2 out of memory (the old block kept). */
  int _Reserve(int NumMore);
  CUST_COMBO_ITEM* _paItem;
  int _NumItems = 0;
  int _Capacity = 0;
};

/*********************************************************************
 * CustLineEdit: on Windows 10 a disabled edit gets a grey one-pixel border
 * on a transparent background; elsewhere Qt's own look.
 */
class CustLineEdit : public QLineEdit {
public:
  explicit CustLineEdit(QWidget* pParent);

protected:
  void changeEvent(QEvent* pEvent) override;

private:
  static int _VersionChecked;
  static int _IsWindows10;
};

/*********************************************************************
 * TIFSpeedComboBox: the interface speeds of the table (kHz texts) and,
 * first, a custom speed entered by hand (whole kHz; 0 = none).
 */
#define TIF_NUM_SPEEDS 33

/* (Hz + 500) / 1000. */
U32 TIF_HzToKHz(U32 Hz);
/* The speed table in Hz, slowest first. */
const U32* TIF_GetSpeedTable(void);

class TIFSpeedComboBox : public QComboBox {
  Q_OBJECT
public:
  TIFSpeedComboBox(QWidget* pParent);
  /* SignalSpeedChanged() also reaches the parent's slot. */
  template <class R, class SLOT> TIFSpeedComboBox(R* pParent, SLOT pfSlot) : TIFSpeedComboBox(pParent) {
    connect(this, &TIFSpeedComboBox::SignalSpeedChanged, pParent, pfSlot);
  }
  /* -1 when nothing is selected. */
  I32 GetSpeedHz();
  I32 GetSpeedKHz();
  /* -1 leaves the box as it is. A speed not in the table becomes the custom entry. */
  void SetSpeedHz(U32 Hz);
  void SetSpeedKHz(U32 KHz);
  U32 GetCustomKHz() const { return _CustomKHz; }

signals:
  void SignalSpeedChanged();

private slots:
  void _SlotOnCustSpeedEntered();

private:
  void _UpdateItems();
  const U32* _paSpeedHz;
  int _NumSpeeds;
  U32 _CustomKHz = 0;
  QRegularExpressionValidator* _pValidator;
};

#endif
