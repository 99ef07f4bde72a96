#pragma once
// The request dispatcher: the one table that binds the web UI's request codes to their
// handlers. Main thread only; a handler answers at once or starts a worker that answers
// later. The dispatcher answers only when a handler raises.

#include "VMException.h"

#include <nlohmann/json_fwd.hpp>

#include <QString>

#include <array>
#include <exception>
#include <span>
#include <variant>

class TqecrKernel;

// A request whose handler is not built yet.
VM_DECLARE_EXCEPTION(EQENotImplemented, EVMException);

// The three forms of a handler. AContext may be null (the message carried "context": null).
using TqeHandlerID = void (*)(TqecrKernel* ACore, const QString& AID);
using TqeHandlerIDContext = void (*)(TqecrKernel* ACore, const QString& AID, const nlohmann::ordered_json* AContext);
using TqeHandlerContext = void (*)(TqecrKernel* ACore, const nlohmann::ordered_json* AContext);

// In the order of the handler forms in TqeRouteBinding::Handler.
enum class TqeRouteArgs { IDOnly, IDAndContext, ContextOnly };

// One request code. A code whose subsystem is not built yet has no handler: it is
// answered with EQENotImplemented naming the code.
struct TqeRoute
{
    const char* Code;         // compared exactly, case included
    const char* HandlerName;  // the handler's name, for listings
    TqeRouteArgs Args;
    bool Worker;  // answers from a worker thread
    std::variant<std::monostate, TqeHandlerID, TqeHandlerIDContext, TqeHandlerContext> Handler;

    bool Wired() const { return !std::holds_alternative<std::monostate>(Handler); }
};

inline constexpr int QeRouteCount = 59;

// Every request code in the order of comparison.
const std::array<TqeRoute, QeRouteCount>& QeRouteTable();

// A handler that a subsystem library supplies for one code of the table.
struct TqeRouteBinding
{
    const char* Code;
    std::variant<TqeHandlerID, TqeHandlerIDContext, TqeHandlerContext> Handler;
};

// Fills the rows of one subsystem library: its one call at start-up, made by the program's
// main and by the test mains, before the first request. Main thread only. Raises EVMException
// (naming ASubsystem) and wires nothing when a code is not in the table, when a handler's form
// differs from the code's argument form, or when a code is wired already.
void QeRegisterRoutes(const char* ASubsystem, std::span<const TqeRouteBinding> ABindings);

// The route of AEvent, or null for a code not in the table.
const TqeRoute* QeFindRoute(const QString& AEvent);

// Ignores everything while the kernel is quitting and codes not in the table (logged).
// Calls the handler of AEvent; when it raises, answers AID with "error" (the exception's
// class name) and "errorMessage" and raises the exception again.
void DispatchUIEvent(TqecrKernel* ACore, const QString& AID, const QString& AEvent,
                     const nlohmann::ordered_json* AContext);

// Sets "error" (the exception's class name) and "errorMessage" in AContext: the protocol's
// form of a failed request, from the dispatcher and from the request workers.
void QeSetErrorReply(nlohmann::ordered_json& AContext, const std::exception& AException);
