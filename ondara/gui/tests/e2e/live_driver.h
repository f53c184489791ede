/*
 * The driver of the live program tests: compiled into a test build of the
 * ondara program (the program's own main), it wakes when the application
 * object is made and, when ONDARA_LIVE_SCENARIO names a scenario, plays it
 * from inside the event loop as a user would: key presses and clicks on the
 * real widgets, a screenshot of every step in ONDARA_LIVE_ARTEFACTS, and
 * checks of what the window shows against the core's rings.
 *
 * A scenario is one function that runs to its end; its waits process
 * events, so the worker's requests (message boxes, file dialogs) are served
 * while it waits. A failed check is written to stderr and to
 * <artefacts>/failures.txt and the scenario goes on; the harness fails the
 * test on that file, on a Qt warning, or on a non-zero exit code.
 */
#ifndef ONDARA_LIVE_DRIVER_H
#define ONDARA_LIVE_DRIVER_H

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

class MainWindow;
class QDialog;
class QWidget;

namespace live {

/* A scenario registered under its name (one per translation unit). */
struct Scenario {
  Scenario(const char* sName, void (*pfRun)());
};

void Fail(const QString& sWhat);
bool Check(bool Ok, const QString& sWhat);
int NumFailures();
/* A line in the run's log (stderr and <artefacts>/log.txt): figures worth
 * keeping beside the screenshots. */
void Note(const QString& sWhat);

/* Processes events until Cond holds; false (and a failure) after TimeoutMs,
 * which is a hang guard, never a pace. */
bool WaitUntil(const std::function<bool()>& Cond, int TimeoutMs, const QString& sWhat);
/* Processes events for Ms milliseconds (only where an interval is itself
 * what a case is about, such as two shots taken apart). */
void Spend(int Ms);

/* Environment given by the harness. */
QString Artefacts();
QString WorkDir();

MainWindow* Window();
/* Grabs a widget, saves it as <artefacts>/NN-<name>.png and checks that it
 * is no blank area (more than a handful of colours). */
QImage Shot(QWidget* pWidget, const QString& sName);

/* Message boxes (the plain one or the project's own): the next box that
 * appears is answered with the button of that text ("" closes it with Escape,
 * without an answer) and its text is kept; a box that nobody expects is a failure and
 * is closed. */
void ExpectBox(const QString& sButton);
bool WaitForAnsweredBoxes(int TimeoutMs);
QStringList AnsweredBoxTexts();

/* The visible top-level dialog whose class name is sClass (and whose title
 * contains sTitle when given), or none. */
QDialog* FindDialog(const char* sClass, const QString& sTitle = QString());
QDialog* WaitForDialog(const char* sClass, int TimeoutMs, const QString& sTitle = QString());
/* Clicks the button (any descendant) whose text is sText, ignoring '&'. */
bool ClickButton(QWidget* pParent, const QString& sText);
/* Runs Fn from inside the next modal loop once a dialog of that class shows
 * (the scenario's own call that opens it does not return before it closes). */
void OnDialog(const char* sClass, std::function<void(QDialog*)> Fn);

/* Red pixels (the first curve's colour) of an image, as (x, y) pairs. */
struct PixelSet {
  int Count = 0;
  int MinY = 1 << 30, MaxY = -1;
  QVector<QPoint> aPoint;
};
PixelSet RedPixels(const QImage& Img, int FromX);
bool IsRed(QRgb c);

} // namespace live

#endif
