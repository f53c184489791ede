/*
 * Draws Ondara's built-in images, our own artwork, as the PNG files that
 * icons.qrc compiles into the program: run it with the icons folder as its
 * argument after changing a drawing, and commit the files it writes.
 *
 * The index of each image is fixed (the tool bar, the trigger bar and the
 * dialogs ask for them by number); a greyed image is its normal drawing in
 * grey, for disabled buttons.
 */
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <stdio.h>

// Every image is a square of this many pixels; all coordinates below assume this 32 by 32 grid.
static const int _Size = 32;

// Each image takes its colour from its table row; the greyed rows reuse the same drawing with
// _Grey.
static const QColor _Green(30, 150, 60), _Red(200, 40, 40), _Blue(40, 90, 180),
    _Amber(230, 160, 20), _Dark(50, 50, 50), _Grey(150, 150, 150);

// Builds the three-point polygon used for the filled arrowheads and the play sign.
static QPolygonF _Triangle(double x0, double y0, double x1, double y1, double x2, double y2) {
  QPolygonF p;
  p << QPointF(x0, y0) << QPointF(x1, y1) << QPointF(x2, y2);
  return p;
}

static void _Play(QPainter& p, QColor c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPolygon(_Triangle(9, 5, 26, 16, 9, 27));
}

static void _Pause(QPainter& p, QColor c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRect(QRectF(8, 6, 6, 20));
  p.drawRect(QRectF(18, 6, 6, 20));
}

static void _Stop(QPainter& p, QColor c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRoundedRect(QRectF(7, 7, 18, 18), 2, 2);
}

static void _Reset(QPainter& p, QColor c) {
  // Arc angles are in sixteenths of a degree: the ring starts at 100 degrees and runs 290 degrees
  // counter-clockwise, and the triangle drawn after it sits at the gap near the top as the
  // arrowhead.
  p.setPen(QPen(c, 3.5, Qt::SolidLine, Qt::FlatCap));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(6, 6, 20, 20), 100 * 16, 290 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPolygon(_Triangle(11, 2, 19, 7, 11, 12));
}

// The edge icons: a step of the signal with an arrow on the edge.
static void _Edge(QPainter& p, QColor c, bool Rise, bool Fall) {
  p.setPen(QPen(c, 2.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath Path;
  // Both edges draw a pulse rising at x 10 and falling at x 22; a single edge draws one step at x
  // 16, where its arrow sits too.
  if (Rise && Fall) {
    Path.moveTo(3, 26);
    Path.lineTo(10, 26);
    Path.lineTo(10, 6);
    Path.lineTo(22, 6);
    Path.lineTo(22, 26);
    Path.lineTo(29, 26);
  } else if (Rise) {
    Path.moveTo(4, 26);
    Path.lineTo(16, 26);
    Path.lineTo(16, 6);
    Path.lineTo(28, 6);
  } else {
    Path.moveTo(4, 6);
    Path.lineTo(16, 6);
    Path.lineTo(16, 26);
    Path.lineTo(28, 26);
  }
  p.drawPath(Path);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  if (Rise) {
    double x = (Rise && Fall) ? 10 : 16;
    // The rising arrow's tip at y 11 lies above its base at y 18; the falling arrow below has its
    // tip at y 21, under its base.
    p.drawPolygon(_Triangle(x - 5, 18, x, 11, x + 5, 18));
  }
  if (Fall) {
    double x = (Rise && Fall) ? 22 : 16;
    p.drawPolygon(_Triangle(x - 5, 14, x, 21, x + 5, 14));
  }
}

static void _Magnifier(QPainter& p, QColor c, bool Plus) {
  p.setPen(QPen(c, 3));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(4, 4, 17, 17));
  // The handle is thicker with a round cap; the horizontal bar is drawn for both images, the
  // vertical one only for Plus.
  p.setPen(QPen(c, 4.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(19, 19), QPointF(28, 28));
  p.setPen(QPen(c, 2.5));
  p.drawLine(QPointF(8, 12.5), QPointF(17, 12.5));
  if (Plus) {
    p.drawLine(QPointF(12.5, 8), QPointF(12.5, 17));
  }
}

// Ondara's own mark: a wave on a blue square.
static void _Wave(QPainter& p, QColor c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
  QPainterPath Path;
  Path.moveTo(4, 16);
  // Two cubic curves make one period of the wave about the middle line y 16, drawn in white over
  // the filled square.
  Path.cubicTo(9, 2, 13, 2, 16, 16);
  Path.cubicTo(19, 30, 23, 30, 28, 16);
  p.setPen(QPen(Qt::white, 2.5));
  p.setBrush(Qt::NoBrush);
  p.drawPath(Path);
}

static void _Badge(QPainter& p, QColor c, const char* sMark) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawEllipse(QRectF(2, 2, 28, 28));
  p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
  // Only the first character of sMark counts; anything other than 'i', '!' or 'x' draws the
  // question mark.
  switch (sMark[0]) {
  case 'i':
    p.drawPoint(QPointF(16, 9));
    p.drawLine(QPointF(16, 14), QPointF(16, 24));
    break;
  case '!':
    p.drawLine(QPointF(16, 7), QPointF(16, 18));
    p.drawPoint(QPointF(16, 24));
    break;
  case 'x':
    p.drawLine(QPointF(10, 10), QPointF(22, 22));
    p.drawLine(QPointF(22, 10), QPointF(10, 22));
    break;
  default: { // '?'
    QPainterPath Path;
    Path.moveTo(11, 12);
    Path.cubicTo(11, 5, 21, 5, 21, 12);
    Path.cubicTo(21, 16, 16, 16, 16, 20);
    p.setBrush(Qt::NoBrush);
    p.drawPath(Path);
    p.drawPoint(QPointF(16, 25));
    break;
  }
  }
}

static void _Warning(QPainter& p, QColor c) {
  p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(c);
  p.drawPolygon(_Triangle(16, 3, 30, 28, 2, 28));
  // The mark is black here, unlike the white marks of the badges, on the filled triangle.
  p.setPen(QPen(Qt::black, 3.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(16, 11), QPointF(16, 19));
  p.drawPoint(QPointF(16, 24));
}

static void _Folder(QPainter& p, QColor c) {
  // The outline is a darker shade of the fill; the path traces the tab along the upper left before
  // the body.
  p.setPen(QPen(c.darker(150), 1.5));
  p.setBrush(c);
  QPainterPath Path;
  Path.moveTo(3, 8);
  Path.lineTo(12, 8);
  Path.lineTo(15, 11);
  Path.lineTo(29, 11);
  Path.lineTo(29, 26);
  Path.lineTo(3, 26);
  Path.closeSubpath();
  p.drawPath(Path);
}

static void _Disk(QPainter& p, QColor c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRoundedRect(QRectF(4, 4, 24, 24), 2, 2);
  p.setBrush(Qt::white);
  // A white rectangle near the top and a larger one near the bottom are painted over the coloured
  // body.
  p.drawRect(QRectF(9, 5, 14, 8));
  p.drawRect(QRectF(8, 18, 16, 9));
}

static void _Sheet(QPainter& p, QColor c) {
  p.setPen(QPen(c, 1.5));
  p.setBrush(Qt::white);
  QPainterPath Path;
  Path.moveTo(7, 3);
  Path.lineTo(20, 3);
  Path.lineTo(26, 9);
  Path.lineTo(26, 29);
  Path.lineTo(7, 29);
  Path.closeSubpath();
  p.drawPath(Path);
  p.setPen(QPen(c, 2));
  // Four ruled lines, at y 13, 17, 21 and 25.
  for (int y = 13; y <= 25; y += 4) {
    p.drawLine(QPointF(10, y), QPointF(23, y));
  }
}

static void _Sign(QPainter& p, QColor c, bool Plus) {
  p.setPen(QPen(c, 5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(7, 16), QPointF(25, 16));
  if (Plus) {
    p.drawLine(QPointF(16, 7), QPointF(16, 25));
  }
}

// Ignores the colour it is given: six fixed colours fill a grid of three columns 9 pixels apart
// and two rows 10 pixels apart.
static void _Palette(QPainter& p, QColor) {
  static const QColor _a[6] = {Qt::red, Qt::blue, Qt::green, Qt::yellow, Qt::cyan, Qt::magenta};
  p.setPen(QPen(_Dark, 1));
  for (int i = 0; i < 6; i++) {
    p.setBrush(_a[i]);
    p.drawRect(QRectF(3 + (i % 3) * 9, 7 + (i / 3) * 10, 8, 8));
  }
}

// The table's captureless lambdas convert to this pointer type, which lets one drawing serve
// several rows with different arguments.
typedef void (*PAINT_FUNC)(QPainter& p, QColor c);

// A mains plug on its cable, for the target-device chooser's window.
static void _Plug(QPainter& p, QColor c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  // Two prongs above a rounded body; the cable then curves from the body's bottom centre.
  p.drawRect(QRectF(11, 3, 3, 8));
  p.drawRect(QRectF(18, 3, 3, 8));
  p.drawRoundedRect(QRectF(7, 10, 18, 11), 3, 3);
  p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  QPainterPath Cable(QPointF(16, 21));
  Cable.cubicTo(QPointF(16, 27), QPointF(24, 25), QPointF(26, 30));
  p.drawPath(Cable);
}

// A row's index is the number in its file name, so rows must keep their order, and the array's 31
// must match the loop count in main.
static const struct {
  const char* sName; // what the image shows
  PAINT_FUNC pfPaint;
  QColor Color;
} _aImage[31] = {
    {"application", _Wave, _Blue},
    {"information", [](QPainter& p, QColor c) { _Badge(p, c, "i"); }, _Blue},
    {"warning", _Warning, _Amber},
    {"error", [](QPainter& p, QColor c) { _Badge(p, c, "x"); }, _Red},
    {"question", [](QPainter& p, QColor c) { _Badge(p, c, "?"); }, _Blue},
    {"open", _Folder, _Amber},
    {"pause", _Pause, _Blue},
    {"pause greyed", _Pause, _Grey},
    {"play", _Play, _Green},
    {"play greyed", _Play, _Grey},
    {"save", _Disk, _Blue},
    {"save greyed", _Disk, _Grey},
    {"new project", _Sheet, _Dark},
    {"reset", _Reset, _Blue},
    {"reset greyed", _Reset, _Grey},
    {"stop", _Stop, _Red},
    {"stop greyed", _Stop, _Grey},
    {"add", [](QPainter& p, QColor c) { _Sign(p, c, true); }, _Green},
    {"remove", [](QPainter& p, QColor c) { _Sign(p, c, false); }, _Red},
    {"colours", _Palette, _Dark},
    {"both edges", [](QPainter& p, QColor c) { _Edge(p, c, true, true); }, _Blue},
    {"both edges greyed", [](QPainter& p, QColor c) { _Edge(p, c, true, true); }, _Grey},
    {"falling edge", [](QPainter& p, QColor c) { _Edge(p, c, false, true); }, _Blue},
    {"falling edge greyed", [](QPainter& p, QColor c) { _Edge(p, c, false, true); }, _Grey},
    {"rising edge", [](QPainter& p, QColor c) { _Edge(p, c, true, false); }, _Blue},
    {"rising edge greyed", [](QPainter& p, QColor c) { _Edge(p, c, true, false); }, _Grey},
    {"about", [](QPainter& p, QColor c) { _Badge(p, c, "i"); }, _Green},
    {"zoom in", [](QPainter& p, QColor c) { _Magnifier(p, c, true); }, _Dark},
    {"zoom in greyed", [](QPainter& p, QColor c) { _Magnifier(p, c, true); }, _Grey},
    {"zoom out", [](QPainter& p, QColor c) { _Magnifier(p, c, false); }, _Dark},
    {"zoom out greyed", [](QPainter& p, QColor c) { _Magnifier(p, c, false); }, _Grey},
};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 1;
  }
  for (int i = 0; i < 31; i++) {
    QImage Image(_Size, _Size, QImage::Format_ARGB32);
    // Each image starts fully transparent, so only the drawn shapes are opaque in the PNG.
    Image.fill(Qt::transparent);
    {
      // The painter lives in its own block so it finishes with the image before Image.save runs.
      QPainter p(&Image);
      p.setRenderHint(QPainter::Antialiasing);
      _aImage[i].pfPaint(p, _aImage[i].Color);
    }
    char acPath[4096];
    // Two-digit index: row 7 becomes icon_07.png; a folder path longer than the buffer is cut by
    // snprintf.
    snprintf(acPath, sizeof(acPath), "%s/icon_%02d.png", argv[1], i);
    // The first file that cannot be written ends the program with status 1; the files written
    // before it remain.
    if (!Image.save(QString::fromLocal8Bit(acPath), "PNG")) {
      fprintf(stderr, "%s: cannot write\n", acPath);
      return 1;
    }
    // Each printed line pairs the path with the row's name, showing which drawing went into which
    // file.
    printf("%s  %s\n", acPath, _aImage[i].sName);
  }
  // Named images, outside the numbered set.
  QImage Image(_Size, _Size, QImage::Format_ARGB32);
  // The plug is painted the same way but saved under a fixed name instead of a number.
  Image.fill(Qt::transparent);
  {
    QPainter p(&Image);
    p.setRenderHint(QPainter::Antialiasing);
    _Plug(p, _Dark);
  }
  char acPath[4096];
  snprintf(acPath, sizeof(acPath), "%s/plug-connect.png", argv[1]);
  if (!Image.save(QString::fromLocal8Bit(acPath), "PNG")) {
    fprintf(stderr, "%s: cannot write\n", acPath);
    return 1;
  }
  printf("%s\n", acPath);
  return 0;
}
