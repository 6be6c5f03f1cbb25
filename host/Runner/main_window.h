#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

namespace Ui {
class MainWindow;
}
namespace vx {
class EngineView;
}

// The main window; its frame and title come from main_window.ui.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;
    vx::EngineView* engineView() const { return _engine; }
    // Runs `step` on the turn of the loop after the first frame (at once when it was drawn).
    void afterFirstFrame(std::function<void()> step);

signals:
    void firstFrame();

protected:
    bool event(QEvent* event) override;

private:
    void awakeFromNib();
    std::unique_ptr<Ui::MainWindow> _ui;
    vx::EngineView* _engine = nullptr;
    bool _framed = false;
};
