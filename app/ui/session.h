#pragma once

#include <QObject>
#include <memory>

namespace vx {

class Conversation;
class ConversationRegistry;
class DownloadRegister;
class EmojiCatalog;
class MasterController;
class Navigator;
class NetworkImageSSL;
class PhoneRequests;
class ContactDirectory;
class LinkStatus;
class Pairing;
class SessionServices;
class SessionStates;
class TextScale;
class ThemeChoice;

// What the application root hands to every screen: narrow services over the
// paired connection (its link, the pairing, the contacts, the phone to ask),
// the download register and the navigator the panes open on, with the actions
// all screens share (opening a conversation, reading it, logging out), each
// written once here.
class Session : public QObject {
    Q_OBJECT
public:
    // Without a navigator, opening a conversation only selects it.
    Session(MasterController& controller, DownloadRegister& downloads, Navigator* navigator = nullptr,
            QObject* parent = nullptr);
    ~Session() override;

    PhoneRequests& phone() const { return *_phone; }
    // The conversations of the session.
    ConversationRegistry& conversations() const;
    // The way to the phone, for the header, its banners and the waiting note.
    LinkStatus& link() const;
    // The pairing the QR screen drives.
    Pairing& pairing() const;
    // The phone's contacts, for the page that starts a new chat.
    const ContactDirectory& contacts() const;
    // The session's state changes alone.
    SessionStates& states() const;
    DownloadRegister& downloads() const { return _downloads; }
    Navigator* navigator() const { return _navigator; }
    void setNavigator(Navigator* navigator) { _navigator = navigator; }
    // The emoji the composers offer, with the ones used lately.
    EmojiCatalog& emoji() const;
    // The contacts' and groups' pictures, fetched with the pairing's TLS material.
    NetworkImageSSL& pictures() const { return *_pictures; }
    // The size of the conversation text and the list rows the person chose.
    TextScale& textScale() const { return *_textScale; }
    // The colour scheme the person chose.
    ThemeChoice& themeChoice() const { return *_themeChoice; }

    // The conversation open in the conversation pane, if any.
    Conversation* selectedConversation() const;
    bool isSelected(const Conversation& conversation) const;

    // Makes the conversation the selected one and shows it: every closable
    // pane closes and its page slides in beside the home column.
    void openConversation(Conversation* conversation);
    // No conversation is selected any more (the pane closed meanwhile).
    void clearSelection();

    // The conversation was read here: the phone is told, and its unread count goes.
    void markRead(Conversation& conversation);

    // Ends the session (connection, registry, transfers, data folder) and goes
    // back to the pairing screen with nothing above it.
    void logout();

signals:
    // The selected conversation changed: rows draw their selection again.
    void selectionChanged();

private:
    MasterController& _controller;
    DownloadRegister& _downloads;
    Navigator* _navigator;
    std::unique_ptr<PhoneRequests> _phone;
    NetworkImageSSL* _pictures;
    TextScale* _textScale;
    ThemeChoice* _themeChoice;
    std::unique_ptr<SessionServices> _services;
};

} // namespace vx
