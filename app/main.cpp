// The Vistrel program (an empty window until the main window is in place).
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vistrel");
    QMainWindow w;
    w.setWindowTitle("Vistrel");
    w.resize(900, 600);
    w.show();
    return app.exec();
}
