// A window of one colour with a given title, shown by a process of its own: what the Wayland
// tests capture. Prints "painted" once it has drawn itself. Usage:
//   trelvo-colour-window TITLE #RRGGBB WIDTH HEIGHT
#include <cstdio>

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QWidget>

namespace {

class CColourWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), m_colour);
        if (!m_told) {
            m_told = true;
            std::puts("painted");
            std::fflush(stdout);
        }
    }

public:
    QColor m_colour;
    bool m_told = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc != 5) {
        return 2;
    }
    CColourWindow window;
    window.setWindowTitle(QString::fromUtf8(argv[1]));
    window.m_colour = QColor(QString::fromLatin1(argv[2]));
    window.resize(QString::fromLatin1(argv[3]).toInt(), QString::fromLatin1(argv[4]).toInt());
    window.show();
    return QApplication::exec();
}
