#include "ui/app_look.h"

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

void applyApplicationLook()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // A desktop's own style may draw with its theme's colours and ignore the
    // palette; Fusion draws with the palette it is given.
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
        if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    }
    QApplication::setPalette(lightPalette());
}

} // namespace vx::theme
