#pragma once
// Search and replace on a rich-text document (the receipt templates' text control).

#include <QString>

class QTextDocument;

// Replaces every occurrence of AFind (case-sensitive) by selecting it and replacing the
// selection, logging each step. The search goes on after the inserted text, so a
// replacement that contains AFind is not replaced again. Main thread only; returns true.
bool VMRichEditReplace(QTextDocument& AEdit, const QString& AFind, const QString& AReplacement);
