/*
 * AboutDialog: the program's About box (logo, product name with the build's
 * time and date, rights line, OK). Frameless; closed by OK, Enter on OK or
 * Escape. The creator runs it with exec() and deletes it.
 */
#ifndef DIALOG_ABOUT_DIALOG_H
#define DIALOG_ABOUT_DIALOG_H

#include <QDialog>

class QPushButton;

/* The box's texts without widgets (the build's time and date in them). */
#define ABOUT_WEB_ADDRESS "https://www.kelvane.com"
#define ABOUT_FIRST_YEAR 2012
void ABOUT_FormatProductText(char* sBuffer, unsigned Size, const char* sProduct);
void ABOUT_FormatRightsText(char* sBuffer, unsigned Size);

class AboutDialog : public QDialog {
  Q_OBJECT
public:
  AboutDialog(QWidget* pParent, const char* sProduct);
  QPushButton* GetOKButton() const { return _pBtnOK; }

signals:
  void _Sig_CloseDlg();

public slots:
  void _Slot_OnBtnOK();

private:
  QPushButton* _pBtnOK;
};

#endif
