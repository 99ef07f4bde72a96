/*
 * Turns one request into either starting a track or silencing the player. The requested path is
 * checked against the kernel's list of music paths and against the URL the kernel remembers as
 * loaded, so that remembered URL has to change together with the player's own. An exception from
 * the player steps is logged and the client still receives a success reply.
 */
#include "QesePlayAudio.h"

#include "QeAPI.h"
#include "QeEventsCommon.h"
#include "QeKernel.h"
#include "VMException.h"
#include "VMLog.h"

#include <nlohmann/json.hpp>

#include <QFileInfo>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

const QString Section = u"PlayAudio"_s;

QString PathOf(const json* AContext)
{
    // A missing context, a missing key or a value that is no string gives an empty path, which
    // PlayAudio treats as a request to stop.
    if (!AContext || !AContext->is_object()) return QString();
    const auto it = AContext->find("path");
    if (it == AContext->end() || !it->is_string()) return QString();
    return QString::fromStdString(it->get_ref<const std::string&>());
}

QString MessageOf(const std::exception& AError)
{
    if (const auto* own = dynamic_cast<const Exception*>(&AError)) return own->Message();
    return QString::fromUtf8(AError.what());
}

}  // namespace

void PlayAudio(TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    TqecrKernel& core = QeEvents::CheckCore(ACore, u"Coreが不正"_s, Section);
    const QString path = PathOf(AContext);
    try {
        TWindowsMediaPlayer* player = core.WindowsMediaPlayer();
        if (!player) throw EVMException(u"プレイヤーがありません"_s, Section);
        // Only a track of the last music list plays; anything else stops the player.
        const bool offered = !path.isEmpty() && core.BGMPaths().contains(path);
        // Sending the loaded path again fails the last test and stops the track; the stop empties
        // the remembered URL, so a third request with that path plays it anew.
        if (offered && QFileInfo(path).isFile() && path != core.WindowsMediaPlayerURL()) {
            player->Close();
            player->SetURL(path);
            core.SetWindowsMediaPlayerURL(path);
            player->Play();
        } else {
            player->Stop();
            player->Close();
            player->SetURL(QString());
            core.SetWindowsMediaPlayerURL(QString());
        }
    } catch (const std::exception& e) {
        VMLog(Section, MessageOf(e), TVMLogType::ltExclamation);
    }
    json reply = json::object();
    QeAPIOf(&core).ReplySuccessToClient(core.Pigeon(), AID, reply);
}
