#pragma once

#include <QList>
#include <QString>

namespace vx {

// One participant of a group as the phone last described it (in memory; the
// wire message of the same name lives in namespace command).
struct GroupParticipant {
    QString name;
    QString vxPin;
    bool inRoster = false;
    QString profileUrl;
    bool isAdmin = false;
};

// The participants of a group, filled by group details packets.
class GroupDetail {
public:
    QList<GroupParticipant> participants;

    // Empties participants and appends every element of the list, keeping the same list object.
    void setGroupParticipant(const QList<GroupParticipant>& list);
};

} // namespace vx
