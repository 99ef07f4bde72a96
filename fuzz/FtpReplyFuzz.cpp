// Feeds arbitrary bytes to the FTP client's readers of the server's single-line replies: the
// input is cut into reply lines after each line feed, each kept as the client keeps it, and
// the lines are read for the current folder (257), the features (FEAT's 211 block) and a
// file's size (213). Checks what the client relies on: a line has no line break at its end,
// a folder is not empty and quotes nothing, a size is not negative. Seeds lie in
// corpus/FtpReplyFuzz/.

#include "VMFTP.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray bytes(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    QStringList replies;
    for (qsizetype start = 0; start < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        end = end < 0 ? bytes.size() : end + 1;
        const QString line = VMFTPReplyLine(bytes.mid(start, end - start));
        if (line.endsWith(u'\n') || line.endsWith(u'\r')) std::abort();
        replies.append(line);
        start = end;
    }

    const QString folder = VMFTPFolderOfReplies(replies, QStringLiteral("/"));
    if (folder.isEmpty() || folder.contains(u'"')) std::abort();
    VMFTPRepliesListMLST(replies);
    qint64 size = -1;
    if (VMFTPSizeOfReplies(replies, size) && size < 0) std::abort();
    return 0;
}
