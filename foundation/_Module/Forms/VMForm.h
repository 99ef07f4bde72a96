#pragma once
// Base of every form: argument and result bags, the window state kept in a state INI
// section, the program's first form registered as its main window, parasite forms glued
// to a host, docking, dropped files, nesting suspend and resume, first-show and show
// hooks, and shouts: messages between forms and threads delivered at once or posted.

#include "VMProperties.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class TVMCustomForm;
class TmfShoutInfos;

enum class TmfParasiteResizeType { prtNone, prtFull };
enum class TmfParasiteAlignment { paLeft, paCenter, paRight };
enum class TmfParasiteVAlignment { pvaTop, pvaMiddle, pvaBottom };
enum class TmfShoutType { stDirect, stWinMessage, stThread };
enum class TmfPostShoutType { pstWinMessage, pstThread };

// Message numbers of the hidden shout window.
inline constexpr int MFM_SHOUT = 0x9001;
inline constexpr int MFM_POSTSHOUT = 0x9002;
inline constexpr int MFM_SYSTEMSHOUT = 0x9003;
inline constexpr int MFM_REMOVESHOUTER = 0x9033;

using TmfSuspendEvent = std::function<void(TVMCustomForm* ASender)>;
using TmfNotifyEvent = std::function<void(TVMCustomForm* ASender)>;
using TmfWMDropFile = std::function<void(TVMCustomForm* ASender, const QStringList& AFiles)>;
// A message of the hidden shout window that no case handles: its number and the shout id.
using TmfMessageEvent = std::function<void(TVMCustomForm* ASender, int AMsg, int AID, bool& AHandled)>;

// One pending shout, held by the receiver's collection.
class TmfShoutInfo
{
public:
    TmfShoutInfo(TmfShoutInfos* AOwner, TVMCustomForm* AReceiver);
    TmfShoutInfo(const TmfShoutInfo&) = delete;
    TmfShoutInfo& operator=(const TmfShoutInfo&) = delete;

    TmfShoutInfos* Owner() const { return FOwner; }
    TVMCustomForm* Receiver() const { return FReceiver; }
    int ID() const { return FID; }
    TVMCustomForm* Shouter() const { return FShouter.data(); }
    bool HasShouter() const { return FHasShouter; }
    qint32 VoiceID() const { return FVoiceID; }
    TVMProperties& Properties() { return FProperties; }
    bool Success() const { return FSuccess; }
    void SetSuccess(bool AValue) { FSuccess = AValue; }

private:
    friend class TmfShoutInfos;
    TmfShoutInfos* FOwner;
    TVMCustomForm* FReceiver;
    int FID = 0;
    QPointer<TVMCustomForm> FShouter;
    bool FHasShouter = false;
    TVMCustomForm* FShouterKey = nullptr;  // identity for the same-voice rule
    qint32 FVoiceID = 0;
    TVMProperties FProperties;
    bool FSuccess = false;
};

// The receiver's pending shouts, under one lock; any thread may add, find and delete.
class TmfShoutInfos
{
public:
    explicit TmfShoutInfos(TVMCustomForm* AOwner) : FOwner(AOwner) {}
    TmfShoutInfos(const TmfShoutInfos&) = delete;
    TmfShoutInfos& operator=(const TmfShoutInfos&) = delete;

    // Null when ADoNotShoutTheSameVoice and the same shouter's voice is pending. The id
    // is the smallest positive one that no pending shout holds.
    TmfShoutInfo* Add(TVMCustomForm* AShouter, qint32 AVoiceID, const TVMProperties* AProperties,
                      bool ADoNotShoutTheSameVoice);
    void DeleteShoutInfo(int AID);
    TmfShoutInfo* FindShoutInfo(int AID);
    int Count();
    bool IsBusy() const { return FIsBusy; }

private:
    bool IsPending(TVMCustomForm* AShouter, qint32 AVoiceID) const;
    int NewID() const;

    TVMCustomForm* FOwner;
    QMutex FLockObj;
    bool FIsBusy = false;
    std::vector<std::unique_ptr<TmfShoutInfo>> FItems;
};

class TmfShoutWindow;

class TVMCustomForm : public QWidget
{
    Q_OBJECT
public:
    // A form owned by AOwner; when AOwner is a form it becomes OwnerForm.
    explicit TVMCustomForm(QWidget* AOwner = nullptr, Qt::WindowFlags AFlags = {});
    // An owned form: a window of its own above AOwnerForm, with its state file and section.
    TVMCustomForm(QWidget* AOwner, QWidget* AOwnerForm, const QString& AStateIniPath,
                  const QString& AStateSectionName, bool AAutoLoadState, bool AAutoSaveState,
                  Qt::WindowFlags AFlags = Qt::Window);
    ~TVMCustomForm() override;

    // --- Arguments and results
    TVMProperties& ArgumentProps() { return *FArgument; }
    TVMProperties& ResultProps() { return *FResult; }

    QWidget* OwnerForm() const { return FOwnerForm; }
    bool OwnedForm() const { return FOwnedForm; }
    bool IsFirstShow() const { return FIsFirstShow; }
    bool SizeMoving() const { return FSizeMoveing; }

    // --- Window state in the state INI file
    const QString& StateIniPath() const { return FStateIniPath; }
    void SetStateIniPath(const QString& AValue);
    const QString& StateSectionName() const { return FStateSectionName; }
    void SetStateSectionName(const QString& AValue);
    void SetStateInfo(const QString& AStateIniPath, const QString& AStateSectionName);
    bool AutoLoadState() const { return FAutoLoadState; }
    void SetAutoLoadState(bool AValue) { FAutoLoadState = AValue; }
    bool AutoSaveState() const { return FAutoSaveState; }
    void SetAutoSaveState(bool AValue) { FAutoSaveState = AValue; }
    bool LockWindowSize() const { return FLockWindowSize; }
    void SetLockWindowSize(bool AValue) { FLockWindowSize = AValue; }
    // A single or tool-window border: the state's size is not applied.
    bool FixedBorder() const { return FFixedBorder; }
    void SetFixedBorder(bool AValue) { FFixedBorder = AValue; }
    // "STATE_" + the object name from its fifth character, upper case, unless the
    // section name is set.
    QString StateSection() const;
    void LoadStateIni(bool APositionSet);
    // Raises the INI class's exception when the file cannot be written after 5 tries.
    void SaveStateIni();

    // --- Docking, suspend, parasites
    void DockTo(QWidget* AControl);
    void UnDock();
    bool IsDocking() const { return FIsDocking; }
    void Suspend();
    void Resume();
    bool IsSuspended() const { return FSuspendCount > 0; }
    bool ParasiteTo(TVMCustomForm* AForm, TmfParasiteAlignment AAlign, TmfParasiteVAlignment AVAlign,
                    TmfParasiteResizeType AResize);
    void ClearParasites() { FParasites.clear(); }
    // Places the parasite AForm, or every parasite when null.
    void PlaceParasites(TVMCustomForm* AForm = nullptr);
    void FrontIt(bool AValue);
    bool AllowDropFile() const { return FAllowDropFile; }
    void SetAllowDropFile(bool AValue);

    // --- Shouts
    bool DoNotShoutTheSameVoice() const { return FDoNotShoutTheSameVoice; }
    void SetDoNotShoutTheSameVoice(bool AValue) { FDoNotShoutTheSameVoice = AValue; }
    bool OwnerFormIsShouter() const { return FOwnerFormIsShouter; }
    TmfShoutInfos& ShoutInfos() { return *FShoutInfos; }

    bool ShoutEx(TVMCustomForm* AReceiver, qint32 AVoiceID, TVMProperties* AProperties, TmfShoutType AType);
    bool ShoutEx(qint32 AVoiceID, TVMProperties* AProperties, TmfShoutType AType);
    bool PostShoutEx(TVMCustomForm* AReceiver, qint32 AVoiceID, const TVMProperties* AProperties,
                     TmfPostShoutType AType);
    bool PostShoutEx(qint32 AVoiceID, const TVMProperties* AProperties, TmfPostShoutType AType);
    // One value in a new bag under "Pointer", "String" or "Integer".
    bool Shout(TVMCustomForm* AReceiver, qint32 AVoiceID, void* APointer, TmfShoutType AType);
    bool Shout(qint32 AVoiceID, void* APointer, TmfShoutType AType);
    bool Shout(TVMCustomForm* AReceiver, qint32 AVoiceID, const QString& AString, TmfShoutType AType);
    bool Shout(qint32 AVoiceID, const QString& AString, TmfShoutType AType);
    bool Shout(TVMCustomForm* AReceiver, qint32 AVoiceID, qint32 AInteger, TmfShoutType AType);
    bool Shout(qint32 AVoiceID, qint32 AInteger, TmfShoutType AType);
    bool PostShout(TVMCustomForm* AReceiver, qint32 AVoiceID, void* APointer, TmfPostShoutType AType);
    bool PostShout(qint32 AVoiceID, void* APointer, TmfPostShoutType AType);
    bool PostShout(TVMCustomForm* AReceiver, qint32 AVoiceID, const QString& AString, TmfPostShoutType AType);
    bool PostShout(qint32 AVoiceID, const QString& AString, TmfPostShoutType AType);
    bool PostShout(TVMCustomForm* AReceiver, qint32 AVoiceID, qint32 AInteger, TmfPostShoutType AType);
    bool PostShout(qint32 AVoiceID, qint32 AInteger, TmfPostShoutType AType);
    bool SystemShout(TVMCustomForm* AReceiver, qint32 AVoiceID, const TVMProperties* AProperties);
    bool AddShouter(TVMCustomForm* AForm);
    bool RemoveShouter(TVMCustomForm* AForm);
    void ClearShouters(bool ARemoveRequest);
    const QList<TVMCustomForm*>& Shouters() const { return FShouters; }
    // On the receiver: adds a pending shout; null when dropped or on an exception.
    TmfShoutInfo* AddShoutInfo(TVMCustomForm* AShouter, qint32 AVoiceID, const TVMProperties* AProperties,
                                bool ADoNotShoutTheSameVoice);
    // Posts to the hidden shout window (any thread); false when the window is gone.
    bool PostShoutMessage(int AMsg, int AID);

    // --- Events
    TmfNotifyEvent OnInitialize;
    TmfSuspendEvent OnSuspend;
    TmfSuspendEvent OnResume;
    TmfNotifyEvent OnMove;
    TmfWMDropFile OnWMDropFile;
    TmfMessageEvent OnMessage;
    void Initialize()
    {
        if (OnInitialize) OnInitialize(this);
    }

    // The form that registered itself as the program's main window, or null.
    static TVMCustomForm* MainWindowForm();

protected:
    virtual void DoAfterShow() {}
    virtual void DoFirstShow() {}
    virtual void DoEnterSizeMove() {}
    virtual void DoExitSizeMove() {}
    // Receives shouts; the base answers false.
    virtual void DoShout(TmfShoutInfo* AInfo);
    virtual void DoHandleCreated() {}

    void showEvent(QShowEvent* AEvent) override;
    void moveEvent(QMoveEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    void dragEnterEvent(QDragEnterEvent* AEvent) override;
    void dropEvent(QDropEvent* AEvent) override;

private:
    friend class TmfShoutWindow;
    void InitializeMembers();
    void AttachOwner(QWidget* AOwner);
    void RegisterMainWindow();
    void UnregisterMainWindow();
    void PlaceAsParasite(TVMCustomForm* AHost, const QRect& AArea);
    void HandleShoutMessage(int AMsg, int AID);
    bool DeliverShout(TmfShoutInfo* AInfo);

    QWidget* FOwner = nullptr;
    QWidget* FOwnerForm = nullptr;
    std::unique_ptr<TVMProperties> FArgument;
    std::unique_ptr<TVMProperties> FResult;
    QString FStateIniPath;
    QString FStateSectionName;
    bool FAutoLoadState = true;
    bool FAutoSaveState = true;
    bool FIsFirstShow = true;
    bool FLockWindowSize = false;
    bool FFixedBorder = false;
    bool FIsDocking = false;
    QRect FDockPrevRect;
    int FSuspendCount = 0;
    QList<TVMCustomForm*> FShouters;
    bool FDoNotShoutTheSameVoice = true;
    bool FOwnedForm = false;
    bool FOwnerFormIsShouter = false;
    bool FAllowDropFile = false;
    bool FSizeMoveing = false;
    QList<QPointer<TVMCustomForm>> FParasites;
    QPointer<TVMCustomForm> FParasiteHostForm;
    TmfParasiteAlignment FParasiteAlign = TmfParasiteAlignment::paLeft;
    TmfParasiteVAlignment FParasiteVAlign = TmfParasiteVAlignment::pvaTop;
    TmfParasiteResizeType FParasiteResize = TmfParasiteResizeType::prtNone;
    bool FSetedMainWindowHandle = false;
    // The hidden window goes before the collection: posts not yet handled are dropped.
    std::unique_ptr<TmfShoutInfos> FShoutInfos;
    std::unique_ptr<TmfShoutWindow> FProcHandle;
};

// Posts a shout without a shouter; true when it was added.
bool PostShoutToForm(TVMCustomForm* AReceiver, qint32 AVoiceID, const TVMProperties* AProperties,
                     bool ADoNotShoutTheSameVoice);
