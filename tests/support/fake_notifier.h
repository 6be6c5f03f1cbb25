#pragma once

// A notification service that records what it is asked to show; registered as
// the platform's local notifier while alive.

#include "platform/interfaces.h"

#include <QList>
#include <memory>

namespace vx::test {

class FakeNotifier : public platform::Notifications {
public:
    struct Shown {
        int id;
        QString title;
        QString body;
        QString payload;
        QString threadIdentifier;
    };
    QList<Shown> shown;
    QStringList withdrawn; // the contexts whose notification was taken away

    QCoro::Task<bool> initialize(const InitSettings&, TapHandler) override { co_return true; }
    void show(int id, const QString& title, const QString& body, const QString& payload,
              const QString& threadIdentifier) override
    {
        shown.append({id, title, body, payload, threadIdentifier});
    }
    void withdraw(const QString& context) override { withdrawn.append(context); }
};

class FakeNotifierRegistration {
public:
    FakeNotifierRegistration() : notifier(std::make_shared<FakeNotifier>())
    {
        platform::PluginRegistry::instance().registerPlugin(platform::names::localNotifier, notifier);
    }
    ~FakeNotifierRegistration()
    {
        platform::PluginRegistry::instance().registerPlugin(platform::names::localNotifier, nullptr);
    }
    std::shared_ptr<FakeNotifier> notifier;
};

} // namespace vx::test
