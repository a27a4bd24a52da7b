// The reference for the start-up benchmark: the smallest Qt Widgets program
// that shows a window of the application's size.
#include <QApplication>
#include <QLabel>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("minimal"));
    window.setWindowTitle(QStringLiteral("Minimal Qt"));
    window.resize(750, 500);
    window.show();
    return app.exec();
}
