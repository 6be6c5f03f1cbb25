#include "ui/routes.h"

#include <QApplication>
#include <QPropertyAnimation>
#include <QResizeEvent>

namespace vx {

OverlayHost::OverlayHost(QWidget* page, QWidget* parent) : QWidget(parent), _page(page)
{
    page->setParent(this);
    page->show();
}

OverlayHost* OverlayHost::of(const QWidget* widget)
{
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* host = qobject_cast<OverlayHost*>(w)) return host;
    }
    return nullptr;
}

void OverlayHost::resizeEvent(QResizeEvent* event)
{
    _page->setGeometry(rect());
    QWidget::resizeEvent(event);
}

namespace {
Navigator*& rootNavigator()
{
    static Navigator* navigator = nullptr;
    return navigator;
}
} // namespace

Navigator::Navigator(QWidget* parent) : QWidget(parent) {}

Navigator* Navigator::root()
{
    return rootNavigator();
}
void Navigator::setRoot(Navigator* navigator)
{
    rootNavigator() = navigator;
}

void Navigator::registerRoute(const QString& name, RouteFactory factory)
{
    _routes.emplace(name, std::move(factory));
}

QWidget* Navigator::home() const
{
    return _home ? _home->page() : nullptr;
}

void Navigator::setHomeRoute(const QString& name)
{
    const auto factory = _routes.value(name);
    if (!factory) return;
    if (_home) _home->deleteLater();
    // A new home starts with nothing covered.
    _covered = false;
    _focusBeforeCover.clear();
    _home = new OverlayHost(factory(), this);
    _homeName = name;
    _home->setGeometry(rect());
    _home->show();
    _home->lower();
    emit stackChanged();
}

void Navigator::push(QWidget* page, int left, int transitionMs, int paneWidth)
{
    auto* host = new OverlayHost(page, this);
    _panes.append({host, left, paneWidth});
    const QRect target = _panes.last().geometryIn(rect());
    host->setGeometry(target);
    host->setVisible(!_covered);
    host->raise();
    if (transitionMs > 0) {
        auto* anim = new QPropertyAnimation(host, "pos", host);
        anim->setDuration(transitionMs);
        anim->setStartValue(QPoint(left + qMin(60, target.width() / 4), 0));
        anim->setEndValue(QPoint(left, 0));
        anim->setEasingCurve(QEasingCurve::OutCubic);
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    emit stackChanged();
}

bool Navigator::pushNamed(const QString& name, int left, int paneWidth)
{
    const auto factory = _routes.value(name);
    if (!factory) return false;
    push(factory(), left, 0, paneWidth);
    return true;
}

void Navigator::pop()
{
    if (_panes.isEmpty()) return;
    Pane pane = _panes.takeLast();
    if (pane.host) {
        pane.host->hide();
        pane.host->deleteLater();
    }
    emit stackChanged();
}

void Navigator::popUntilRoot()
{
    while (canPop())
        pop();
}

bool Navigator::replaceAllWithNamed(const QString& name)
{
    if (!_routes.contains(name)) return false;
    popUntilRoot();
    setHomeRoute(name);
    return true;
}

void Navigator::setPanesCovered(bool covered)
{
    if (covered == _covered) return;
    _covered = covered;
    if (covered) {
        QWidget* focused = QApplication::focusWidget();
        _focusBeforeCover = focused && isAncestorOf(focused) ? focused : nullptr;
    }
    for (const Pane& p : _panes) {
        if (p.host) p.host->setVisible(!covered);
    }
    if (!covered && _focusBeforeCover) {
        if (_focusBeforeCover->isVisible()) _focusBeforeCover->setFocus(Qt::OtherFocusReason);
        _focusBeforeCover.clear();
    }
    emit stackChanged();
}

QList<QWidget*> Navigator::panes() const
{
    QList<QWidget*> out;
    for (const Pane& p : _panes) {
        if (p.host) out << p.host->page();
    }
    return out;
}

QWidget* Navigator::topPage() const
{
    for (auto it = _panes.crbegin(); it != _panes.crend(); ++it) {
        if (it->host) return it->host->page();
    }
    return home();
}

void Navigator::layoutPanes()
{
    if (_home) _home->setGeometry(rect());
    for (const Pane& p : _panes) {
        if (p.host) p.host->setGeometry(p.geometryIn(rect()));
    }
}

void Navigator::resizeEvent(QResizeEvent* event)
{
    layoutPanes();
    QWidget::resizeEvent(event);
}

} // namespace vx
