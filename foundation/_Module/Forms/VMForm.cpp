#include "VMForm.h"

#include "VERarSystem.h"
#include "VMIniFile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QMutexLocker>
#include <QThread>
#include <QUrl>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QEvent::Type ShoutEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TmfShoutEvent final : public QEvent
{
public:
    TmfShoutEvent(int AMsg, int AID) : QEvent(ShoutEventType), Msg(AMsg), ID(AID) {}
    int Msg;
    int ID;
};

const char* const MainWindowPointerKey = "VM_MAIN_WINDOW_POINTER";
const char* const MainWindowHandleKey = "VM_MAIN_WINDOW_HANDLE";

// The forms whose identity may stand in the application's registration.
QList<QPointer<TVMCustomForm>>& RegisteredForms()
{
    static QList<QPointer<TVMCustomForm>> forms;
    return forms;
}

// Every form alive, so that a form going away leaves the shouter lists of the others.
struct TLiveForms
{
    QMutex Lock;
    QList<TVMCustomForm*> Forms;
};

// Never destroyed: a form may outlive the static objects at the program's end.
TLiveForms& LiveForms()
{
    static TLiveForms* live = new TLiveForms;
    return *live;
}

quint32 FormIdentity(const TVMCustomForm* AForm)
{
    return quint32(reinterpret_cast<quintptr>(AForm) & 0xFFFFFFFFu);
}

QString TrimControls(const QString& AText)
{
    qsizetype b = 0, e = AText.size();
    auto blank = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == QChar(0);
    };
    while (b < e && blank(AText[b])) ++b;
    while (e > b && blank(AText[e - 1])) --e;
    return AText.mid(b, e - b);
}

}  // namespace

// The hidden window that receives a form's shout messages on the form's thread.
class TmfShoutWindow final : public QObject
{
public:
    explicit TmfShoutWindow(TVMCustomForm* AForm) : FForm(AForm) {}
    bool event(QEvent* AEvent) override
    {
        if (AEvent->type() != ShoutEventType) return QObject::event(AEvent);
        const auto* shout = static_cast<TmfShoutEvent*>(AEvent);
        FForm->HandleShoutMessage(shout->Msg, shout->ID);
        return true;
    }

private:
    TVMCustomForm* FForm;
};

// --- TmfShoutInfo / TmfShoutInfos -------------------------------------------------------

TmfShoutInfo::TmfShoutInfo(TmfShoutInfos* AOwner, TVMCustomForm* AReceiver) : FOwner(AOwner), FReceiver(AReceiver)
{
    if (!AOwner) VMMessageBox(u"TmfShoutInfo: Create Error"_s, nullptr, MB_OK);
}

bool TmfShoutInfos::IsPending(TVMCustomForm* AShouter, qint32 AVoiceID) const
{
    for (const auto& item : FItems)
        if (item->FShouterKey == AShouter && item->FVoiceID == AVoiceID) return true;
    return false;
}

int TmfShoutInfos::NewID() const
{
    for (int id = 1;; ++id) {
        bool used = false;
        for (const auto& item : FItems)
            if (item->FID == id) {
                used = true;
                break;
            }
        if (!used) return id;
    }
}

TmfShoutInfo* TmfShoutInfos::Add(TVMCustomForm* AShouter, qint32 AVoiceID, const TVMProperties* AProperties,
                                 bool ADoNotShoutTheSameVoice)
{
    QMutexLocker lock(&FLockObj);
    FIsBusy = true;
    if (ADoNotShoutTheSameVoice && IsPending(AShouter, AVoiceID)) {
        FIsBusy = false;
        return nullptr;
    }
    auto info = std::make_unique<TmfShoutInfo>(this, FOwner);
    info->FID = NewID();
    info->FShouter = AShouter;
    info->FHasShouter = AShouter != nullptr;
    info->FShouterKey = AShouter;
    info->FVoiceID = AVoiceID;
    if (AProperties) info->FProperties.Assign(*AProperties);
    TmfShoutInfo* result = info.get();
    FItems.push_back(std::move(info));
    FIsBusy = false;
    return result;
}

void TmfShoutInfos::DeleteShoutInfo(int AID)
{
    QMutexLocker lock(&FLockObj);
    for (auto it = FItems.end(); it != FItems.begin();) {
        --it;
        if ((*it)->FID == AID) {
            FItems.erase(it);
            return;
        }
    }
}

TmfShoutInfo* TmfShoutInfos::FindShoutInfo(int AID)
{
    QMutexLocker lock(&FLockObj);
    for (const auto& item : FItems)
        if (item->FID == AID) return item.get();
    return nullptr;
}

int TmfShoutInfos::Count()
{
    QMutexLocker lock(&FLockObj);
    return int(FItems.size());
}

// --- TVMCustomForm ----------------------------------------------------------------------

TVMCustomForm::TVMCustomForm(QWidget* AOwner, Qt::WindowFlags AFlags) : QWidget(AOwner, AFlags)
{
    InitializeMembers();
    AttachOwner(AOwner);
}

TVMCustomForm::TVMCustomForm(QWidget* AOwner, QWidget* AOwnerForm, const QString& AStateIniPath,
                             const QString& AStateSectionName, bool AAutoLoadState, bool AAutoSaveState,
                             Qt::WindowFlags AFlags)
    : QWidget(AOwnerForm ? AOwnerForm : AOwner, AFlags)
{
    InitializeMembers();
    FOwner = AOwner;
    FOwnedForm = true;
    FOwnerForm = AOwnerForm;
    FStateIniPath = TrimControls(AStateIniPath);
    FStateSectionName = AStateSectionName;
    FAutoLoadState = AAutoLoadState;
    FAutoSaveState = AAutoSaveState;
    if (FOwnerFormIsShouter)
        if (auto* owner = qobject_cast<TVMCustomForm*>(FOwnerForm)) AddShouter(owner);
}

void TVMCustomForm::InitializeMembers()
{
    {
        TLiveForms& live = LiveForms();
        QMutexLocker lock(&live.Lock);
        live.Forms.append(this);
    }
    FShoutInfos = std::make_unique<TmfShoutInfos>(this);
    FProcHandle = std::make_unique<TmfShoutWindow>(this);
    FArgument = std::make_unique<TVMProperties>();
    FResult = std::make_unique<TVMProperties>();
}

void TVMCustomForm::AttachOwner(QWidget* AOwner)
{
    FOwner = AOwner;
    FOwnerForm = AOwner ? AOwner->window() : nullptr;
    if (FOwnerFormIsShouter)
        if (auto* owner = qobject_cast<TVMCustomForm*>(FOwnerForm)) AddShouter(owner);
}

TVMCustomForm::~TVMCustomForm()
{
    // A form that is going no longer stands in any shouter list: later to-all shouts and
    // clears of the others never reach it.
    {
        TLiveForms& live = LiveForms();
        QMutexLocker lock(&live.Lock);
        live.Forms.removeOne(this);
        for (TVMCustomForm* form : std::as_const(live.Forms)) form->FShouters.removeAll(this);
    }
    if (FAutoSaveState) SaveStateIni();
    if (isVisible()) hide();
    if (FIsDocking) UnDock();
    FArgument.reset();
    FResult.reset();
    ClearShouters(true);
    if (FParasiteHostForm) FParasiteHostForm->FParasites.removeAll(QPointer<TVMCustomForm>(this));
    FParasites.clear();
    FProcHandle.reset();
    FShoutInfos.reset();
    UnregisterMainWindow();
}

TVMCustomForm* TVMCustomForm::MainWindowForm()
{
    if (!qApp) return nullptr;
    const quint32 id = qApp->property(MainWindowPointerKey).toUInt();
    if (id == 0) return nullptr;
    for (const auto& form : RegisteredForms())
        if (form && FormIdentity(form) == id) return form;
    return nullptr;
}

void TVMCustomForm::RegisterMainWindow()
{
    FSetedMainWindowHandle = false;
    if (FOwnerForm || !qApp) return;
    if (qApp->property(MainWindowPointerKey).toUInt() == 0) {
        qApp->setProperty(MainWindowPointerKey, FormIdentity(this));
        RegisteredForms().removeAll(nullptr);
        RegisteredForms().append(this);
    }
    if (qApp->property(MainWindowPointerKey).toUInt() == FormIdentity(this)) {
        qApp->setProperty(MainWindowHandleKey, quint64(winId()));
        FSetedMainWindowHandle = true;
    }
}

void TVMCustomForm::UnregisterMainWindow()
{
    if (!FSetedMainWindowHandle || !qApp) return;
    qApp->setProperty(MainWindowPointerKey, QVariant());
    qApp->setProperty(MainWindowHandleKey, QVariant());
    RegisteredForms().removeAll(QPointer<TVMCustomForm>(this));
    FSetedMainWindowHandle = false;
}

void TVMCustomForm::showEvent(QShowEvent* AEvent)
{
    if (isWindow() && !FSetedMainWindowHandle) {
        RegisterMainWindow();
        DoHandleCreated();
    }
    if (FIsFirstShow) DoFirstShow();
    if (FParasiteHostForm) FParasiteHostForm->PlaceParasites(this);
    QWidget::showEvent(AEvent);
    DoAfterShow();
    FIsFirstShow = false;
}

void TVMCustomForm::moveEvent(QMoveEvent* AEvent)
{
    QWidget::moveEvent(AEvent);
    PlaceParasites();
    if (OnMove) OnMove(this);
}

void TVMCustomForm::resizeEvent(QResizeEvent* AEvent)
{
    QWidget::resizeEvent(AEvent);
    PlaceParasites();
}

// --- State INI --------------------------------------------------------------------------

QString TVMCustomForm::StateSection() const
{
    if (!FStateSectionName.isEmpty()) return FStateSectionName;
    return u"STATE_"_s + objectName().mid(4).toUpper();
}

void TVMCustomForm::SetStateIniPath(const QString& AValue)
{
    FStateIniPath = AValue;
    if (FAutoLoadState) LoadStateIni(false);
}

void TVMCustomForm::SetStateSectionName(const QString& AValue)
{
    FStateSectionName = AValue;
    if (FAutoLoadState) LoadStateIni(false);
}

void TVMCustomForm::SetStateInfo(const QString& AStateIniPath, const QString& AStateSectionName)
{
    FStateIniPath = AStateIniPath;
    FStateSectionName = AStateSectionName;
    if (FAutoLoadState) LoadStateIni(false);
}

void TVMCustomForm::LoadStateIni(bool APositionSet)
{
    Q_UNUSED(APositionSet);  // Qt never re-places a window on its own
    const QString path = FStateIniPath.trimmed();
    if (path.isEmpty() || !QFileInfo::exists(path)) return;
    const bool fixedSize = FFixedBorder || FLockWindowSize;
    TVMIniFile ini(path);
    const QString section = StateSection();
    if (!ini.SectionExists(section)) return;
    QRect r = geometry();
    if (ini.KeyExists(section, u"LEFT"_s)) r.moveLeft(ini.ReadInteger(section, u"LEFT"_s, 0));
    if (ini.KeyExists(section, u"TOP"_s)) r.moveTop(ini.ReadInteger(section, u"TOP"_s, 0));
    if (!fixedSize && ini.KeyExists(section, u"WIDTH"_s)) r.setWidth(ini.ReadInteger(section, u"WIDTH"_s, width()));
    if (!fixedSize && ini.KeyExists(section, u"HEIGHT"_s))
        r.setHeight(ini.ReadInteger(section, u"HEIGHT"_s, height()));
    setGeometry(r);
    if (ini.KeyExists(section, u"STYLE"_s)) {
        const qint32 style = ini.ReadInteger(section, u"STYLE"_s, -1);
        Qt::WindowStates state = windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized);
        if (style == 0) state |= Qt::WindowMaximized;
        else if (style == 1) state |= Qt::WindowMinimized;
        setWindowState(state);
    }
}

void TVMCustomForm::SaveStateIni()
{
    const QString path = FStateIniPath.trimmed();
    if (path.isEmpty()) return;
    TVMIniFile ini(path);
    const QString section = StateSection();
    if (windowState() & Qt::WindowMaximized) {
        ini.WriteInteger(section, u"STYLE"_s, 0);
    } else {
        const QRect r = (windowState() & Qt::WindowMinimized) ? normalGeometry() : geometry();
        ini.WriteInteger(section, u"LEFT"_s, r.left());
        ini.WriteInteger(section, u"TOP"_s, r.top());
        ini.WriteInteger(section, u"WIDTH"_s, r.width());
        ini.WriteInteger(section, u"HEIGHT"_s, r.height());
        ini.WriteInteger(section, u"STYLE"_s, -1);
    }
    ini.UpdateFile(4, 500);
}

// --- Docking, suspend, parasites, drops --------------------------------------------------

void TVMCustomForm::DockTo(QWidget* AControl)
{
    if (FIsDocking || !AControl) return;
    FDockPrevRect = geometry();
    const bool shown = isVisible();
    setParent(AControl, Qt::Widget);
    setGeometry(0, 0, AControl->width(), AControl->height());
    if (shown) show();
    FIsDocking = true;
}

void TVMCustomForm::UnDock()
{
    if (!FIsDocking) return;
    const bool shown = isVisible();
    setParent(FOwnerForm, Qt::Window);
    setGeometry(FDockPrevRect);
    if (shown) show();
    FIsDocking = false;
}

void TVMCustomForm::Suspend()
{
    if (++FSuspendCount != 1) return;
    setEnabled(false);
    if (OnSuspend) OnSuspend(this);
}

void TVMCustomForm::Resume()
{
    --FSuspendCount;
    if (FSuspendCount < 0) {
        FSuspendCount = 0;
        return;
    }
    if (FSuspendCount > 0) return;
    setEnabled(true);
    activateWindow();
    if (OnResume) OnResume(this);
}

bool TVMCustomForm::ParasiteTo(TVMCustomForm* AForm, TmfParasiteAlignment AAlign, TmfParasiteVAlignment AVAlign,
                               TmfParasiteResizeType AResize)
{
    try {
        if (FParasiteHostForm) FParasiteHostForm->FParasites.removeAll(QPointer<TVMCustomForm>(this));
        FParasiteHostForm = nullptr;
        if (!AForm) return false;
        if (!AForm->FParasites.contains(QPointer<TVMCustomForm>(this))) AForm->FParasites.append(this);
        FParasiteHostForm = AForm;
        FParasiteAlign = AAlign;
        FParasiteVAlign = AVAlign;
        FParasiteResize = AResize;
        AForm->PlaceParasites(this);
        return true;
    } catch (...) {
        return false;
    }
}

void TVMCustomForm::PlaceParasites(TVMCustomForm* AForm)
{
    if (FParasites.isEmpty()) return;
    const QRect area(mapToGlobal(QPoint(0, 0)), size());
    const auto parasites = FParasites;
    for (const auto& parasite : parasites)
        if (parasite && (!AForm || parasite == AForm)) parasite->PlaceAsParasite(this, area);
}

void TVMCustomForm::PlaceAsParasite(TVMCustomForm* AHost, const QRect& AArea)
{
    if (!AHost || FParasites.contains(QPointer<TVMCustomForm>(AHost)) || !isVisible()) return;
    const QSize sz = FParasiteResize == TmfParasiteResizeType::prtFull ? AArea.size() : size();
    int left = AArea.left();
    if (FParasiteAlign == TmfParasiteAlignment::paCenter) left += (AArea.width() - sz.width()) / 2;
    else if (FParasiteAlign == TmfParasiteAlignment::paRight) left = AArea.left() + AArea.width() - sz.width();
    int top = AArea.top();
    if (FParasiteVAlign == TmfParasiteVAlignment::pvaMiddle) top += (AArea.height() - sz.height()) / 2;
    else if (FParasiteVAlign == TmfParasiteVAlignment::pvaBottom) top = AArea.top() + AArea.height() - sz.height();
    setGeometry(left, top, sz.width(), sz.height());
    update();
}

void TVMCustomForm::FrontIt(bool AValue)
{
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, AValue);
    if (shown) show();
}

void TVMCustomForm::SetAllowDropFile(bool AValue)
{
    FAllowDropFile = AValue;
    setAcceptDrops(AValue);
}

void TVMCustomForm::dragEnterEvent(QDragEnterEvent* AEvent)
{
    if (FAllowDropFile && AEvent->mimeData()->hasUrls()) AEvent->acceptProposedAction();
}

void TVMCustomForm::dropEvent(QDropEvent* AEvent)
{
    if (!OnWMDropFile) return;
    QStringList files;
    for (const QUrl& url : AEvent->mimeData()->urls())
        if (url.isLocalFile()) files << url.toLocalFile().left(260);
    try {
        OnWMDropFile(this, files);
    } catch (...) {
    }
    AEvent->acceptProposedAction();
}

// --- Shouts -----------------------------------------------------------------------------

void TVMCustomForm::DoShout(TmfShoutInfo* AInfo)
{
    if (AInfo) AInfo->SetSuccess(false);
}

TmfShoutInfo* TVMCustomForm::AddShoutInfo(TVMCustomForm* AShouter, qint32 AVoiceID, const TVMProperties* AProperties,
                                          bool ADoNotShoutTheSameVoice)
{
    try {
        return FShoutInfos ? FShoutInfos->Add(AShouter, AVoiceID, AProperties, ADoNotShoutTheSameVoice) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

bool TVMCustomForm::PostShoutMessage(int AMsg, int AID)
{
    if (!FProcHandle) return false;
    QCoreApplication::postEvent(FProcHandle.get(), new TmfShoutEvent(AMsg, AID));
    return true;
}

bool TVMCustomForm::DeliverShout(TmfShoutInfo* AInfo)
{
    try {
        DoShout(AInfo);
    } catch (...) {
    }
    return AInfo->Success();
}

void TVMCustomForm::HandleShoutMessage(int AMsg, int AID)
{
    TmfShoutInfo* info = FShoutInfos->FindShoutInfo(AID);
    switch (AMsg) {
    case MFM_SHOUT:
        if (info) DeliverShout(info);
        return;
    case MFM_POSTSHOUT:
        if (info) {
            DeliverShout(info);
            FShoutInfos->DeleteShoutInfo(AID);
        }
        return;
    case MFM_SYSTEMSHOUT:
        // A remove-shouter request drops its sender from this form's shouters; other
        // system shouts go to OnMessage. Either way the shout is done.
        if (!info) return;
        try {
            if (info->VoiceID() == MFM_REMOVESHOUTER) {
                if (info->HasShouter()) RemoveShouter(info->Shouter());
            } else if (OnMessage) {
                bool handled = false;
                OnMessage(this, AMsg, AID, handled);
            }
        } catch (...) {
        }
        FShoutInfos->DeleteShoutInfo(AID);
        return;
    default:
        if (OnMessage) {
            bool handled = false;
            try {
                OnMessage(this, AMsg, AID, handled);
            } catch (...) {
            }
        }
    }
}

bool TVMCustomForm::ShoutEx(TVMCustomForm* AReceiver, qint32 AVoiceID, TVMProperties* AProperties, TmfShoutType AType)
{
    if (!AReceiver) return false;
    TmfShoutInfo* info = AReceiver->AddShoutInfo(this, AVoiceID, AProperties, FDoNotShoutTheSameVoice);
    if (!info) return false;
    const int id = info->ID();
    struct TRemove
    {
        TVMCustomForm* Receiver;
        int ID;
        ~TRemove() { Receiver->FShoutInfos->DeleteShoutInfo(ID); }
    } remove{AReceiver, id};

    switch (AType) {
    case TmfShoutType::stDirect:
        AReceiver->DoShout(info);
        break;
    case TmfShoutType::stWinMessage: {
        TmfShoutWindow* window = AReceiver->FProcHandle.get();
        if (QThread::currentThread() == window->thread())
            AReceiver->HandleShoutMessage(MFM_SHOUT, id);
        else
            QMetaObject::invokeMethod(
                window, [AReceiver, id] { AReceiver->HandleShoutMessage(MFM_SHOUT, id); },
                Qt::BlockingQueuedConnection);
        break;
    }
    case TmfShoutType::stThread: {
        QThread* thread = QThread::create([AReceiver, info] { AReceiver->DeliverShout(info); });
        thread->start();
        while (!thread->wait(80)) VMProcessMessages();
        delete thread;
        break;
    }
    }
    if (AProperties) {
        AProperties->Clear();
        AProperties->Assign(info->Properties());
    }
    return info->Success();
}

bool TVMCustomForm::ShoutEx(qint32 AVoiceID, TVMProperties* AProperties, TmfShoutType AType)
{
    try {
        bool result = true;
        // A delivery may pump events, and a shouter destroyed meanwhile has left the list.
        const auto shouters = FShouters;
        for (TVMCustomForm* shouter : shouters)
            if (FShouters.contains(shouter) && !ShoutEx(shouter, AVoiceID, AProperties, AType)) result = false;
        return result;
    } catch (...) {
        return false;
    }
}

bool TVMCustomForm::PostShoutEx(TVMCustomForm* AReceiver, qint32 AVoiceID, const TVMProperties* AProperties,
                                TmfPostShoutType AType)
{
    try {
        if (!AReceiver) return false;
        TmfShoutInfo* info = AReceiver->AddShoutInfo(this, AVoiceID, AProperties, FDoNotShoutTheSameVoice);
        if (!info) return false;
        const int id = info->ID();
        if (AType == TmfPostShoutType::pstThread) {
            QThread* thread = QThread::create([AReceiver, info, id] {
                AReceiver->DeliverShout(info);
                AReceiver->FShoutInfos->DeleteShoutInfo(id);
            });
            QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
            thread->start();
            return true;
        }
        return AReceiver->PostShoutMessage(MFM_POSTSHOUT, id);
    } catch (...) {
        return false;
    }
}

bool TVMCustomForm::PostShoutEx(qint32 AVoiceID, const TVMProperties* AProperties, TmfPostShoutType AType)
{
    try {
        if (FShouters.isEmpty()) return false;
        bool result = true;
        const auto shouters = FShouters;
        for (TVMCustomForm* shouter : shouters)
            if (FShouters.contains(shouter) && !PostShoutEx(shouter, AVoiceID, AProperties, AType)) result = false;
        return result;
    } catch (...) {
        return false;
    }
}

#define VM_SHOUT_OVERLOADS(Name, Ex, TypeT)                                                                          \
    bool TVMCustomForm::Name(TVMCustomForm* AReceiver, qint32 AVoiceID, void* APointer, TypeT AType)                \
    {                                                                                                                \
        TVMProperties bag;                                                                                           \
        bag.SetPointer(u"Pointer"_s, APointer);                                                                      \
        return Ex(AReceiver, AVoiceID, &bag, AType);                                                                 \
    }                                                                                                                \
    bool TVMCustomForm::Name(qint32 AVoiceID, void* APointer, TypeT AType)                                          \
    {                                                                                                                \
        TVMProperties bag;                                                                                           \
        bag.SetPointer(u"Pointer"_s, APointer);                                                                      \
        return Ex(AVoiceID, &bag, AType);                                                                            \
    }                                                                                                                \
    bool TVMCustomForm::Name(TVMCustomForm* AReceiver, qint32 AVoiceID, const QString& AString, TypeT AType)        \
    {                                                                                                                \
        TVMProperties bag;                                                                                           \
        bag.SetString(u"String"_s, AString);                                                                         \
        return Ex(AReceiver, AVoiceID, &bag, AType);                                                                 \
    }                                                                                                                \
    bool TVMCustomForm::Name(qint32 AVoiceID, const QString& AString, TypeT AType)                                  \
    {                                                                                                                \
        TVMProperties bag;                                                                                           \
        bag.SetString(u"String"_s, AString);                                                                         \
        return Ex(AVoiceID, &bag, AType);                                                                            \
    }                                                                                                                \
    bool TVMCustomForm::Name(TVMCustomForm* AReceiver, qint32 AVoiceID, qint32 AInteger, TypeT AType)               \
    {                                                                                                                \
        TVMProperties bag;                                                                                           \
        bag.SetInteger(u"Integer"_s, AInteger);                                                                      \
        return Ex(AReceiver, AVoiceID, &bag, AType);                                                                 \
    }                                                                                                                \
    bool TVMCustomForm::Name(qint32 AVoiceID, qint32 AInteger, TypeT AType)                                         \
    {                                                                                                                \
        TVMProperties bag;                                                                                           \
        bag.SetInteger(u"Integer"_s, AInteger);                                                                      \
        return Ex(AVoiceID, &bag, AType);                                                                            \
    }

VM_SHOUT_OVERLOADS(Shout, ShoutEx, TmfShoutType)
VM_SHOUT_OVERLOADS(PostShout, PostShoutEx, TmfPostShoutType)
#undef VM_SHOUT_OVERLOADS

bool TVMCustomForm::SystemShout(TVMCustomForm* AReceiver, qint32 AVoiceID, const TVMProperties* AProperties)
{
    try {
        if (!AReceiver) return false;
        TmfShoutInfo* info = AReceiver->AddShoutInfo(this, AVoiceID, AProperties, FDoNotShoutTheSameVoice);
        if (!info) return false;
        return AReceiver->PostShoutMessage(MFM_SYSTEMSHOUT, info->ID());
    } catch (...) {
        return false;
    }
}

bool TVMCustomForm::AddShouter(TVMCustomForm* AForm)
{
    if (!AForm) return false;
    {
        // A form that is gone (or going) cannot become a shouter.
        TLiveForms& live = LiveForms();
        QMutexLocker lock(&live.Lock);
        if (!live.Forms.contains(AForm)) return false;
    }
    FShouters.removeAll(AForm);
    FShouters.append(AForm);
    return true;
}

bool TVMCustomForm::RemoveShouter(TVMCustomForm* AForm)
{
    if (!AForm) return false;
    return FShouters.removeOne(AForm);
}

void TVMCustomForm::ClearShouters(bool ARemoveRequest)
{
    if (ARemoveRequest) {
        const auto shouters = FShouters;
        for (TVMCustomForm* shouter : shouters)
            if (FShouters.contains(shouter)) SystemShout(shouter, MFM_REMOVESHOUTER, nullptr);
    }
    FShouters.clear();
}

bool PostShoutToForm(TVMCustomForm* AReceiver, qint32 AVoiceID, const TVMProperties* AProperties,
                     bool ADoNotShoutTheSameVoice)
{
    try {
        if (!AReceiver) return false;
        TmfShoutInfo* info = AReceiver->AddShoutInfo(nullptr, AVoiceID, AProperties, ADoNotShoutTheSameVoice);
        if (!info) return false;
        AReceiver->PostShoutMessage(MFM_POSTSHOUT, info->ID());
        return true;
    } catch (...) {
        return false;
    }
}
