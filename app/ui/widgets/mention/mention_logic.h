#pragma once

#include "models/group_detail.h"

#include <QList>
#include <QString>
#include <optional>

namespace vx::mention {

// One word of the field's text with its start and end (exclusive) offsets.
struct LengthMap {
    QString str;
    int start = 0;
    int end = 0;
    bool operator==(const LengthMap&) const = default;
};

inline const QString kTrigger = QStringLiteral("@");

// The text split at every single white-space character.
QList<LengthMap> splitWords(const QString& text);

// The first word that ends at the cursor and contains the trigger.
std::optional<LengthMap> selectedWord(const QString& text, int cursor, const QString& pattern = kTrigger);

// The query of a selected word: "@" for a word holding "@@", else the word
// lower-cased without its "@".
QString queryFor(const QString& word, const QString& pattern = kTrigger);

// The participants offered for a query, in list order.
QList<GroupParticipant> filter(const QList<GroupParticipant>& participants, const QString& query);

// The text after choosing a participant for the selected word, and the cursor.
struct Insertion {
    QString text;
    int cursor = 0;
};
Insertion insert(const QString& text, const LengthMap& word, const QString& name);

} // namespace vx::mention
