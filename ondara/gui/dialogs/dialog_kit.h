/*
 * The few widget-kit helpers the dialogs build their controls with: one
 * call per control, NUL-terminated texts in, widgets owned by their parent.
 * Texts are UTF-8 (the local 8-bit code page here), paths too.
 */
#ifndef DIALOG_KIT_H
#define DIALOG_KIT_H

#include "sys/sys.h"

#include <QIcon>
#include <QPixmap>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

QString DLGKIT_FromLocal8Bit(const char* sText);
/* The local 8-bit form, cut at Size - 1 bytes. */
void DLGKIT_ToLocal8Bit(char* sDest, const QString& s, unsigned Size);
QLabel* DLGKIT_CreateLabel(QWidget* pParent, const char* sText);
/* A push button fixed to its own size hint, auto-default on. */
QPushButton* DLGKIT_CreateFixedPushButton(QWidget* pParent, const char* sText);
/* Rich text with links reachable by mouse (and by keyboard), opened by the desktop. */
void DLGKIT_SetRichTextLabel(QLabel* pLabel, int LinksByMouse, int LinksByKeyboard);
int DLGKIT_GetTextWidth(const QWidget* pWidget, const QString& sText);
/* 0 and the pixmap when a rendering of the icon fits the box (halving the
 * request down to 8 pixels), else -1. */
int DLGKIT_IconToPixmap(const QIcon& Icon, QPixmap* pPixmap, int Width, int Height);
void DLGKIT_SetStayOnTop(QWidget* pWidget, int OnOff);
/* Qt's open-file dialog; 0 and the chosen path (native separators, cut at
 * Size - 1), or -1 with an empty buffer when cancelled. */
int DLGKIT_GetOpenFileName(QWidget* pParent, char* sBuffer, unsigned Size, const char* sCaption,
                           const char* sStartPath, const char* sFilter, const char* sSelFilter);

#endif
