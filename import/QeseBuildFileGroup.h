#pragma once
// SEC_BUILD_FILE_GROUP: a worker lists the latest location's files (or a portable device's
// objects), groups them by month and by folder, stores list and groups in the location,
// chooses the import targets from the kinds found and answers with "locationInfo".

#include "QeSocketEventThread.h"
#include "VMException.h"
#include "VMFiles.h"

class TqeRecognize;

VM_DECLARE_EXCEPTION(VMECopyTargetNotAvailble, EVMException);
VM_DECLARE_EXCEPTION(VMEFileNotFound, EVMException);

class TqeBuildFileGroup : public TqeSocketEventThread
{
public:
    TqeBuildFileGroup(TqecrKernel* ACore, TqePigeon* APigeon, const QString& AID);
    ~TqeBuildFileGroup() override;

    TVMFiles Files;  // the working file array

protected:
    void DoExecute() override;
    void OnHandleException(const std::exception& AException, bool& AHandled) override;
    TqeRecognize& Recognize() const;
    // Answers with the recognition object under "locationInfo" and "success": true; the text
    // is written here and the main thread only hands it on. Sent only while the pigeon is current.
    // ALatestFiles: the latest location's files member, written beforehand (QeFilesJsonText).
    void ReplyLocationInfo(const QString* ALatestFiles = nullptr);
    // CheckContinue for each entry of a long list.
    void CheckContinueEach();
    // Whether the work may go on, read without a trip to the main thread.
    bool CanContinueFast();
};

class TqeBuildFileGroup4Portable : public TqeBuildFileGroup
{
public:
    using TqeBuildFileGroup::TqeBuildFileGroup;
    ~TqeBuildFileGroup4Portable() override;

protected:
    void DoExecute() override;
};

// Starts the worker that fits the latest location.
void BuildFileGroup(TqecrKernel* ACore, const QString& AID);
