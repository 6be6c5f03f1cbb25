#include "ui/app_look.h"

#include "ui/theme.h"

#include <QApplication>
#include <QLocale>
#include <QStyle>
#include <QStyleFactory>

namespace vx::theme {

QPalette lightPalette()
{
    // Fusion's light colours, as the tests' offscreen runs draw them, fixed
    // here so that no desktop theme can replace them.
    const QColor window(0xEF, 0xEF, 0xEF);
    const QColor disabledText(0xBE, 0xBE, 0xBE);
    QPalette p(Qt::black, window, Qt::white, window.darker(160), window.darker(140), Qt::black, Qt::white, Qt::white,
               window);
    p.setColor(QPalette::Shadow, window.darker(300));
    p.setColor(QPalette::AlternateBase, QColor(0xF7, 0xF7, 0xF7));
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 128));
    p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xDC));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x30, 0x8C, 0xC6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x00, 0x00, 0xFF));
    p.setColor(QPalette::LinkVisited, QColor(0xFF, 0x00, 0xFF));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x91, 0x91, 0x91));
    return p;
}

QPalette darkPalette()
{
    // The same roles in dark greys, so that line edits, menus, scroll bars and
    // tooltips drawn by the style match the dark screens.
    const QColor window(0x1F, 0x27, 0x2B);
    const QColor base(0x17, 0x1F, 0x23);
    const QColor text(0xE6, 0xE9, 0xEB);
    const QColor button(0x2A, 0x35, 0x3B);
    const QColor disabledText(0x6B, 0x77, 0x7D);
    QPalette p(text, button, button.lighter(130), QColor(0x10, 0x15, 0x18), button.darker(120), text, text, base,
               window);
    p.setColor(QPalette::Shadow, QColor(0x05, 0x08, 0x0A));
    p.setColor(QPalette::AlternateBase, QColor(0x22, 0x2B, 0x30));
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 120));
    p.setColor(QPalette::ToolTipBase, QColor(0x2E, 0x3B, 0x42));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(0x2A, 0x63, 0x78));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x82, 0xB1, 0xFF));
    p.setColor(QPalette::LinkVisited, QColor(0xCE, 0x93, 0xD8));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x44, 0x50, 0x56));
    return p;
}

QPalette applicationPalette(Scheme scheme)
{
    return scheme == Scheme::Dark ? darkPalette() : lightPalette();
}

void applyApplicationLook()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // A desktop's own style may draw with its theme's colours and ignore the
    // palette; Fusion draws with the palette it is given.
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
        if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    }
    QApplication::setPalette(applicationPalette(scheme()));
}

} // namespace vx::theme
