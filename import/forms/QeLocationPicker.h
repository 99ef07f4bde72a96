#pragma once
// The main form's answer to the folder-mode location request: shows the folder picker with the
// kernel's state and turns the customer's choice into the location.

#include <QtGlobal>

#include <functional>
#include <memory>

class QWidget;
class TqeAPI;
class TqecrKernel;
class TqeRecognizeLocation;

// Raises EVMException "操作元が不正" without a sender; creates the location when none is given.
// The key buttons need the station's permission, no location yet and an answering order server
// (AServerConnectable, asked at most once and only when a button could be enabled); the Send
// Anywhere button also needs a Send Anywhere library. A chosen
// folder becomes the recognition layer's last opened folder and the kernel saves its settings.
// Closed without a choice, the location keeps its type.
void QeRequestLocationByPicker(TqecrKernel* ACore, QWidget* AOwner, TqeAPI* ASender,
                               std::unique_ptr<TqeRecognizeLocation>& ALocation,
                               const std::function<bool()>& AServerConnectable);
