/*
 * Routes a request from the page to its handler through one fixed table of request codes and
 * handler forms. Rows that start without a handler are filled by QeRegisterRoutes, which has to
 * run before DispatchUIEvent meets their codes. Dispatch finds the row, calls the handler with the
 * arguments its form takes, and answers an exception with an error reply before passing it on to
 * the caller. The table is shared and has no lock, so registration must not overlap with dispatch
 * on another thread.
 */
#include "QeSocketEventHandler.h"

#include "QeAPI.h"
#include "QeKernel.h"
#include "QeseCancelCurrentProcesses.h"
#include "QeseInitialize.h"
#include "QeseSettingRequest.h"
#include "QeseTerminateRequest.h"
#include "VMException.h"
#include "VMLogger.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

using json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

namespace {

using A = TqeRouteArgs;

// A request code longer than this is cut in the log line that ignores it.
constexpr qsizetype LoggedCodeLength = 64;

// The kernel's own rows are wired here; the subsystem libraries wire theirs through
// QeRegisterRoutes.
std::array<TqeRoute, QeRouteCount> RouteTable{{
    {"SEC_INITIALIZE", "HandleSecInitialize", A::IDAndContext, false, &HandleSecInitialize},
    {"SEC_CANCEL_CURRENT_PROCESSES", "StartCanceler", A::IDOnly, true, &StartCanceler},
    {"SEC_SETTING_REQUEST", "HandleSecSettingRequest", A::IDOnly, false, &HandleSecSettingRequest},
    {"SEC_TERMINATE_REQUEST", "HandleSecTerminateRequest", A::IDOnly, false, &HandleSecTerminateRequest},
    {"SEC_GET_SETTINGS", "GetSettings", A::IDOnly, true, {}},
    {"SEC_GET_KIOSK_INFO", "GetKioskInfo", A::IDOnly, false, {}},
    {"SEC_GET_ORDER_INFO", "GetOrderInfo", A::IDOnly, false, {}},
    {"SEC_GET_GOODSLIST", "GetGoodsList", A::IDOnly, false, {}},
    {"SEC_GET_INDEX_PRINTS", "GetIndexPrints", A::IDOnly, true, {}},
    {"SEC_ORDER_INDEX_PRINTS", "SetOptionalGoods", A::IDAndContext, false, {}},
    {"SEC_GET_BGMS", "GetBGMs", A::IDOnly, false, {}},
    {"SEC_SET_BGM", "SetBGM", A::IDAndContext, false, {}},
    {"SLICE_VIDEO", "SliceVideo", A::IDAndContext, true, {}},
    {"SEC_PLAY_AUDIO", "PlayAudio", A::IDAndContext, false, {}},
    {"SEC_SET_CURRENT_GOODS", "SetCurrentGoods", A::IDAndContext, false, {}},
    {"SEC_GET_CUSTOMER_INFO", "GetCustomerInfo", A::IDOnly, false, {}},
    {"SEC_SET_CUSTOMER_INFO", "SetCustomerInfo", A::IDAndContext, false, {}},
    {"SEC_GET_CART", "GetCart", A::IDOnly, false, {}},
    {"SEC_START_THUMBNAIL_GENERATOR", "StartThumbnailGenerator", A::IDOnly, false, {}},
    {"SEC_STOP_THUMBNAIL_GENERATOR", "StopThumbnailGenerator", A::IDOnly, false, {}},
    {"SEC_GET_NEW_LOCATION", "GetNewLocation", A::IDOnly, true, {}},
    {"SEC_BUILD_FILE_GROUP", "BuildFileGroup", A::IDOnly, true, {}},
    {"SEC_SET_FILE_GROUP_TYPE", "SetFileGroupType", A::IDAndContext, false, {}},
    {"SEC_SET_FILE_GROUP", "SetFileGroup", A::IDAndContext, false, {}},
    {"SEC_TOGGLE_FILE_GROUPS", "ToggleFileGroups", A::IDAndContext, false, {}},
    {"SEC_SET_IMPORT_TARGET", "SetImportTarget", A::IDAndContext, false, {}},
    {"SEC_SET_UPLOAD_TO_CLOUD", "SetUploadToCloud", A::IDAndContext, false, {}},
    {"SEC_REGISTER_TO_CATALOG", "RegisterToCatalog", A::IDOnly, true, {}},
    {"SEC_IMPORT", "Import", A::IDOnly, true, {}},
    {"SEC_IMPORT_FROM_LATEST_ORDER", "ImportFromLatestOrder", A::IDOnly, true, {}},
    {"SEC_DOWNLOAD_GOODS", "DownloadGoods", A::IDOnly, true, {}},
    {"SEC_IMPORT_ISO", "ImportISO", A::IDOnly, true, {}},
    {"SEC_DOWNLOAD_FROM_SHARED_BY_EVERYONE", "DownloadFromSharedByEveryone", A::IDAndContext, true, {}},
    {"SEC_DOWNLOAD_FROM_SEND_ANYWHERE", "DownloadFromSendAnywhere", A::IDAndContext, true, {}},
    {"SEC_EXTRACT_ITEMS", "ExtractItems", A::IDAndContext, true, {}},
    {"SEC_GET_LOCATION_INFO", "GetLocationInfo", A::IDOnly, false, {}},
    {"SEC_WAIT_FOR_LATEST_LOCATION_EJECTED", "EjectWait", A::IDOnly, true, {}},
    {"SEC_REQUEST_SHARED_BY_EVERYONE", "RequestSharedByEveryone", A::IDOnly, false, {}},
    {"SEC_REQUEST_SEND_ANYWHERE", "RequestSendAnywhere", A::IDOnly, false, {}},
    {"SEC_PREPARE_FOR_ONLY_ONE_DESIGN", "PrepareForOnlyOneDesign", A::IDOnly, true, {}},
    {"SEC_GET_MENU", "GetMenu", A::IDOnly, false, {}},
    {"SEC_GET_VIDEO_INFO", "GetVideoInfo", A::IDAndContext, false, {}},
    {"SEC_GET_LIST", "GetList", A::IDAndContext, true, {}},
    {"SEC_SET_VISIBLE_RANGE", "SetVisibleRange", A::ContextOnly, false, {}},
    {"SEC_ADDING_ITEM_NUM", "ItemAddingNum", A::IDAndContext, false, {}},
    {"SEC_ROTATE_ITEM", "ItemRotate", A::IDAndContext, false, {}},
    {"SEC_TOGGLE_DATE_PRINT", "ItemDatePrint", A::IDAndContext, false, {}},
    {"SEC_EDITOR_OPERATION", "EditorOperation", A::IDAndContext, false, {}},
    {"SEC_SAVE_SLICE_TEMP", "SaveSliceTemp", A::IDAndContext, true, {}},
    {"SEC_DELETE_SLICE_TEMP", "DeleteSliceTemp", A::IDAndContext, false, {}},
    {"SEC_REMOVE_FROM_CART", "RemoveFromCart", A::IDAndContext, false, {}},
    {"SEC_PREPARE_ORDER", "OrderPrepare", A::IDOnly, true, {}},
    {"SEC_GENERATE_WORK", "OrderWorkGenerate", A::IDOnly, true, {}},
    {"SEC_WORK_TO_SHOPDATA", "OrderWorkToShopData", A::IDOnly, true, {}},
    {"SEC_ASSIGN_NEW_UPLOAD", "OrderUploadAssign", A::IDOnly, true, {}},
    {"SEC_COMPRESS_FOR_UPLOAD", "OrderUploadCompress", A::IDOnly, true, {}},
    {"SEC_UPLOAD_ORDER", "OrderUploadToShopServer", A::IDOnly, true, {}},
    {"SEC_UPLOAD_CHECK", "OrderUploadCheck", A::IDOnly, true, {}},
    {"SEC_UPLOAD_FINALIZE", "OrderUploadFinalize", A::IDOnly, true, {}},
}};

// The program's own Exception hands over its text as a QString; other exceptions offer only
// what(), read as UTF-8.
QString exceptionMessage(const std::exception& AException)
{
    if (const auto* own = dynamic_cast<const Exception*>(&AException)) return own->Message();
    return QString::fromUtf8(AException.what());
}

QString exceptionClassName(const std::exception& AException)
{
    if (const auto* own = dynamic_cast<const Exception*>(&AException)) return own->ClassName();
    // typeid on a reference to a polymorphic class gives the class of the object thrown, so a
    // std::out_of_range caught as std::exception is looked up as std::out_of_range.
    return VMDemangledClassName(typeid(AException));
}

// get_if yields null unless the variant holds that very form, so at most one call is made. A row
// holding none of them falls through to EQENotImplemented, which DispatchUIEvent turns into an
// error reply.
void callHandler(const TqeRoute& ARoute, TqecrKernel* ACore, const QString& AID, const json* AContext)
{
    if (const auto* handler = std::get_if<TqeHandlerID>(&ARoute.Handler)) return (*handler)(ACore, AID);
    if (const auto* handler = std::get_if<TqeHandlerIDContext>(&ARoute.Handler))
        return (*handler)(ACore, AID, AContext);
    if (const auto* handler = std::get_if<TqeHandlerContext>(&ARoute.Handler)) return (*handler)(ACore, AContext);
    throw EQENotImplemented(QString::fromLatin1(ARoute.Code) + u" is not implemented"_s, u"DispatchUIEvent"_s);
}

void replyError(TqecrKernel* ACore, const QString& AID, const QString& AClassName, const QString& AMessage)
{
    json context = json::object();
    context["error"] = AClassName.toStdString();
    context["errorMessage"] = AMessage.toStdString();
    // With no pigeon named the answer always goes out.
    QeAPIOf(ACore).ReplyToClient(nullptr, AID, &context);
}

}  // namespace

// Overwrites the two error members and leaves the others in place. AContext must be an object or
// null: indexing by key turns null into an object and throws on other kinds of value.
void QeSetErrorReply(json& AContext, const std::exception& AException)
{
    AContext["error"] = exceptionClassName(AException).toStdString();
    AContext["errorMessage"] = exceptionMessage(AException).toStdString();
}

const std::array<TqeRoute, QeRouteCount>& QeRouteTable()
{
    return RouteTable;
}

// The match is exact and case-sensitive; an empty or unknown code gives nullptr. The pointer stays
// valid after later registrations, because they change handlers in place and the array never
// moves.
const TqeRoute* QeFindRoute(const QString& AEvent)
{
    for (const TqeRoute& route : RouteTable)
        if (AEvent == QLatin1StringView(route.Code)) return &route;
    return nullptr;
}

// Wires all the bindings or none. The first loop checks each one and only remembers its row, the
// second writes the handlers; if the third of three codes is unknown, the first two rows stay as
// they were.
void QeRegisterRoutes(const char* ASubsystem, std::span<const TqeRouteBinding> ABindings)
{
    const QString where = u"QeRegisterRoutes("_s + QString::fromLatin1(ASubsystem) + u')';
    std::vector<TqeRoute*> rows;
    rows.reserve(ABindings.size());
    for (const TqeRouteBinding& binding : ABindings) {
        const QString code = QString::fromLatin1(binding.Code);
        auto row = std::find_if(RouteTable.begin(), RouteTable.end(), [&](const TqeRoute& ARoute) {
            return std::strcmp(ARoute.Code, binding.Code) == 0;
        });
        if (row == RouteTable.end()) throw EVMException(u"unknown request code -> "_s + code, where);
        // The index of the variant's alternative is taken as the enum value, so the binding's
        // handler types must stand in the same order as the values of TqeRouteArgs.
        const auto form = static_cast<TqeRouteArgs>(binding.Handler.index());
        if (form != row->Args) throw EVMException(u"handler form does not match -> "_s + code, where);
        // Nothing is written during this loop, so Wired() cannot reveal a code given twice in the
        // same call; the search through rows does.
        if (row->Wired() || std::find(rows.begin(), rows.end(), &*row) != rows.end())
            throw EVMException(u"request code is wired already -> "_s + code, where);
        rows.push_back(&*row);
    }
    // Each pass above added one row or threw, so rows[i] belongs to ABindings[i]. visit unpacks
    // the handler held by the binding and assigns it to the row.
    for (std::size_t i = 0; i < rows.size(); ++i)
        std::visit([&](auto AHandler) { rows[i]->Handler = AHandler; }, ABindings[i].Handler);
}

// Without a kernel, or once it is quitting, the request is dropped with neither a reply nor a log
// line.
void DispatchUIEvent(TqecrKernel* ACore, const QString& AID, const QString& AEvent, const json* AContext)
{
    if (!ACore || ACore->Quitting()) return;
    const TqeRoute* route = QeFindRoute(AEvent);
    if (!route) {
        // A code of 70 characters is logged as its first 64 and an ellipsis; one of exactly 64
        // stays whole.
        const QString code = AEvent.size() > LoggedCodeLength ? AEvent.left(LoggedCodeLength) + u"…"_s : AEvent;
        VMLog(u"VCID_UI_MESSAGE"_s, u"ignored request \""_s + code + u'"');
        return;
    }
    // Only ContextOnly rows stop here. An unwired row of another form goes on to callHandler,
    // whose exception becomes the error reply.
    if (!route->Wired() && route->Args == TqeRouteArgs::ContextOnly) {
        // A request that is never answered gets no error answer either.
        VMLog(u"VCID_UI_MESSAGE"_s, QString::fromLatin1(route->Code) + u" is not implemented"_s);
        return;
    }
    try {
        callHandler(*route, ACore, AID, AContext);
    } catch (const std::exception& e) {
        // The reply goes out before the rethrow, while the exception is at hand. A plain throw
        // passes on the same object, so the caller still sees its real class.
        replyError(ACore, AID, exceptionClassName(e), exceptionMessage(e));
        throw;
    } catch (...) {
        // Something thrown that is not a std::exception has no name or text to ask for, hence the
        // fixed class name and empty message.
        replyError(ACore, AID, u"Exception"_s, QString());
        throw;
    }
}
