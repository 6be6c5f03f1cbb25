#include "app_fixture.h"

#include "fake_platform.h"
#include "input_actions.h"
#include "models/conversation.h"
#include "platform/plugin_registry.h"
#include "session/master_controller.h"
#include "session/qr_manager.h"
#include "test_env.h"
#include "ui/detail_page.h"
#include "ui/master_page.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/editor_widget.h"

#include <QJsonObject>
#include <QListView>
#include <QTest>

namespace vx::test {

bool AppTestBase::startSandbox(const QStringList& options, int timerScale, QString& error)
{
    if (!_sandbox.start(options, error)) return false;
    if (!_sandbox.useForPairing()) {
        error = QStringLiteral("the sandbox cannot be used for pairing");
        return false;
    }
    _timers = std::make_unique<FastTimers>(timerScale);
    platform::PluginRegistry::instance().registerPlugin(platform::names::packageInfo,
                                                        std::make_shared<FakePackageInfo>());
    return true;
}

bool AppTestBase::showApp(int rows)
{
    _app = std::make_unique<MyApp>();
    _app->resize(1100, 720);
    _app->show();
    return QTest::qWaitFor([&] { return home() && home()->isVisible(); }, 60000) &&
           QTest::qWaitFor([&] { return home()->listView()->model()->rowCount() >= rows; }, 20000);
}

void AppTestBase::stopApp()
{
    abandonPairingAttempts();
    _app.reset();
    MasterController::destroyInstance();
    _timers.reset();
    _sandbox.stop();
}

MasterPage* AppTestBase::home() const
{
    return _app ? _app->findChild<MasterPage*>() : nullptr;
}

DetailPage* AppTestBase::openPage() const
{
    const auto pages = _app->findChildren<DetailPage*>();
    for (auto it = pages.rbegin(); it != pages.rend(); ++it)
        if ((*it)->isVisible()) return *it;
    return pages.isEmpty() ? nullptr : pages.last();
}

Conversation* AppTestBase::open(Conversation* wanted)
{
    auto* list = home() ? home()->listView() : nullptr;
    if (!list) return nullptr;
    const auto shown = home()->shownConversations();
    for (int row = 0; row < shown.size(); ++row) {
        Conversation* c = shown[row];
        if (wanted ? c != wanted : c->isGroup) continue;
        if (!ui::scrollAndClickAt(list->viewport(), [&] { return list->visualRect(list->model()->index(row, 0)); }))
            return nullptr;
        if (!QTest::qWaitFor([&] { return openPage() && openPage()->conversation() == c && !openPage()->isLoading(); },
                             10000))
            return nullptr;
        return c;
    }
    return nullptr;
}

std::shared_ptr<Message> AppTestBase::write(const QString& text)
{
    DetailPage* page = openPage();
    if (!page) return nullptr;
    Conversation* c = page->conversation();
    const qsizetype before = c->messages.size();
    if (!ui::click(page->editor()->field()) || !ui::type(text) || !ui::pressKey(Qt::Key_Return)) return nullptr;
    if (!QTest::qWaitFor([&] { return c->messages.size() > before; }, 2000)) return nullptr;
    return c->messages.first();
}

MessageInfoWidget* AppTestBase::infoOf(const std::shared_ptr<Message>& m) const
{
    for (auto* bubble : openPage()->findChildren<MessageBubble*>())
        if (bubble->message() == m && bubble->infoWidget()) return bubble->infoWidget();
    return nullptr;
}

int AppTestBase::transmissionsOf(const QString& globalID)
{
    int count = 0;
    for (const auto& value : _sandbox.get(QStringLiteral("/sent?type=4")).value("packets").toArray()) {
        const QJsonObject rich = value.toObject().value("message").toObject().value("richMessage").toObject();
        if (rich.value("globalID").toString() == globalID) ++count;
    }
    return count;
}

QJsonArray AppTestBase::sentSince(int since, int type, int waitMs)
{
    return _sandbox.get(QStringLiteral("/sent?since=%1&type=%2&wait=%3").arg(since).arg(type).arg(waitMs))
        .value("packets")
        .toArray();
}

int AppTestBase::lastSeq()
{
    const QJsonArray all = _sandbox.get(QStringLiteral("/sent")).value("packets").toArray();
    return all.isEmpty() ? 0 : all.last().toObject().value("seq").toInt();
}

void AppTestBase::shoot(QWidget* window, const QString& name)
{
    window->grab().save(outputDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace vx::test
