/*
 * Refills a group's participants in place; passing the list itself would otherwise empty it.
 */
#include "models/group_detail.h"

namespace vx {

void GroupDetail::setGroupParticipant(const QList<GroupParticipant>& list)
{
    if (&list == &participants) return;
    participants.clear();
    participants.append(list);
}

} // namespace vx
