// A window of one colour with a given title, shown by a process of its own: what the Wayland
// tests capture. Usage: trelvo-colour-window TITLE #RRGGBB WIDTH HEIGHT
#include <QApplication>
#include <QColor>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc != 5) {
        return 2;
    }
    QWidget window;
    window.setWindowTitle(QString::fromUtf8(argv[1]));
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(QString::fromLatin1(argv[2])));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(QString::fromLatin1(argv[3]).toInt(), QString::fromLatin1(argv[4]).toInt());
    window.show();
    return QApplication::exec();
}
