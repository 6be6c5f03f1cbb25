// The floor of the start-up benchmark: the plainest Qt Widgets program of the
// main window's size, a list and a line edit in it, reporting its first frame
// on stdout in the form Vantyx does. What Vantyx takes beyond this is ours.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QVBoxLayout>
#include <cstdio>

namespace {
class FloorWindow : public QMainWindow {
public:
    explicit FloorWindow(const QElapsedTimer& sinceStart) : _sinceStart(sinceStart)
    {
        setWindowTitle(QStringLiteral("Floor"));
        auto* central = new QWidget(this);
        auto* layout = new QVBoxLayout(central);
        auto* list = new QListWidget(central);
        for (int i = 0; i < 12; ++i)
            list->addItem(QStringLiteral("Item %1").arg(i + 1));
        layout->addWidget(list);
        layout->addWidget(new QLineEdit(central));
        setCentralWidget(central);
        resize(1100, 720);
    }

protected:
    bool event(QEvent* event) override
    {
        const bool handled = QMainWindow::event(event);
        if (!_framed && event->type() == QEvent::UpdateRequest && isVisible()) {
            _framed = true;
            std::printf("first frame after %lld ms: \"%s\" %dx%d\n", static_cast<long long>(_sinceStart.elapsed()),
                        qPrintable(windowTitle()), width(), height());
            std::fflush(stdout);
        }
        return handled;
    }

private:
    const QElapsedTimer& _sinceStart;
    bool _framed = false;
};
} // namespace

int main(int argc, char* argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    FloorWindow window(sinceStart);
    window.show();
    return app.exec();
}
