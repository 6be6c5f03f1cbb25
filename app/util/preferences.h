#pragma once

#include <QString>

namespace vx {

// What the person chose, kept between runs in a small settings file in the
// user's configuration folder. Preferences only: nothing of the history, the
// contacts or the keys is ever written there.
class Preferences {
public:
    // The file in the user's configuration folder.
    static QString defaultPath();
    explicit Preferences(QString path = defaultPath());
    const QString& path() const { return _path; }

    // The note that closing the window keeps the program in the tray was shown.
    bool trayNoteShown() const;
    void setTrayNoteShown(bool shown);

    // The text size of the conversations and the list, in percent; `fallback`
    // when none was chosen or the file holds no number.
    int textSize(int fallback) const;
    void setTextSize(int percent);

    // The colour scheme chosen: light, dark, or the desktop's (the default,
    // and what a file with any other value gets).
    enum class Theme { Light, Dark, System };
    Theme theme() const;
    void setTheme(Theme theme);

private:
    QString _path;
};

} // namespace vx
