#pragma once

// Fakes of the desktop services the file flows use: the open-file dialog (it
// answers with a preset path and records what it was asked) and the launcher
// (it records what it was asked to open). Each is registered while alive.

#include "platform/interfaces.h"

#include <QList>
#include <QUrl>
#include <memory>
#include <optional>

namespace vx::test {

class FakeFileDialog : public platform::FileDialog {
public:
    std::optional<QString> answer;
    QString prompt;
    QList<Filter> filters;
    int calls = 0;

    std::optional<QString> openFile(const QString& p, const QList<Filter>& f) override
    {
        ++calls;
        prompt = p;
        filters = f;
        return answer;
    }
};

class FakeLinks : public platform::Links {
public:
    QList<QUrl> launched;
    bool launchable = true; // what canLaunch answers
    bool canLaunch(const QUrl&) override { return launchable; }
    bool launch(const QUrl& url) override
    {
        launched.append(url);
        return true;
    }
};

template <typename Fake>
class FakeRegistration {
public:
    explicit FakeRegistration(const QString& name) : fake(std::make_shared<Fake>()), _name(name)
    {
        platform::PluginRegistry::instance().registerPlugin(_name, fake);
    }
    ~FakeRegistration() { platform::PluginRegistry::instance().registerPlugin(_name, nullptr); }
    FakeRegistration(const FakeRegistration&) = delete;
    FakeRegistration& operator=(const FakeRegistration&) = delete;
    std::shared_ptr<Fake> fake;

private:
    QString _name;
};

// What the host's package plugin answers: a fixed version.
class FakePackageInfo final : public platform::PackageInfo {
public:
    explicit FakePackageInfo(QString version = QStringLiteral("1.0.0")) : _version(std::move(version)) {}
    QCoro::Task<Info> fromPlatform() override
    {
        Info info;
        info.version = _version;
        co_return info;
    }

private:
    QString _version;
};

// The host's paths plugin: temporary and documents folders both in one given folder.
class FakePaths final : public platform::Paths {
public:
    explicit FakePaths(QString temp) : _temp(std::move(temp)) {}
    QString temporaryDirectory() const override { return _temp; }
    QString documentsDirectory() const override { return _temp; }

private:
    QString _temp;
};

} // namespace vx::test

namespace vx::test {

// The host's tray as a test sees it: whether there is one, the handlers App
// gave it, the counts and the notes it was asked to show.
class FakeTray final : public platform::Tray {
public:
    bool available = true;
    bool installed = false;
    Handlers handlers;
    QList<int> counts;
    QList<QPair<QString, QString>> messages;

    bool isAvailable() const override { return available; }
    void install(Handlers h) override
    {
        installed = true;
        handlers = std::move(h);
    }
    void setUnreadCount(int conversations) override { counts.append(conversations); }
    void showMessage(const QString& title, const QString& text) override { messages.append({title, text}); }
};

} // namespace vx::test
