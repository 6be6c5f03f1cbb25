#include "util/preferences.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace vx {

namespace {
const QString kTrayNoteShown = QStringLiteral("tray/closeNoteShown");
const QString kTextSize = QStringLiteral("appearance/textSize");
const QString kTheme = QStringLiteral("appearance/theme");
} // namespace

QString Preferences::defaultPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(folder).filePath(QStringLiteral("Vantyx/preferences.conf"));
}

Preferences::Preferences(QString path) : _path(std::move(path)) {}

bool Preferences::trayNoteShown() const
{
    return QSettings(_path, QSettings::IniFormat).value(kTrayNoteShown, false).toBool();
}

void Preferences::setTrayNoteShown(bool shown)
{
    QSettings file(_path, QSettings::IniFormat);
    file.setValue(kTrayNoteShown, shown);
    file.sync();
}

int Preferences::textSize(int fallback) const
{
    bool ok = false;
    const int percent = QSettings(_path, QSettings::IniFormat).value(kTextSize).toInt(&ok);
    return ok ? percent : fallback;
}

void Preferences::setTextSize(int percent)
{
    QSettings file(_path, QSettings::IniFormat);
    file.setValue(kTextSize, percent);
    file.sync();
}

Preferences::Theme Preferences::theme() const
{
    const QString value = QSettings(_path, QSettings::IniFormat).value(kTheme).toString();
    if (value == QLatin1String("light")) return Theme::Light;
    if (value == QLatin1String("dark")) return Theme::Dark;
    return Theme::System;
}

void Preferences::setTheme(Theme theme)
{
    QSettings file(_path, QSettings::IniFormat);
    file.setValue(kTheme, theme == Theme::Light  ? QStringLiteral("light")
                          : theme == Theme::Dark ? QStringLiteral("dark")
                                                 : QStringLiteral("system"));
    file.sync();
}

} // namespace vx
