/*
 * The main window's tool bar (sampling, target, zoom, frame rate,
 * autoscroll) and trigger bar (edges, variable, threshold).
 */
#ifndef GUI_BARS_H
#define GUI_BARS_H

#include "bars_logic.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QToolBar>
#include <QWidget>

#include <vector>

class GraphWidget;

class TriggerWidget : public QWidget {
  Q_OBJECT
public:
  explicit TriggerWidget(QWidget* pParent);
  void LockControls();
  void UnlockControls();
  void ApplyTrigger();
  void UpdateFromProject();
  void Reset();
  bool IsUnlocked() const { return _Unlocked; }
  QAction* GetEdgeAction(int Edge) const { return _apEdge[Edge]; }
  QComboBox* GetVariableBox() const { return _pBox; }
  /* The variable the box shows: its current entry or the text in its place. */
  QString GetShownVariable() const;
  QLineEdit* GetThreshold() const { return _pThreshold; }
  const PRJ_TRIGGER& GetWorking() const { return _Working; }

protected:
  bool eventFilter(QObject* pObject, QEvent* pEvent) override;

private slots:
  void _SlotOnEdge(int Edge, bool Checked);
  void _SlotOnCurrentIndexChanged(int i);
  void _SlotOnTextChanged(const QString& s);

private:
  void _TakeThreshold();
  void _RestoreLevel();
  void _ShowLevel();
  bool _TakeShownVariable();
  // The selection as the box lists it, copied under the window lock.
  struct _ENTRIES {
    std::vector<QByteArray> aName, aFile, aText; // full name, source file, entry text
    std::vector<QByteArray> aFunction;           // with aHasFunction
    std::vector<U8> aHasFunction;
    std::vector<U32> aAddr;
    std::vector<U8> aCanTrigger;
    void Gather();
  };
  void _Refill(const _ENTRIES& Entries, const QByteArray& Trigger, const char* sTriggerName);
  QAction* _apEdge[3];
  QComboBox* _pBox;
  QLineEdit* _pThreshold;
  PRJ_TRIGGER _Working = {};
  // What the box was last filled for: the entries' texts, whether each
  // can start a trigger, and what names the trigger variable.
  std::vector<QByteArray> _aNameAtRefill;
  std::vector<U8> _aCanTriggerAtRefill;
  QByteArray _TriggerAtRefill;
  bool _Unlocked = true;
  bool _SyncingEdges = false;
};

class ToolBar : public QToolBar {
  Q_OBJECT
public:
  ToolBar(QWidget* pParent, TriggerWidget* pTrigger);
  void SetGraph(GraphWidget* pGraph);
  void UpdateState();
  void SetAutoscrollChecked(bool OnOff) { _pAutoscroll->setChecked(OnOff); }
  int GetState() const { return _State; }
  QAction* GetStartAction() const { return _pStart; }
  QAction* GetStopAction() const { return _pStop; }
  QAction* GetZoomInAction() const { return _pZoomIn; }
  QComboBox* GetZoomBox() const { return _pZoomBox; }
  QComboBox* GetFPSBox() const { return _pFPSBox; }

public slots:
  void _OnActionPauseStartSampling();
  void _OnActionStopSampling();
  void _OnActionZoomIn();
  void _OnActionZoomOut();
  void _OnActionStartStopTarget();
  void _OnActionResetTarget();
  void _OnZoomCurrentIndexChanged(int i);
  void _OnFPSCurrentIndexChanged(int i);
  void _OnCheckedAutoscroll(int State);

private:
  void _Apply(int State);
  TriggerWidget* _pTrigger;
  GraphWidget* _pGraph = nullptr;
  QAction *_pCaptionSampling, *_pStart, *_pStop, *_pZoomIn, *_pZoomOut, *_pCaptionTarget;
  QAction *_pTarget, *_pReset;
  QComboBox* _pZoomBox;
  QComboBox* _pFPSBox;
  QCheckBox* _pAutoscroll;
  int _State = TOOLBAR_STATE_NONE;
};

#endif
