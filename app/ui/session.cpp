#include "ui/session.h"

#include "models/conversation.h"
#include "models/conversation_registry.h"
#include "protocol/phone_requests.h"
#include "session/master_controller.h"
#include "session/session_end.h"
#include "session/session_services.h"
#include "ui/detail_page.h"
#include "ui/home_screen.h"
#include "ui/routes.h"
#include "ui/text_scale.h"
#include "ui/theme_choice.h"
#include "util/emoji_catalog.h"
#include "util/image_decoder.h"
#include "util/log.h"
#include "util/network_image_ssl.h"

namespace vx {

namespace {
constexpr int kConversationTransitionMs = 100;
} // namespace

Session::Session(MasterController& controller, DownloadRegister& downloads, Navigator* navigator, QObject* parent)
    : QObject(parent), _controller(controller), _downloads(downloads), _navigator(navigator),
      _phone(std::make_unique<ControllerPhoneRequests>(*controller.requestMaker, controller.relayLink,
                                                       controller.lifeCycleStream())),
      _pictures(new NetworkImageSSL(
          [&controller]() -> std::optional<QSslConfiguration> {
              if (!controller.tlsInfo) return std::nullopt;
              return sslConfigurationFor(*controller.tlsInfo);
          },
          this)),
      _textScale(new TextScale(this)), _themeChoice(new ThemeChoice(this)),
      _services(std::make_unique<SessionServices>(controller))
{
}

Session::~Session() = default;

ConversationRegistry& Session::conversations() const
{
    return _controller.conversations();
}

LinkStatus& Session::link() const
{
    return _services->link();
}

Pairing& Session::pairing() const
{
    return _services->pairing();
}

const ContactDirectory& Session::contacts() const
{
    return _services->contacts();
}

SessionStates& Session::states() const
{
    return _services->link();
}

EmojiCatalog& Session::emoji() const
{
    return EmojiCatalog::shared();
}

Conversation* Session::selectedConversation() const
{
    return _controller.conversations().selectedConversation();
}

bool Session::isSelected(const Conversation& conversation) const
{
    return _controller.conversations().selectedConversation() == &conversation;
}

void Session::openConversation(Conversation* conversation)
{
    if (!conversation) return;
    _controller.conversations().select(conversation);
    log(QStringLiteral("Selected conversation ") + logId(conversation->uid));
    emit selectionChanged();
    if (!_navigator) return;
    _navigator->popUntilRoot();
    _navigator->push(new ConversationScreen(conversation, *this), HomeScreen::kColumnWidth, kConversationTransitionMs);
}

void Session::clearSelection()
{
    _controller.conversations().select(nullptr);
}

void Session::markRead(Conversation& conversation)
{
    _phone->readConversation(conversation);
    conversation.markRead();
}

void Session::logout()
{
    endSession(_controller);
    // Nothing of the person who logged out stays in memory for the next one.
    _pictures->clear();
    ImageDecoder::shared().clear();
    EmojiCatalog::shared().clearRecent();
    if (_navigator) {
        _navigator->popUntilRoot();
        _navigator->replaceAllWithNamed(QStringLiteral("/QRScreenA"));
    }
}

} // namespace vx
