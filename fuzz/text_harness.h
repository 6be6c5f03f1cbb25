#pragma once

// Remote text through every label factory and dialog: names, message texts,
// server and organisation names and file names as the phone may send them,
// put into the screens and dialogs that show them, laid out and painted
// offscreen. Shared by the fuzz target fuzz_text, the unit test that replays
// its kept inputs, and the walk of every screen (tests/unit/test_hostile_text.cpp),
// which use richTextIn() to find any text that Qt would render as markup.
// Needs a QApplication.

#include "file/file_download.h"
#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "models/group_detail.h"
#include "models/message.h"
#include "session/master_controller.h"
#include "ui/details/details_title.h"
#include "ui/details/group_info_widget.h"
#include "ui/forward_widget.h"
#include "ui/message_info_popup.h"
#include "ui/plain_text.h"
#include "ui/safe_open.h"
#include "ui/session.h"
#include "ui/theme.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/media/file_upload_picking.h"
#include "ui/widgets/modal_dialog.h"

#include <QAbstractItemView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTextDocument>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vx::fuzz {

// Every place under `root` (itself included) where text would be taken for
// markup: a label that is not Qt::PlainText (unless it is a fixed rich label of
// the program, theme::richLabel), a tooltip of a widget or of an item of a
// list that is not plain (ui::isPlainToolTip). Empty when there is none.
inline QStringList richTextIn(const QWidget* root)
{
    QStringList found;
    auto describe = [](const QObject* o, const QString& what, const QString& text) {
        return QStringLiteral("%1 \"%2\": %3 \"%4\"")
            .arg(QString::fromLatin1(o->metaObject()->className()), o->objectName(), what, text.left(80));
    };
    QList<const QWidget*> widgets{root};
    for (const QWidget* w : root->findChildren<QWidget*>())
        widgets << w;
    for (const QWidget* w : widgets) {
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            if (label->textFormat() != Qt::PlainText && !label->property(theme::kRichTextProperty).toBool())
                found << describe(label, QStringLiteral("label not plain text"), label->text());
        }
        if (!ui::isPlainToolTip(w->toolTip())) found << describe(w, QStringLiteral("tooltip"), w->toolTip());
        if (const auto* view = qobject_cast<const QAbstractItemView*>(w); view && view->model()) {
            const QAbstractItemModel* model = view->model();
            const int rows = std::min(model->rowCount(view->rootIndex()), 200);
            for (int r = 0; r < rows; ++r) {
                const QString tip = model->index(r, 0, view->rootIndex()).data(Qt::ToolTipRole).toString();
                if (!ui::isPlainToolTip(tip)) found << describe(view, QStringLiteral("item tooltip"), tip);
            }
        }
    }
    return found;
}

inline void requireFuzz(bool condition)
{
    if (!condition) std::abort();
}

// Lays `widget` out at `width` and paints it into an image, as a screen would.
inline void layOutAndPaint(QWidget* widget, int width = 600)
{
    widget->adjustSize();
    widget->resize(std::max(width, widget->minimumWidth()), std::min(std::max(widget->sizeHint().height(), 1), 2000));
    QImage canvas(std::min(widget->width(), 2000), widget->height(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    widget->render(&painter);
}

// What the fuzz target and its replay check, for one widget.
inline void requirePlain(QWidget* widget)
{
    layOutAndPaint(widget);
    const QStringList found = richTextIn(widget);
    if (!found.isEmpty()) {
        fprintf(stderr, "rich text found:\n  %s\n", qPrintable(found.join(QStringLiteral("\n  "))));
        std::abort();
    }
}

// Input layout: the first byte picks the screens (its low three bits: 1 the
// label factories and the dialogs, 2 the conversation title, the details and
// the forward dialog, 4 the message information and the group's members; 0
// all of them), so that the fuzzer spends its time evenly; the rest are the
// fields, split at NUL bytes: the name of a contact and a group, a message
// text, a server name, an organisation name, a file name and a dialog title.
// Missing fields are empty.
namespace hostile_part {
inline constexpr int dialogs = 1;
inline constexpr int screens = 2;
inline constexpr int messageInfo = 4;
inline constexpr int all = 7;
} // namespace hostile_part

struct HostileFields {
    int parts = hostile_part::all;
    QString name, text, server, org, fileName, title;
};

inline HostileFields hostileFields(const uint8_t* data, size_t size)
{
    if (size == 0) return {};
    const QList<QByteArray> fields =
        QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1)).split('\0');
    auto field = [&](int i) { return i < fields.size() ? QString::fromUtf8(fields.at(i)) : QString(); };
    const int parts = data[0] & hostile_part::all;
    return {parts == 0 ? hostile_part::all : parts, field(0), field(1), field(2), field(3), field(4), field(5)};
}

// The helpers' own rules, whatever the text.
inline void requireHelperRules(const QString& text)
{
    const QString tip = ui::plainToolTip(text);
    requireFuzz(ui::isPlainToolTip(tip));
    requireFuzz(tip.size() <= ui::kToolTipMaxChars || Qt::mightBeRichText(tip));
    if (Qt::mightBeRichText(tip)) {
        // Shown as a rich tooltip, the escaped text adds no object (an image).
        QTextDocument document;
        document.setHtml(tip);
        requireFuzz(document.toRawText().count(QChar::ObjectReplacementCharacter) <=
                    text.count(QChar::ObjectReplacementCharacter));
    }
    for (const QChar c : ui::oneLine(text))
        requireFuzz(c.category() != QChar::Other_Control && c.category() != QChar::Separator_Line &&
                    c.category() != QChar::Separator_Paragraph);
    requireFuzz(ui::shownName(text).size() <= 100);
    const QString quoted = ui::quotedName(text, 40);
    requireFuzz(quoted.size() <= 42 && quoted.startsWith(QChar(0x2068)) && quoted.endsWith(QChar(0x2069)));
    for (const QChar c : quoted.mid(1, quoted.size() - 2)) {
        const char16_t u = c.unicode();
        requireFuzz(!(u == 0x200E || u == 0x200F || u == 0x061C || (u >= 0x202A && u <= 0x202E) ||
                      (u >= 0x2066 && u <= 0x2069)));
        requireFuzz(c.category() != QChar::Other_Control && c.category() != QChar::Separator_Line &&
                    c.category() != QChar::Separator_Paragraph);
    }
}

// One input through the label factories, the dialogs and the screens that
// show remote text: each is laid out and painted, and none may hold text that
// Qt would take for markup. Aborts when one does.
// `everything` puts it through all the screens, whatever its first byte (the
// replay of kept inputs does).
inline void runHostileText(const uint8_t* data, size_t size, bool everything = false)
{
    const HostileFields f = hostileFields(data, size);
    const int parts = everything ? hostile_part::all : f.parts;
    for (const QString* s : {&f.name, &f.text, &f.server, &f.org, &f.fileName, &f.title})
        requireHelperRules(*s);

    // The factories.
    if (parts & hostile_part::dialogs) {
        std::unique_ptr<QLabel> plain(theme::textLabel(f.text, nullptr));
        requirePlain(plain.get());
        std::unique_ptr<QLabel> styled(theme::label(f.name, 14, theme::kBlack87, nullptr, QFont::Medium));
        styled->setWordWrap(true);
        requirePlain(styled.get());
        QWidget tipped;
        ui::setPlainToolTip(&tipped, f.text);
        requireFuzz(richTextIn(&tipped).isEmpty());
    }
    // The dialogs: an alert, the "Open a program?" warning, the upload dialog.
    if (parts & hostile_part::dialogs) {
        std::unique_ptr<QWidget> alert(ModalDialog::alertContent(f.title, f.text, {{f.name, {}}, {f.server, {}}}));
        requirePlain(alert.get());
        std::unique_ptr<QWidget> warning(ModalDialog::alertContent(QStringLiteral("Open a program?"),
                                                                   programWarningText(f.fileName, f.org),
                                                                   {{QStringLiteral("Cancel"), {}}}));
        requirePlain(warning.get());
        std::unique_ptr<QWidget> upload(ModalDialog::titledContent(
            uploadDialogTitle(4), new VisualMediaUploadWidget(QStringLiteral("/nonexistent/") + f.fileName, 4, 1234)));
        requirePlain(upload.get());
    }
    // The screens: the conversation title, the details, the forward dialog and
    // the message information of a group message.
    if (parts & (hostile_part::screens | hostile_part::messageInfo)) {
        Conversation* contact =
            MasterController::instance().conversations().findOrCreateContactBy(812345678, f.name, std::nullopt);
        contact->serverName = f.server;
        contact->orgName = f.org;
        auto m = std::make_shared<Message>(f.text, 1'700'000'000'000);
        m->uuid = m->globalID;
        contact->addOrUpdateMessage(m);
        auto reply = std::make_shared<Message>(f.name, 1'700'000'000'500);
        reply->uuid = reply->globalID;
        reply->isReceived = true;
        contact->addOrUpdateMessage(reply);
        Conversation* group =
            MasterController::instance().conversations().findOrCreateGroupBy(QStringLiteral("g-1"), f.title);
        auto detail = std::make_shared<GroupDetail>();
        detail->participants = {GroupParticipant{f.name, QStringLiteral("812345678"), true, {}, true},
                                GroupParticipant{f.server, QStringLiteral("x"), false, {}, false}};
        group->groupDetail = detail;
        auto sent = std::make_shared<Message>(f.text, 1'700'000'001'000);
        sent->uuid = sent->globalID;
        sent->isGroupMessage = true;
        sent->messageRecipientList = {MessageRecipient{f.name, 1'700'000'002'000, 1'700'000'001'500, {}},
                                      MessageRecipient{f.org, 0, 1'700'000'001'500, {}}};
        group->addOrUpdateMessage(sent);

        Session session(MasterController::instance(), DownloadRegister::instance());
        const BubbleServices services{session.phone(), session.downloads()};
        if (parts & hostile_part::screens) {
            for (Conversation* c : {contact, group}) {
                DetailsTittle title({}, *c);
                requirePlain(&title);
            }
            ContactInfoWidget info(*contact, {});
            requirePlain(&info);
            ForwardWidget forward(MasterController::instance().conversations().shared_from_this(), {});
            forward.check(contact);
            forward.check(group);
            requirePlain(&forward);
        }
        if (parts & hostile_part::messageInfo) {
            GroupInfoWidget members(*group, session, {});
            requirePlain(&members);
            MessageInfoPopup popup(sent, *group, services);
            requirePlain(&popup);
        }
        for (const auto& entry : DownloadRegister::instance().entries)
            if (entry->isDownloading) entry->stopDownload();
        DownloadRegister::instance().entries.clear();
    }
    MasterController::instance().conversations().clear();
    QCoreApplication::sendPostedEvents();
}

} // namespace vx::fuzz
