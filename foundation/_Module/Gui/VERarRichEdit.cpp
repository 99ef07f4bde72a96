/*
 * Replaces matches in a document one at a time: each pass finds the next match, selects it,
 * overwrites the selection, logs the steps and resumes behind the inserted text.
 */
#include "VERarRichEdit.h"

#include "VMLog.h"

#include <QTextCursor>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace {

const QString kPrefix = u"RichEdit Replace:"_s;

}  // namespace

bool VMRichEditReplace(QTextDocument& AEdit, const QString& AFind, const QString& AReplacement)
{
    VMLogMessage(kPrefix + AFind + u" -> "_s + AReplacement);
    int from = 0;
    // The length is taken anew in each pass because a replacement may lengthen or shorten the
    // document.
    for (;;) {
        // The document's text length without the closing paragraph separator.
        const int len = AEdit.characterCount() - 1;
        // An empty search text or a start beyond the end yields a null cursor, hence position -1
        // and the end of the loop.
        const QTextCursor found = AFind.isEmpty() || from > len
                                      ? QTextCursor()
                                      : AEdit.find(AFind, from, QTextDocument::FindCaseSensitively);
        const int pos = found.isNull() ? -1 : found.selectionStart();
        VMLogMessage(kPrefix + u"#Pos:"_s + QString::number(pos) + u" #Len:"_s + QString::number(len));
        if (pos < 0) break;
        QTextCursor cursor(&AEdit);
        cursor.setPosition(pos);
        cursor.setPosition(pos + int(AFind.size()), QTextCursor::KeepAnchor);
        VMLogMessage(kPrefix + u"#SelText Before:"_s + cursor.selectedText());
        cursor.insertText(AReplacement);
        VMLogMessage(kPrefix + u"#SelText After:"_s + cursor.selectedText());
        // Replacing "a" with "aa" at position 0 leaves the cursor at 2, so the inserted text is
        // not searched.
        from = cursor.position();
    }
    return true;
}
