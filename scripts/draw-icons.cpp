// Draws the window's pictures: src/resources/logo.png (1024 x 1024, also
// veska-256.png for the desktop icon theme) and src/resources/database.png (32 x 32).
// Build and run from the repository root:
//   g++ -std=c++17 -fPIC scripts/draw-icons.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw-icons
//   QT_QPA_PLATFORM=offscreen /tmp/draw-icons src/resources

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

static QImage drawLogo(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 1024.0, size / 1024.0);

    // A shield: the baseline the program keeps watch over.
    QPainterPath shield;
    shield.moveTo(512, 64);
    shield.cubicTo(640, 140, 780, 170, 900, 170);
    shield.cubicTo(900, 560, 780, 820, 512, 960);
    shield.cubicTo(244, 820, 124, 560, 124, 170);
    shield.cubicTo(244, 170, 384, 140, 512, 64);
    QLinearGradient body(0, 64, 0, 960);
    body.setColorAt(0, QColor(38, 84, 150));
    body.setColorAt(1, QColor(18, 40, 80));
    p.setPen(QPen(QColor(230, 236, 245), 28));
    p.setBrush(body);
    p.drawPath(shield);

    // Five stripes in the status colours, as in the filter row of the window.
    const QColor stripes[] = {QColor(255, 153, 51), QColor(0, 255, 128), QColor(255, 100, 100), QColor(255, 70, 70),
                              QColor(255, 255, 0)};
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        p.setBrush(stripes[i]);
        p.drawRoundedRect(QRectF(300 + i * 90, 690, 64, 64), 14, 14);
    }

    // A bold "V" with a tick inside it.
    QPainterPath v;
    v.moveTo(300, 270);
    v.lineTo(512, 630);
    v.lineTo(724, 270);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(245, 248, 252), 96, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(v);
    p.setPen(QPen(QColor(0, 220, 120), 40, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(440, 380), QPointF(500, 450), QPointF(600, 320)}));
    p.end();
    return image;
}

static QImage drawDatabase()
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor side(52, 101, 164), top(114, 159, 207), edge(32, 74, 135);
    p.setPen(QPen(edge, 1.2));
    // A stack of three discs: a database.
    for (int i = 2; i >= 0; --i) {
        const double y = 6 + i * 7;
        QPainterPath band;
        band.moveTo(5, y);
        band.lineTo(5, y + 7);
        band.arcTo(QRectF(5, y + 3, 22, 8), 180, 180);
        band.lineTo(27, y);
        band.closeSubpath();
        p.setBrush(side);
        p.drawPath(band);
        p.setBrush(top);
        p.drawEllipse(QRectF(5, y - 4, 22, 8));
    }
    p.end();
    return image;
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("src/resources");
    const bool ok = drawLogo(1024).save(dir + QStringLiteral("/logo.png")) &&
                    drawLogo(256).save(dir + QStringLiteral("/veska-256.png")) &&
                    drawDatabase().save(dir + QStringLiteral("/database.png"));
    return ok ? 0 : 1;
}
