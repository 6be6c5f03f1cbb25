#include "main_window.h"

#include "generated_plugin_registrant.h"
#include "main.h"
#include "ui_main_window.h"
#include "util/startup_trace.h"

#include <QEvent>
#include <QTimer>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), _ui(std::make_unique<Ui::MainWindow>())
{
    _ui->setupUi(this);
    awakeFromNib();
}

MainWindow::~MainWindow() = default;

void MainWindow::awakeFromNib()
{
    // Creating the engine view starts App; its main runs on the event loop once
    // the plugins below are registered.
    _engine = new vx::EngineView();
    const QRect frame = geometry();
    setCentralWidget(_engine);
    setGeometry(frame);
    RegisterGeneratedPlugins(this);
    vx::startupMark("window built");
}

void MainWindow::afterFirstFrame(std::function<void()> step)
{
    if (_framed) {
        step();
        return;
    }
    connect(
        this, &MainWindow::firstFrame, this, [this, step = std::move(step)] { QTimer::singleShot(0, this, step); },
        Qt::SingleShotConnection);
}

bool MainWindow::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    if (!_framed && event->type() == QEvent::UpdateRequest && isVisible()) {
        _framed = true;
        vx::startupMark("first frame");
        emit firstFrame();
    }
    return handled;
}
