#pragma once

#include <QString>

namespace vx {

// One entry of the user's contact list as the phone last sent it.
struct Contact {
    qint64 vxPin = 0;
    QString name;
    QString profileUrl;
};

} // namespace vx
