#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace vx {

// Holds a route's page and a layer above it for floating pieces (such as the
// mention suggestions), which are placed next to the widget that opened them.
class OverlayHost : public QWidget {
    Q_OBJECT
public:
    explicit OverlayHost(QWidget* page, QWidget* parent = nullptr);
    QWidget* page() const { return _page; }
    // Floating pieces are parented here and raised above the page.
    QWidget* overlay() { return this; }
    // The overlay host around `widget`, or null.
    static OverlayHost* of(const QWidget* widget);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* _page;
};

// A stack of panes over the home screen. Panes may start at a left offset so
// that the home screen's column stays visible beside them.
class Navigator : public QWidget {
    Q_OBJECT
public:
    using RouteFactory = std::function<QWidget*()>;

    explicit Navigator(QWidget* parent = nullptr);

    void registerRoute(const QString& name, RouteFactory factory);
    bool hasRoute(const QString& name) const { return _routes.contains(name); }

    // Replaces everything (home included) with the page of a route.
    void setHomeRoute(const QString& name);
    QWidget* home() const;

    // Pushes `page` as a pane from x = left, `width` wide (to the right edge
    // when negative), sliding in over `transitionMs`.
    void push(QWidget* page, int left = 0, int transitionMs = 0, int width = -1);
    bool pushNamed(const QString& name, int left = 0, int width = -1);
    bool canPop() const { return !_panes.isEmpty(); }
    void pop();
    // Pops while it can pop.
    void popUntilRoot();
    // Pops everything and makes the route's page the new home.
    bool replaceAllWithNamed(const QString& name);

    // Hides every pane (and any pushed meanwhile) under the home without
    // closing it, or shows them again as they were; the keyboard goes back to
    // where it was.
    void setPanesCovered(bool covered);
    bool panesCovered() const { return _covered; }

    QList<QWidget*> panes() const;
    QWidget* topPage() const;
    QString homeRouteName() const { return _homeName; }

    // The navigator of the running application root, for the host and its
    // tests; screens are handed theirs by the root and never look it up here.
    static Navigator* root();
    static void setRoot(Navigator* navigator);

signals:
    void stackChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Pane {
        QPointer<OverlayHost> host;
        int left = 0;
        int width = -1;
        QRect geometryIn(const QRect& area) const
        {
            const int w = width < 0 ? qMax(0, area.width() - left) : width;
            return {left, 0, w, area.height()};
        }
    };
    void layoutPanes();

    QHash<QString, RouteFactory> _routes;
    QPointer<OverlayHost> _home;
    QString _homeName;
    QList<Pane> _panes;
    bool _covered = false;
    QPointer<QWidget> _focusBeforeCover;
};

} // namespace vx
