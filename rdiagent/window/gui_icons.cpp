/*
 * Our own drawings of the agent's icons and bitmaps.
 */
#include <QPainter>

#include "gui_widgets.h"

static QPixmap _Chip(int Size, QColor Led) {
  QPixmap pm(Size, Size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal u = Size / 16.0;
  p.setPen(QPen(QColor(40, 40, 40), u));
  for (int i = 0; i < 4; i++) {
    qreal x = (4 + 2.5 * i) * u;
    p.drawLine(QPointF(x, 1 * u), QPointF(x, 15 * u));
  }
  p.setBrush(QColor(30, 60, 120));
  p.drawRoundedRect(QRectF(2.5 * u, 3 * u, 11 * u, 10 * u), 1.5 * u, 1.5 * u);
  p.setPen(Qt::NoPen);
  p.setBrush(Led);
  p.drawEllipse(QPointF(10.5 * u, 10 * u), 2 * u, 2 * u);
  p.setPen(QPen(Qt::white, 1.2 * u));
  p.drawText(QRectF(2.5 * u, 3 * u, 8 * u, 7 * u), Qt::AlignCenter, "T");
  return pm;
}

QIcon GUI_GetIcon(int Id) {
  QColor Led;
  switch (Id) {
  case STATUS_ICON_NOT_CONNECTED:
    Led = QColor(150, 150, 150);
    break;
  case STATUS_ICON_CONNECTED:
    Led = QColor(0, 240, 0);
    break;
  case STATUS_ICON_ERROR:
    Led = QColor(240, 0, 0);
    break;
  default:
    Led = QColor(240, 200, 0);
    break; // 10 and 420
  }
  QIcon Icon;
  for (int Size : {16, 32, 48})
    Icon.addPixmap(_Chip(Size, Led));
  return Icon;
}

QPixmap GUI_GetBitmap(int Id) {
  // 402: the General tab's picture; 15: the About box's.
  // The About picture is as wide as its name needs in the font at hand
  // (a fixed width cut it off).
  QFont NameFont;
  NameFont.setBold(true);
  NameFont.setPixelSize(16);
  const int NameWidth = QFontMetrics(NameFont).horizontalAdvance("Trovik") + 4;
  QSize Size = Id == 15 ? QSize(46 + NameWidth, 48) : QSize(64, 64);
  QPixmap pm(Size);
  pm.fill(QColor(240, 240, 240));
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.drawPixmap(4, (Size.height() - 40) / 2, _Chip(40, QColor(0, 240, 0)));
  if (Id == 15) {
    p.setPen(QColor(30, 60, 120));
    p.setFont(NameFont);
    p.drawText(QRect(46, 0, NameWidth, Size.height()), Qt::AlignVCenter | Qt::AlignLeft, "Trovik");
  }
  return pm;
}
