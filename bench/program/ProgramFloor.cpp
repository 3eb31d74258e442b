// The least a Qt Widgets program does to show the main window's background: a window of the
// client size that paints one picture. measure.py starts it as it starts the program, so the
// difference between the two is what the program itself adds.
//
//   program_floor <picture.png>
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <utility>

namespace
{

class CFloorWindow : public QWidget
{
public:
    explicit CFloorWindow(QImage image) : m_image(std::move(image))
    {
        setWindowTitle(QStringLiteral("KITE Manager floor"));
        setFixedSize(m_image.size());
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* pEvent) override
    {
        QPainter painter(this);
        painter.drawImage(pEvent->rect().topLeft(), m_image, pEvent->rect());
    }

private:
    QImage m_image;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: program_floor <picture.png>\n");
        return 2;
    }
    QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull())
    {
        std::fprintf(stderr, "program_floor: cannot read %s\n", argv[1]);
        return 1;
    }
    CFloorWindow window(image.convertToFormat(QImage::Format_RGB32));
    window.show();
    return QApplication::exec();
}
