#pragma once
// The editor's delayed loader: waits its delay while the editor stays on its item, loads the
// photo or one custom image at the requested size and hands it to the editor on the main
// thread. The editor queues requests (TqeDelayLoadRequest) and makes a loader only when it
// starts one, so that only started loaders register with the pigeon.

#include "QeClass.h"
#include "QeEditor.h"

#include <atomic>
#include <memory>

class TIEBitmap;
class TVMMedia;

class TqeDelayLoadImageThread : public TqeThread
{
public:
    // Registers with APigeon; the editor starts it.
    TqeDelayLoadImageThread(TqecrEditor* ACore, TqePigeon* APigeon, TqeEditor* AEditor,
                            const TqeDelayLoadRequest& ARequest);
    ~TqeDelayLoadImageThread() override;

    const TqeDelayLoadRequest& Request() const { return FRequest; }
    TcaItem* EditingItem() const { return FRequest.EditingItem; }
    TcaItem* CustomImageItem() const { return FRequest.CustomImageItem; }
    qint32 MaxSize() const { return FRequest.MaxSize; }
    qint32 Rotate() const { return FRequest.Rotate; }
    bool Success() const { return FSuccess.load(); }
    // The hand-over reached the editor.
    bool Completed() const { return FCompleted.load(); }

protected:
    void DoExecute() override;

private:
    // Main thread: the editor still edits the loader's item and the loader is not killed.
    bool CheckItem();
    // Main thread: the loaded image goes to the editor.
    void Complete();

    TqeEditor* FEditor;
    TVMMedia* FMedia;
    TqeDelayLoadRequest FRequest;
    qint32 FCheckStep;
    std::unique_ptr<TIEBitmap> FIEBitmap;
    std::atomic<bool> FContinue{true};
    std::atomic<bool> FSuccess{false};
    std::atomic<bool> FCompleted{false};
};
